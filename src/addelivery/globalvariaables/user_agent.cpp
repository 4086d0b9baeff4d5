#include "addelivery/globalvariaables/user_agent.h"

#include <array>
#include <cstdint>
#include <initializer_list>

// The rules below are ordered lists of literal tokens searched with
// string_view::find: no regular expressions, no backtracking, and a fixed
// number of passes over at most kUserAgentScanLimit bytes.
//
// Order matters because user agents borrow each other's tokens: every
// Chromium browser also says "Chrome/" and "Safari/", Edge on Xbox says
// "Windows NT", Windows Phone says "Android" and "iPhone", and iOS says
// "like Mac OS X". The more specific token is therefore always tried first.
namespace addelivery::globalvariaables {
namespace {

using Tokens = std::initializer_list<std::string_view>;

bool Has(std::string_view ua, std::string_view token) { return ua.find(token) != std::string_view::npos; }

bool HasAny(std::string_view ua, Tokens tokens) {
  for (const std::string_view t : tokens) {
    if (Has(ua, t)) return true;
  }
  return false;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsLetter(char c) { return IsUpper(c) || (c >= 'a' && c <= 'z'); }

// True when `prefix` starts a word of `ua`: at the beginning or after one of
// the separators user agents put between product and model names.
bool HasWordPrefix(std::string_view ua, std::string_view prefix) {
  for (std::size_t at = ua.find(prefix); at != std::string_view::npos; at = ua.find(prefix, at + 1)) {
    if (at == 0) return true;
    const char before = ua[at - 1];
    if (before == ' ' || before == ';' || before == '(' || before == '/' || before == ',') return true;
  }
  return false;
}

// Reads "12.3.4", "16_1_1" or "11" at the start of `text` as three numbers.
// A component longer than nine digits is not a version; reading stops there.
std::string ReadVersion(std::string_view text) {
  std::array<std::uint32_t, 3> parts{0, 0, 0};
  std::size_t pos = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      if (pos + 1 >= text.size() || (text[pos] != '.' && text[pos] != '_') || !IsDigit(text[pos + 1])) break;
      ++pos;
    }
    std::size_t digits = 0;
    std::uint32_t value = 0;
    while (pos < text.size() && IsDigit(text[pos]) && digits < 10) {
      value = value * 10 + static_cast<std::uint32_t>(text[pos] - '0');
      ++pos;
      ++digits;
    }
    if (digits == 0 || digits > 9) break;
    parts[i] = value;
  }
  return std::to_string(parts[0]) + '.' + std::to_string(parts[1]) + '.' + std::to_string(parts[2]);
}

// The version written right after the first of `tokens` found in `ua`.
std::string VersionAfter(std::string_view ua, Tokens tokens) {
  for (const std::string_view t : tokens) {
    const std::size_t at = ua.find(t);
    if (at != std::string_view::npos) {
      const std::string version = ReadVersion(ua.substr(at + t.size()));
      if (version != "0.0.0") return version;
    }
  }
  return "0.0.0";
}

// ---------------------------------------------------------------- bots

struct NamedRule {
  Tokens tokens;
  std::string_view name;
};

// Crawlers that announce themselves by name. "msnbot" precedes "bingbot":
// both are Microsoft's, and the older one is reported as itself.
const NamedRule kKnownBots[] = {
    {{"Applebot"}, "AppleBot"},
    {{"Baiduspider"}, "BaiduBot"},
    {{"msnbot"}, "MsnBot"},
    {{"bingbot", "BingPreview", "adidxbot"}, "BingBot"},
    {{"DuckDuckBot", "DuckDuckGo-Favicons-Bot"}, "DuckDuckGoBot"},
    {{"facebookexternalhit", "facebookcatalog", "Facebot"}, "FacebookBot"},
    {{"Googlebot", "AdsBot-Google", "Mediapartners-Google", "Google-InspectionTool", "APIs-Google",
      "Storebot-Google", "FeedFetcher-Google", "Google Favicon"},
     "GoogleBot"},
    {{"LinkedInBot"}, "LinkedInBot"},
    {{"Pingdom.com_bot", "PingdomPageSpeed", "PingdomTMS"}, "PingdomBot"},
    {{"Twitterbot"}, "TwitterBot"},
    {{"YandexBot", "YandexMobileBot", "YandexImages", "YandexAccessibilityBot", "YandexMetrika",
      "YandexAdNet", "YandexDirect", "YandexRenderResourcesBot", "YandexVideo", "YandexNews"},
     "YandexBot"},
    {{"coccocbot"}, "CocCocBot"},
    {{"Yahoo! Slurp", "YahooSeeker"}, "YahooBot"},
};

// Scripts and libraries rather than browsers.
constexpr std::array kToolPrefixes = {
    std::string_view("curl/"),
    std::string_view("Wget/"),
    std::string_view("python-requests/"),
    std::string_view("Python-urllib/"),
    std::string_view("Go-http-client/"),
    std::string_view("libwww-perl/"),
    std::string_view("Java/"),
    std::string_view("Apache-HttpClient/"),
    std::string_view("Scrapy/"),
};

char Lower(char c) { return IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// Case-insensitive search of a lower-case `needle`.
bool HasNoCase(std::string_view ua, std::string_view needle) {
  if (needle.size() > ua.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= ua.size(); ++i) {
    std::size_t j = 0;
    while (j < needle.size() && Lower(ua[i + j]) == needle[j]) ++j;
    if (j == needle.size()) return true;
  }
  return false;
}

// A word ending in "bot"/"Bot" ("AhrefsBot/7.0", "Slackbot-LinkExpanding").
// Upper-case "BOT" is left alone: it is part of phone model names (CUBOT).
bool HasBotWord(std::string_view ua) {
  for (const std::string_view word : {std::string_view("bot"), std::string_view("Bot")}) {
    for (std::size_t at = ua.find(word); at != std::string_view::npos; at = ua.find(word, at + 1)) {
      const std::size_t end = at + word.size();
      if (end == ua.size() || !IsLetter(ua[end])) return true;
    }
  }
  return false;
}

bool IsGenericBot(std::string_view ua) {
  for (const std::string_view prefix : kToolPrefixes) {
    if (ua.starts_with(prefix)) return true;
  }
  return HasBotWord(ua) || HasNoCase(ua, "crawler") || HasNoCase(ua, "spider") || HasNoCase(ua, "slurp") ||
         Has(ua, "+http://") || Has(ua, "+https://");
}

bool ClassifyBot(std::string_view ua, UserAgent& out) {
  std::string_view name;
  std::string version = "0.0.0";
  for (const NamedRule& rule : kKnownBots) {
    for (const std::string_view t : rule.tokens) {
      if (Has(ua, t)) {
        name = rule.name;
        version = VersionAfter(ua, {std::string(t) + "/"});
        break;
      }
    }
    if (!name.empty()) break;
  }
  if (name.empty()) {
    if (!IsGenericBot(ua)) return false;
    name = "Bot";
  }
  out.browser = std::string(name);
  out.browser_version = version;
  out.os = "Bot";
  // Crawlers that render as a smartphone say so; the rest crawl as desktops.
  out.device_type = HasAny(ua, {"Mobile", "iPhone"}) ? "Phone" : "Computer";
  return true;
}

// ---------------------------------------------------------------- browsers

struct BrowserRule {
  std::string_view token;
  std::string_view name;
  Tokens version_tokens;
};

// First matching token wins. Browsers built on Chromium or WebKit are listed
// before "Chrome/" and the Safari fallback, whose tokens they all carry.
const BrowserRule kBrowsers[] = {
    // Amazon's browser says "like Chrome/"; the PS Vita's says "Silk/" too.
    {"Silk/", "Silk", {"Silk/"}},
    {"OPR/", "Opera", {"OPR/"}},
    {"OPiOS/", "Opera", {"OPiOS/"}},
    {"OPT/", "Opera", {"OPT/"}},
    {"OPX/", "Opera", {"OPX/"}},
    {"Opera Mini/", "Opera", {"Opera Mini/"}},
    {"Opera", "Opera", {"Version/", "Opera/", "Opera "}},
    // Microsoft's browsers: EdgeHTML, Chromium Edge on every platform, and
    // Internet Explorer (Trident 7 dropped "MSIE" for "rv:").
    {"Edge/", "IE", {"Edge/"}},
    {"Edg/", "IE", {"Edg/"}},
    {"EdgA/", "IE", {"EdgA/"}},
    {"EdgiOS/", "IE", {"EdgiOS/"}},
    {"IEMobile/", "IE", {"IEMobile/"}},
    {"MSIE ", "IE", {"MSIE "}},
    {"Trident/", "IE", {"rv:"}},
    {"SamsungBrowser/", "Samsung", {"SamsungBrowser/"}},
    {"UCBrowser/", "UCBrowser", {"UCBrowser/"}},
    {"UBrowser/", "UCBrowser", {"UBrowser/"}},
    {"UCWEB", "UCBrowser", {"UCWEB/", "UCWEB"}},
    {"YaBrowser/", "Yandex", {"YaBrowser/"}},
    {"YaSearchBrowser/", "Yandex", {"YaSearchBrowser/"}},
    {"coc_coc_browser/", "CocCoc", {"coc_coc_browser/"}},
    {"MQQBrowser/", "QQ", {"MQQBrowser/"}},
    {"QQBrowser/", "QQ", {"QQBrowser/"}},
    {"Maxthon", "Maxthon", {"Maxthon/", "Maxthon "}},
    {"MXiOS/", "Maxthon", {"MXiOS/"}},
    {"MetaSr", "SogouExplorer", {"SE "}},
    {"SogouMobileBrowser/", "SogouExplorer", {"SogouMobileBrowser/"}},
    {"Spotify/", "Spotify", {"Spotify/"}},
    {"NintendoBrowser/", "Nintendo", {"NintendoBrowser/"}},
    {"Nintendo", "Nintendo", {"Version/"}},
    {"NetFront/", "NetFront", {"NetFront/"}},
    {"NokiaBrowser/", "Nokia", {"NokiaBrowser/"}},
    {"BrowserNG/", "Nokia", {"BrowserNG/"}},
    {"S40OviBrowser/", "Nokia", {"S40OviBrowser/"}},
    {"Series40", "Nokia", {"Series40/"}},
    {"BlackBerry", "Blackberry", {"Version/"}},
    {"BB10", "Blackberry", {"Version/"}},
    {"PlayBook", "Blackberry", {"Version/"}},
    {"FxiOS/", "Firefox", {"FxiOS/"}},
    {"Firefox/", "Firefox", {"Firefox/"}},
    {"CriOS/", "Chrome", {"CriOS/"}},
    {"CrMo/", "Chrome", {"CrMo/"}},
    {"Chrome/", "Chrome", {"Chrome/"}},  // also HeadlessChrome/, Android WebView, in-app views
    {"Chromium/", "Chrome", {"Chromium/"}},
};

bool IsAppleMobile(std::string_view ua) { return HasAny(ua, {"iPhone", "iPad", "iPod"}); }

void ClassifyBrowser(std::string_view ua, UserAgent& out) {
  for (const BrowserRule& rule : kBrowsers) {
    if (Has(ua, rule.token)) {
      out.browser = std::string(rule.name);
      out.browser_version = VersionAfter(ua, rule.version_tokens);
      return;
    }
  }
  // The stock browser of Android before Chrome replaced it: WebKit, "Version/"
  // and no Chrome token.
  if (Has(ua, "Android") && Has(ua, "AppleWebKit")) {
    out.browser = "Android";
    out.browser_version = VersionAfter(ua, {"Version/"});
    return;
  }
  // Safari, and every iOS app's web view (Facebook, Instagram, Google app):
  // all of them are WebKit and most omit "Version/".
  if (Has(ua, "Safari/") || (IsAppleMobile(ua) && Has(ua, "AppleWebKit")) ||
      (Has(ua, "Macintosh") && Has(ua, "AppleWebKit"))) {
    out.browser = "Safari";
    out.browser_version = VersionAfter(ua, {"Version/"});
  }
}

// ---------------------------------------------------------------- systems

// Windows NT kernel numbers as the release they shipped in.
std::string WindowsVersion(std::string_view ua) {
  const std::size_t at = ua.find("Windows NT ");
  if (at == std::string_view::npos) return "0.0.0";
  const std::string nt = ReadVersion(ua.substr(at + 11));
  if (nt == "6.1.0") return "7.0.0";
  if (nt == "6.2.0") return "8.0.0";
  if (nt == "6.3.0") return "8.1.0";
  return nt;
}

// "CrOS x86_64 14541.0.0": the platform version follows the architecture.
std::string ChromeOsVersion(std::string_view ua) {
  std::size_t at = ua.find("CrOS ");
  if (at == std::string_view::npos) return "0.0.0";
  at = ua.find(' ', at + 5);
  if (at == std::string_view::npos) return "0.0.0";
  return ReadVersion(ua.substr(at + 1));
}

// Amazon's Fire OS: Kindle readers, Fire tablets (models "KFxxxx") and Fire
// TV sticks (models "AFTxxx").
bool IsKindle(std::string_view ua) {
  return HasAny(ua, {"Kindle", "Silk/"}) ||
         (Has(ua, "Android") && (HasWordPrefix(ua, "KF") || Has(ua, "; AFT")));
}

void ClassifyOs(std::string_view ua, UserAgent& out) {
  auto set = [&out](std::string_view name, std::string version) {
    out.os = std::string(name);
    out.os_version = std::move(version);
  };
  if (HasAny(ua, {"Windows Phone", "Windows Mobile", "IEMobile", "WPDesktop"})) {
    set("WindowsPhone", VersionAfter(ua, {"Windows Phone OS ", "Windows Phone ", "Windows Mobile "}));
  } else if (Has(ua, "Xbox")) {
    set("Xbox", "0.0.0");
  } else if (Has(ua, "PlayStation")) {
    set("Playstation",
        VersionAfter(ua, {"PlayStation 4 ", "PlayStation 5/", "PlayStation Vita ", "PlayStation 3 "}));
  } else if (Has(ua, "Nintendo")) {
    set("Nintendo", "0.0.0");
  } else if (IsKindle(ua)) {
    set("Kindle", VersionAfter(ua, {"Android ", "Kindle/"}));
  } else if (Has(ua, "CrOS ")) {
    set("ChromeOS", ChromeOsVersion(ua));
  } else if (HasAny(ua, {"BlackBerry", "BB10", "RIM Tablet OS"})) {
    set("Blackberry", VersionAfter(ua, {"RIM Tablet OS ", "Version/"}));
  } else if (HasAny(ua, {"webOS", "hpwOS", "Web0S", "WEBOS"})) {
    set("WebOS", VersionAfter(ua, {"webOS/", "hpwOS/"}));
  } else if (IsAppleMobile(ua) || HasAny(ua, {"AppleTV", "Apple TV", "watchOS", "Watch OS"})) {
    set("iOS", VersionAfter(ua, {"iPhone OS ", "CPU OS ", "iOS ", "iOS/", "iPadOS/"}));
  } else if (Has(ua, "Android")) {
    set("Android", VersionAfter(ua, {"Android ", "Android/"}));
  } else if (HasAny(ua, {"Mac OS X", "Macintosh", "Mac_PowerPC"})) {
    set("MacOSX", VersionAfter(ua, {"Mac OS X "}));
  } else if (HasAny(ua, {"Windows", "Win64", "WinNT", "Win98", "Win95"})) {
    set("Windows", WindowsVersion(ua));
  } else if (HasAny(ua, {"Linux", "X11", "Ubuntu", "Fedora", "Tizen", "KAIOS", "KaiOS", "Sailfish"})) {
    set("Linux", "0.0.0");
  }
}

// ---------------------------------------------------------------- devices

bool IsTv(std::string_view ua) {
  if (HasAny(ua, {"SMART-TV",  "SmartTV",  "Smart-TV", "SMARTTV",  "HbbTV",       "GoogleTV", "Android TV",
                  "AndroidTV", "BRAVIA",   "Roku",     "AppleTV",  "Apple TV",    "CrKey",    "NetCast",
                  "Web0S",     "webOS.TV", "VIDAA",    "Viera",    "PhilipsTV",   "NETTV",    "TV Safari",
                  " TV)",      " TV;",     " TV ",     "TV Build", "Large Screen"})) {
    return true;
  }
  // Fire TV devices are models "AFTxx" ("AFTMM", "AFTKA").
  for (std::size_t at = ua.find("; AFT"); at != std::string_view::npos; at = ua.find("; AFT", at + 1)) {
    if (at + 5 < ua.size() && IsUpper(ua[at + 5])) return true;
  }
  return false;
}

bool IsWearable(std::string_view ua) {
  return HasAny(ua,
                {" Watch", "(Watch", "watchOS", "WatchOS", "Wear OS", "WearOS", "Android Wear", "Glass 1"}) ||
         HasWordPrefix(ua, "SM-R8") || HasWordPrefix(ua, "SM-R9");
}

// Android phones whose user agent lacks "Mobile" (app HTTP stacks such as
// "Dalvik/2.1.0 (Linux; U; Android 11; SM-A515F ...)") are recognised by the
// model names of the largest phone makers.
bool IsKnownAndroidPhoneModel(std::string_view ua) {
  if (HasWordPrefix(ua, "Pixel ") && !HasAny(ua, {"Pixel C", "Pixel Tablet"})) return true;
  for (const std::string_view prefix : {"SM-G", "SM-A", "SM-N", "SM-S", "SM-M", "SM-J", "SM-F", "Redmi",
                                        "moto", "CPH", "RMX", "ONEPLUS", "Infinix", "TECNO", "iPhone"}) {
    if (HasWordPrefix(ua, prefix)) return true;
  }
  return false;
}

std::string_view ClassifyDevice(std::string_view ua, std::string_view os) {
  if (IsTv(ua)) return "TV";
  if (os == "Xbox" || os == "Playstation" || os == "Nintendo" || Has(ua, "OUYA")) return "Console";
  if (IsWearable(ua)) return "Wearable";
  if (os == "WindowsPhone") return "Phone";
  if (Has(ua, "iPad")) return "Tablet";
  if (HasAny(ua, {"iPhone", "iPod"})) return "Phone";
  if (HasAny(ua, {"PlayBook", "RIM Tablet"})) return "Tablet";
  if (os == "Blackberry") return "Phone";
  if (os == "Kindle") return "Tablet";
  if (HasAny(ua, {"Opera Mini", "Opera Mobi"})) return "Phone";
  if (os == "Android") {
    // Android browsers mark phones with "Mobile"; tablets leave it out
    // (Firefox says "Tablet" explicitly).
    if (Has(ua, "Tablet")) return "Tablet";
    if (Has(ua, "Mobile") || IsKnownAndroidPhoneModel(ua)) return "Phone";
    return "Tablet";
  }
  if (HasAny(ua, {"Mobile", "Mobi", "Symbian", "Series40", "Series60", "KAIOS", "KaiOS", "MIDP", "J2ME",
                  "UCWEB", "Nokia", "Palm", "webOS", "hpwOS"})) {
    return "Phone";
  }
  // iPadOS Safari requests desktop sites with a Mac user agent that carries
  // nothing of the iPad; only page-side checks (touch points) could tell, so
  // such iPads count as computers here.
  if (os == "Windows" || os == "MacOSX" || os == "Linux" || os == "ChromeOS") return "Computer";
  return "Unknown";
}

}  // namespace

UserAgent ParseUserAgent(std::string_view header) {
  const std::string_view ua = header.substr(0, kUserAgentScanLimit);
  UserAgent out;
  if (ua.empty()) return out;
  if (ClassifyBot(ua, out)) return out;
  ClassifyBrowser(ua, out);
  ClassifyOs(ua, out);
  out.device_type = std::string(ClassifyDevice(ua, out.os));
  return out;
}

std::string EnvironmentFor(std::string_view device_type) {
  if (device_type == "Computer") return "1";
  if (device_type == "Phone" || device_type == "Tablet") return "2";
  return "";
}

}  // namespace addelivery::globalvariaables
