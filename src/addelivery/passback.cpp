#include "addelivery/passback.h"

#include <cstdint>
#include <string>

#include "addelivery/ad/passback_snippet.h"
#include "common/console.h"
#include "common/html.h"
#include "common/js_escape.h"
#include "common/json_binding.h"
#include "common/url.h"
#include "configuration/settings.h"

namespace addelivery {

namespace {

std::string Container(std::string_view suffix, std::string_view snippet, std::string_view script) {
  std::string out = "<div id='test-ad" + common::HtmlEscape(suffix) + "'>";
  out += snippet;
  out += "</div>";
  out += script;
  return out;
}

// The page-side "slotRenderEnded" hook that remembers a filled DFP slot.
std::string DfpListener(std::string_view div_id, std::string_view suffix) {
  return "googletag.pubads().addEventListener('slotRenderEnded', function(event) {"
         " if (event.slot.getSlotElementId() === '" +
         common::JsEscape(div_id) + "') { localStorage.setItem('DFP_Delivery_" + common::JsEscape(suffix) +
         "', 'true'); } });";
}

std::string GptBlock(const structure::DFP& dfp, std::string_view suffix) {
  return "<div id='" + common::HtmlEscape(dfp.Div_id) +
         "'><script>window.googletag = window.googletag || {cmd: []};"
         " googletag.cmd = googletag.cmd || [];"
         " googletag.cmd.push(function() { googletag.pubads().refresh([" +
         dfp.Slot_id + "]); " + DfpListener(dfp.Div_id, suffix) + " });</script></div>";
}

struct RetryValues {
  std::int64_t retries = 0;
  std::string tag_id;
  std::string suffix;
  std::string own_suffix;  // the script's own name suffix
  std::string holder_id;   // element that receives the new answer
  std::string div_id;      // the DFP slot's element
  std::string common_path;
};

// After five seconds, ask the server again for this tag with the same
// suffix, at most `retries` times per tag and suffix (counted in local
// storage under "TEMPTAG_" + tag id + suffix).
std::string RetryScript(const RetryValues& v) {
  const std::string tag = common::JsEscape(v.tag_id);
  const std::string suffix = common::JsEscape(v.suffix);
  const std::string fn = "maxset" + v.own_suffix;
  const std::string timer = "adpassTimeout" + v.own_suffix;
  const std::string holder = common::JsEscape(v.holder_id);
  const std::string url = common::JsEscape(v.common_path + "AdAsync?tagid=" + common::QueryEscape(v.tag_id));
  std::string s = "<script>";
  s += "var " + timer + " = setTimeout(" + fn + ", 5000);";
  s += "function " + fn + "() {";
  s += " var retries = " + std::to_string(v.retries) + ";";
  s += " var first = 'TEMPTAG_' + '" + tag + "' + '" + suffix + "';";
  s += " if (localStorage.getItem(first) === null) { localStorage.setItem(first, '" + suffix +
       "' + '_' + retries); }";
  s += " var parts = String(localStorage.getItem(first)).split('_');";
  s += " var stored = parts[0]; var left = parseInt(parts[1], 10);";
  s += " if (left > 0) {";
  s += " left = left - 1;";
  s += " localStorage.setItem('TEMPTAG_' + '" + tag + "' + stored, stored + '_' + left);";
  s += " var holder = document.getElementById('" + holder + "'); if (holder) { holder.innerHTML = ''; }";
  s += " var dfp = 'false';";
  s += " window.googletag = window.googletag || {cmd: []}; googletag.cmd = googletag.cmd || [];";
  s += " googletag.cmd.push(function() { " + DfpListener(v.div_id, v.suffix) + " });";
  s += " if (localStorage.getItem('DFP_Delivery_" + suffix + "') !== null) { dfp = 'true'; }";
  s += " var page = encodeURIComponent(window.location.href);";
  s += " fetch('" + url +
       "' + '&loc=' + page + '&auto=yes&trackingloc=' + page + "
       "'&Is_Libload=no&Is_vastretry=yes&rand=' + encodeURIComponent(stored) + '&DFP_Delivery=' + dfp)";
  s += ".then(function(response) { return response.text(); })";
  s += ".then(function(html) {";
  s += " var target = document.getElementById('" + holder + "'); if (!target) { return; }";
  s += " var box = document.createElement('div'); box.innerHTML = html; target.appendChild(box);";
  s += " var scripts = box.getElementsByTagName('script');";
  s += " for (var n = 0; n < scripts.length; n++) {";
  s += " if (scripts[n].src) { var added = document.createElement('script'); added.src = scripts[n].src;"
       " document.head.appendChild(added); }";
  s += " else { eval(scripts[n].text); } } })";
  s += ".catch(function(error) { console.log('Fetch error:', error); });";
  s += " } else { localStorage.removeItem(first); clearTimeout(" + timer + "); } }";
  s += "</script>";
  return s;
}

template <class T>
T DecodeSettings(const std::string& settings) {
  T out;
  if (std::string error = common::DecodeJson(settings, out); !error.empty()) common::Warn(error);
  return out;
}

}  // namespace

std::string Passback(structure::ToviraOutput& ctx, std::string_view suffix, const PassbackOptions& options) {
  const structure::TemplateKind kind = structure::TemplateKindOf(ctx.Temp_Generation.Template_type);
  if (kind == structure::TemplateKind::kBanner) {
    auto settings = DecodeSettings<structure::Tagsettings>(ctx.Temp_Generation.Settings);
    return Container(suffix, ad::BannerPassbackSnippet(settings.Passback, ctx.Banner_Template), "");
  }
  if (kind != structure::TemplateKind::kVideo) return Container(suffix, "", "");

  auto settings = DecodeSettings<structure::Outstream_Template>(ctx.Temp_Generation.Settings);
  const auto& passback = settings.TempPassback;
  std::string text = passback.URL;
  if (passback.DFP.DFP && ctx.DFP_Delivery == "true") text = GptBlock(passback.DFP, suffix);
  ctx.Viewable_Tagid = "test-ad" + std::string(suffix);

  std::string script;
  if (settings.VastRetry > 0) {
    RetryValues values;
    values.retries = settings.VastRetry;
    values.tag_id = ctx.Tag_id;
    values.suffix = std::string(suffix);
    values.own_suffix = common::RandNumber(5, *options.random);
    values.holder_id = ctx.Viewable_Tagid;
    values.div_id = passback.DFP.Div_id;
    values.common_path = options.common_path;
    script = RetryScript(values);
  }
  return Container(
      suffix, ad::VideoPassbackSnippet(passback.LinkOrTag, std::move(text), passback.DestinationUrl), script);
}

std::string Passback(structure::ToviraOutput& ctx, std::string_view suffix) {
  PassbackOptions options;
  options.common_path = configuration::Current().file_commonpath;
  return Passback(ctx, suffix, options);
}

}  // namespace addelivery
