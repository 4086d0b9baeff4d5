#pragma once

// Loads a markup fragment in headless Chromium (when installed) between a
// probe that records XHR addresses and uncaught errors and a report that,
// once the page and the runtime have settled, clicks the click box or
// anchor and writes what happened. The fragment calls the page runtime of
// the web build, served beside the page under its checksummed path.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "addelivery/ad/page_runtime.h"
#include "support/test_env.h"

namespace banner_browser {

namespace fs = std::filesystem;

inline const char* kChromium = "/usr/bin/chromium";
inline const std::string kReferer =
    "https://pub.example/a?q='x\"</script><img src=x onerror=window.injected=1>";

// A stand-in for the viewability library: reports the element and calls
// back three times, twice above the threshold.
inline const char* kViewability = R"(function OpenAdViewability() { this.DEBUG_MODE = false; }
OpenAdViewability.prototype.checkViewability = function (el, cb) {
  window.oavElement = el ? el.id : 'none';
  cb({percentViewable: 50}); cb({percentViewable: 100}); cb({percentViewable: 100});
};)";

// Records every XHR address and every uncaught error.
inline const char* kProbe = R"(<script>
var xhrs = []; var errs = [];
window.onerror = function (m) { errs.push(String(m)); };
var openXhr = XMLHttpRequest.prototype.open;
XMLHttpRequest.prototype.open = function (m, u) { xhrs.push(String(u)); return openXhr.apply(this, arguments); };
</script>)";

// After the page has loaded (and the runtime with its viewability script),
// clicks the click box or anchor (the page never leaves), then writes what
// happened as key=value lines into #result and runs `afterReport`.
inline const char* kReport = R"(<script>
document.addEventListener('click', function (e) { e.preventDefault(); });
window.addEventListener('load', function () { setTimeout(function () {
var box = document.querySelector('[id^=checkclimg_]') || document.querySelector('[id^=checkclktr_]');
if (box) box.click();
if (window.beforeReport) window.beforeReport();
setTimeout(function () {
var views = xhrs.filter(function (u) { return u.indexOf('/Viewable_Imp?') >= 0; });
var clicks = xhrs.filter(function (u) { return u.indexOf('/Click?') >= 0; });
var lines = ['imp=' + window.impRan, 'view=' + window.viewRan, 'click=' + window.clickRan, 'tag=' + window.tagRan,
  'injected=' + window.injected, 'errors=' + errs.length, 'oav=' + window.oavElement,
  'views=' + views.length, 'clicks=' + clicks.length,
  'view_loc=' + (views.length ? new URL(views[0]).searchParams.get('loc') : ''),
  'click_loc=' + (clicks.length ? new URL(clicks[0]).searchParams.get('loc') : '')];
var pre = document.createElement('pre'); pre.id = 'result'; pre.textContent = lines.join('\n');
document.body.appendChild(pre);
if (window.afterReport) window.afterReport();
}, 300); }, 300); });
</script>)";

inline std::string HtmlText(std::string text) {
  for (auto [from, to] : {std::pair<std::string, std::string>{"&lt;", "<"},
                          {"&gt;", ">"},
                          {"&quot;", "\""},
                          {"&#39;", "'"},
                          {"&amp;", "&"}}) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  }
  return text;
}

class BannerBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kChromium)) GTEST_SKIP() << kChromium << " is not installed";
    dir_ = fs::temp_directory_path() / ("tovira-banner-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "oav.js") << kViewability;
    std::ifstream runtime(fs::path(TOVIRA_WEB_LIB) / "tovira-runtime.js");
    ASSERT_TRUE(runtime) << "no page runtime in " << TOVIRA_WEB_LIB << ": run scripts/build_web.sh";
    std::stringstream body;
    body << runtime.rdbuf();
    addelivery::ad::InstallPageRuntime(addelivery::ad::MakeRuntimeScript(body.str()));
    const auto& script = addelivery::ad::PageRuntime();
    const fs::path served = dir_ / script.path.substr(1);
    fs::create_directories(served.parent_path());
    std::ofstream(served) << script.body;
  }
  // Where the fragments find the runtime: the page's own folder.
  std::string RuntimeBase() const { return "file://" + dir_.string() + "/"; }
  void TearDown() override {
    addelivery::ad::InstallPageRuntime({});
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  // Loads `fragment` in a page and returns the report lines; `more` runs
  // after the report and may append lines to #result.
  std::map<std::string, std::string> Load(const std::string& name, const std::string& fragment,
                                          const std::string& more = "") {
    const fs::path page = dir_ / (name + ".html");
    std::ofstream(page) << "<html><head>" << kProbe << "</head><body>" << fragment << kReport << more
                        << "</body></html>";
    const std::string dom = test_support::Shell(
        std::string(kChromium) +
        " --headless --no-sandbox --disable-gpu --disable-quic --no-first-run "
        "--disable-background-networking --disable-component-update --disable-sync "
        "--user-data-dir=" +
        (dir_ / ("profile-" + name)).string() + " --virtual-time-budget=3000 --dump-dom file://" +
        page.string() + " 2>/dev/null");
    std::map<std::string, std::string> report;
    const std::size_t start = dom.find("<pre id=\"result\">");
    if (start == std::string::npos) return report;
    const std::size_t from = start + 17;
    std::istringstream lines(HtmlText(dom.substr(from, dom.find("</pre>", from) - from)));
    for (std::string line; std::getline(lines, line);) {
      const std::size_t eq = line.find('=');
      report[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return report;
  }

  fs::path dir_;
};

}  // namespace banner_browser
