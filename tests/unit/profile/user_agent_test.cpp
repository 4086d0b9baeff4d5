/*
 * Checks how ParseUserAgent turns a User-Agent header into browser, OS and device labels with
 * normalised versions, and how EnvironmentFor turns the device label into a short code. The bulk
 * is a constant table in which a row pairs one header with the six strings it must produce, and
 * the first test runs both functions over the whole table. Three smaller tests pin the
 * device-to-environment mapping on its own, the limits on version numbers, and the result for very
 * long, binary or repetitive headers. The tests share nothing that changes, since the table is
 * constexpr and other inputs are local, so a new header is covered by adding a row.
 */
#include "addelivery/globalvariaables/user_agent.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace addelivery::globalvariaables {
namespace {

// One table row: the input header followed by its expected results. Rows are filled by position
// and the seven fields have the same type, so two swapped values still compile and show up just as
// failed expectations. The views point at string literals, which live for the whole program; that
// is what lets the table be constexpr without owning any text. A row with fewer values leaves the
// remaining fields as empty views, which for the last field means the same as writing "".
struct Case {
  std::string_view ua;
  std::string_view browser;
  // Expected version as three numbers: extra parts are dropped and missing ones become 0, so
  // 109.0.5414.120 gives "109.0.5414" and Edge/18.19582 gives "18.19582.0". The source token
  // depends on the browser. Safari reads Version/ and not its own Safari/ number, while Opera/9.80
  // with Version/12.18 expects "12.18.0" and Opera/9.64 without Version/ expects "9.64.0". "0.0.0"
  // stands for no usable version, and generic bots get it even when a number is present, as in
  // curl/7.88.1.
  std::string_view browser_version;
  // Expected OS family. Headers can name several systems, so precedence matters: the Lumia 635 row
  // contains Windows Phone, Android, iPhone OS and Mac OS X and must give "WindowsPhone", and an
  // Xbox row must not stop at Windows NT. Crawler rows expect "Bot" here even when a real platform
  // is present, as with the Googlebot header that names Android 6.0.1. Amazon model codes such as
  // KFMAWI or AFTMM turn Android into "Kindle", and Tizen and KaiOS headers fall under "Linux".
  std::string_view os;
  // Expected OS version in the same three-part form. Underscores count as separators, so 10_15_7
  // gives "10.15.7". Windows NT numbers are translated to product versions: 6.1 gives "7.0.0", 6.2
  // gives "8.0.0" and 6.3 gives "8.1.0", whereas 5.1 and 10.0 keep their own numbers. Linux and
  // Bot rows expect "0.0.0". The number after Android/ in the Spotify header is taken as it
  // stands, so Android/29 gives "29.0.0".
  std::string_view os_version;
  // Expected device class. For Android browsers the Mobile token is the usual divider: the two
  // "Android 10; K" headers differ just in that word and expect "Phone" with it and "Tablet"
  // without it. Its absence does not decide alone, because the Dalvik and Opera Mini headers lack
  // it and still expect "Phone". TV and watch models take precedence over it, so AFTKA with Mobile
  // is a "TV". Crawlers expect "Computer", apart from the Googlebot header that presents itself as
  // a mobile Android browser.
  std::string_view device;
  // Expected EnvironmentFor result for the row's device: "1" for Computer, "2" for Phone and
  // Tablet, and an empty string for the remaining classes, including Unknown. The code is text,
  // not a number, and empty is a real expected value that the test compares like the others.
  std::string_view environment;
};

// Real user agents as browsers, apps, devices and crawlers send them.
constexpr Case kCases[] = {
    // ---- Desktop browsers
    {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
     "Safari/537.36",
     "Chrome", "120.0.0", "Windows", "10.0.0", "Computer", "1"},
    {"Mozilla/5.0 (Windows NT 6.1; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/109.0.5414.120 "
     "Safari/537.36",
     "Chrome", "109.0.5414", "Windows", "7.0.0", "Computer", "1"},
    {"Mozilla/5.0 (Windows NT 6.3; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/109.0.0.0 "
     "Safari/537.36",
     "Chrome", "109.0.0", "Windows", "8.1.0", "Computer", "1"},
    {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/121.0.0.0 Safari/537.36",
     "Chrome", "121.0.0", "MacOSX", "10.15.7", "Computer", "1"},
    {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36",
     "Chrome", "120.0.0", "Linux", "0.0.0", "Computer", "1"},
    {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) HeadlessChrome/120.0.6099.224 "
     "Safari/537.36",
     "Chrome", "120.0.6099", "Linux", "0.0.0", "Computer", "1"},
    {"Mozilla/5.0 (X11; Ubuntu; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0", "Firefox", "121.0.0",
     "Linux", "0.0.0", "Computer", "1"},
    {"Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:122.0) Gecko/20100101 Firefox/122.0", "Firefox", "122.0.0",
     "Windows", "10.0.0", "Computer", "1"},
    {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10.15; rv:109.0) Gecko/20100101 Firefox/115.0", "Firefox",
     "115.0.0", "MacOSX", "10.15.0", "Computer", "1"},
    {"Mozilla/5.0 (Windows NT 6.1; WOW64; rv:52.0) Gecko/20100101 Firefox/52.0", "Firefox", "52.0.0",
     "Windows", "7.0.0", "Computer", "1"},
    {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
     "Version/17.2.1 Safari/605.1.15",
     "Safari", "17.2.1", "MacOSX", "10.15.7", "Computer", "1"},
    {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_13_6) AppleWebKit/605.1.15 (KHTML, like Gecko) "
     "Version/13.1.2 Safari/605.1.15",
     "Safari", "13.1.2", "MacOSX", "10.13.6", "Computer", "1"},
    {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
     "Safari/537.36 Edg/120.0.0.0",
     "IE", "120.0.0", "Windows", "10.0.0", "Computer", "1"},
    {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/70.0.3538.102 "
     "Safari/537.36 Edge/18.19582",
     "IE", "18.19582.0", "Windows", "10.0.0", "Computer", "1"},
    {"Mozilla/5.0 (Windows NT 10.0; WOW64; Trident/7.0; rv:11.0) like Gecko", "IE", "11.0.0", "Windows",
     "10.0.0", "Computer", "1"},
    {"Mozilla/5.0 (compatible; MSIE 10.0; Windows NT 6.2; Trident/6.0)", "IE", "10.0.0", "Windows", "8.0.0",
     "Computer", "1"},
    {"Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1; WOW64; Trident/4.0; SLCC2; .NET CLR 2.0.50727; "
     "Media Center "
     "PC 6.0; Tablet PC 2.0)",
     "IE", "8.0.0", "Windows", "7.0.0", "Computer", "1"},
    {"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1)", "IE", "6.0.0", "Windows", "5.1.0", "Computer",
     "1"},
    {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
     "Safari/537.36 OPR/106.0.0.0",
     "Opera", "106.0.0", "Windows", "10.0.0", "Computer", "1"},
    {"Opera/9.80 (Windows NT 6.1; WOW64) Presto/2.12.388 Version/12.18", "Opera", "12.18.0", "Windows",
     "7.0.0", "Computer", "1"},
    {"Opera/9.64 (X11; Linux i686; U; en) Presto/2.1.1", "Opera", "9.64.0", "Linux", "0.0.0", "Computer",
     "1"},
    {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/118.0.0.0 "
     "YaBrowser/23.11.0.0 Safari/537.36",
     "Yandex", "23.11.0", "Windows", "10.0.0", "Computer", "1"},
    {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
     "coc_coc_browser/117.0.180 Chrome/111.0.5563.180 Safari/537.36",
     "CocCoc", "117.0.180", "Windows", "10.0.0", "Computer", "1"},
    {"Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/70.0.3538.25 "
     "Safari/537.36 "
     "Core/1.70.3877.400 QQBrowser/10.8.4506.400",
     "QQ", "10.8.4506", "Windows", "7.0.0", "Computer", "1"},
    {"Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/86.0.4240.198 "
     "Safari/537.36 Maxthon/6.1.0.2000",
     "Maxthon", "6.1.0", "Windows", "10.0.0", "Computer", "1"},
    {"Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/86.0.4240.198 "
     "Safari/537.36 SE 2.X MetaSr 1.0",
     "SogouExplorer", "2.0.0", "Windows", "10.0.0", "Computer", "1"},
    {"Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/55.0.2883.87 "
     "UBrowser/6.2.4094.1 Safari/537.36",
     "UCBrowser", "6.2.4094", "Windows", "7.0.0", "Computer", "1"},
    {"Mozilla/5.0 (X11; CrOS x86_64 14541.0.0) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
     "Safari/537.36",
     "Chrome", "120.0.0", "ChromeOS", "14541.0.0", "Computer", "1"},
    {"Mozilla/5.0 (X11; CrOS aarch64 15359.58.0) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/112.0.5615.134 Safari/537.36",
     "Chrome", "112.0.5615", "ChromeOS", "15359.58.0", "Computer", "1"},
    {"Mozilla/5.0 (X11; Fedora; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0", "Firefox", "120.0.0",
     "Linux", "0.0.0", "Computer", "1"},
    {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/120.0.0.0 Safari/537.36 Edg/120.0.2210.91",
     "IE", "120.0.2210", "MacOSX", "10.15.7", "Computer", "1"},
    {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/120.0.0.0 "
     "YaBrowser/24.1.0.0 Safari/537.36",
     "Yandex", "24.1.0", "MacOSX", "10.15.7", "Computer", "1"},
    {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
     "Spotify/1.2.25 Safari/605.1.15",
     "Spotify", "1.2.25", "MacOSX", "10.15.7", "Computer", "1"},
    // iPadOS 13+ in its default desktop mode is indistinguishable from a Mac.
    {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/16.6 "
     "Safari/605.1.15",
     "Safari", "16.6.0", "MacOSX", "10.15.7", "Computer", "1"},

    // ---- iPhone and iPod
    {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_2_1 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
     "Version/17.2 "
     "Mobile/15E148 Safari/604.1",
     "Safari", "17.2.0", "iOS", "17.2.1", "Phone", "2"},
    {"Mozilla/5.0 (iPhone; CPU iPhone OS 12_5_7 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
     "Version/12.1.2 "
     "Mobile/15E148 Safari/604.1",
     "Safari", "12.1.2", "iOS", "12.5.7", "Phone", "2"},
    {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
     "CriOS/120.0.6099.119 Mobile/15E148 Safari/604.1",
     "Chrome", "120.0.6099", "iOS", "17.2.0", "Phone", "2"},
    {"Mozilla/5.0 (iPhone; CPU iPhone OS 16_6 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
     "FxiOS/121.0 "
     "Mobile/15E148 Safari/605.1.15",
     "Firefox", "121.0.0", "iOS", "16.6.0", "Phone", "2"},
    {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_1 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
     "Version/17.0 "
     "EdgiOS/120.0.2210.126 Mobile/15E148 Safari/605.1.15",
     "IE", "120.0.2210", "iOS", "17.1.0", "Phone", "2"},
    {"Mozilla/5.0 (iPhone; CPU iPhone OS 16_1_1 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
     "Mobile/15E148 "
     "[FBAN/FBIOS;FBDV/iPhone14,5;FBMD/iPhone;FBSN/iOS;FBSV/16.1.1;FBSS/3;FBID/phone;FBLC/en_US;FBOP/5]",
     "Safari", "0.0.0", "iOS", "16.1.1", "Phone", "2"},
    {"Mozilla/5.0 (iPhone; CPU iPhone OS 15_6 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
     "Mobile/15E148 "
     "Instagram 245.0.0.12.112 (iPhone12,1; iOS 15_6; en_US; en-US; scale=2.00; 828x1792; 382468104)",
     "Safari", "0.0.0", "iOS", "15.6.0", "Phone", "2"},
    {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
     "GSA/298.0.595435837 "
     "Mobile/15E148 Safari/604.1",
     "Safari", "0.0.0", "iOS", "17.2.0", "Phone", "2"},
    {"Mozilla/5.0 (iPhone; CPU iPhone OS 16_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
     "OPiOS/16.0.14.122053 "
     "Mobile/15E148 Safari/9537.53",
     "Opera", "16.0.14", "iOS", "16.0.0", "Phone", "2"},
    {"Mozilla/5.0 (iPhone; CPU iPhone OS 15_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
     "Version/15.0 "
     "YaBrowser/22.1.4.451.10 SA/3 Mobile/15E148 Safari/604.1",
     "Yandex", "22.1.4", "iOS", "15.0.0", "Phone", "2"},
    {"Mozilla/5.0 (iPod touch; CPU iPhone OS 12_5_7 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
     "Version/12.1.2 "
     "Mobile/15E148 Safari/604.1",
     "Safari", "12.1.2", "iOS", "12.5.7", "Phone", "2"},
    {"Mozilla/5.0 (iPhone; U; CPU iPhone OS 4_3_3 like Mac OS X; en-us) AppleWebKit/533.17.9 (KHTML, like "
     "Gecko) "
     "Version/5.0.2 Mobile/8J2 Safari/6533.18.5",
     "Safari", "5.0.2", "iOS", "4.3.3", "Phone", "2"},
    {"Spotify/8.5.49 iOS/13.4.1 (iPhone9,3)", "Spotify", "8.5.49", "iOS", "13.4.1", "Phone", "2"},
    {"Mozilla/5.0 (iPhone; CPU iPhone OS 13_2_3 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
     "Version/13.0.3 "
     "Mobile/15E148 Safari/604.1 MQQBrowser/10.1.1",
     "QQ", "10.1.1", "iOS", "13.2.3", "Phone", "2"},

    // ---- iPad
    {"Mozilla/5.0 (iPad; CPU OS 16_6 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/16.6 "
     "Mobile/15E148 "
     "Safari/604.1",
     "Safari", "16.6.0", "iOS", "16.6.0", "Tablet", "2"},
    {"Mozilla/5.0 (iPad; CPU OS 12_5_7 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
     "CriOS/108.0.5359.112 "
     "Mobile/15E148 Safari/604.1",
     "Chrome", "108.0.5359", "iOS", "12.5.7", "Tablet", "2"},
    {"Mozilla/5.0 (iPad; CPU OS 15_7 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Mobile/15E148 "
     "[FBAN/FBIOS;FBDV/iPad7,5;FBMD/iPad;FBSN/iPadOS;FBSV/15.7;FBSS/2;FBID/tablet;FBLC/en_US;FBOP/5]",
     "Safari", "0.0.0", "iOS", "15.7.0", "Tablet", "2"},
    {"Mozilla/5.0 (iPad; CPU OS 9_3_5 like Mac OS X) AppleWebKit/601.1.46 (KHTML, like Gecko) Version/9.0 "
     "Mobile/13G36 "
     "Safari/601.1",
     "Safari", "9.0.0", "iOS", "9.3.5", "Tablet", "2"},

    // ---- Android phones
    {"Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Mobile "
     "Safari/537.36",
     "Chrome", "120.0.0", "Android", "10.0.0", "Phone", "2"},
    {"Mozilla/5.0 (Linux; Android 13; SM-S908B) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/112.0.0.0 "
     "Mobile Safari/537.36",
     "Chrome", "112.0.0", "Android", "13.0.0", "Phone", "2"},
    {"Mozilla/5.0 (Linux; Android 14; Pixel 8 Pro) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/120.0.6099.144 Mobile "
     "Safari/537.36",
     "Chrome", "120.0.6099", "Android", "14.0.0", "Phone", "2"},
    {"Mozilla/5.0 (Linux; Android 13; SAMSUNG SM-A536B) AppleWebKit/537.36 (KHTML, like Gecko) "
     "SamsungBrowser/23.0 "
     "Chrome/115.0.0.0 Mobile Safari/537.36",
     "Samsung", "23.0.0", "Android", "13.0.0", "Phone", "2"},
    {"Mozilla/5.0 (Android 13; Mobile; rv:121.0) Gecko/121.0 Firefox/121.0", "Firefox", "121.0.0", "Android",
     "13.0.0", "Phone", "2"},
    {"Mozilla/5.0 (Linux; Android 10; HD1913) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.6099.144 "
     "Mobile "
     "Safari/537.36 EdgA/120.0.2210.115",
     "IE", "120.0.2210", "Android", "10.0.0", "Phone", "2"},
    {"Mozilla/5.0 (Linux; Android 10; VOG-L29) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
     "Mobile "
     "Safari/537.36 OPR/79.6.4158.76871",
     "Opera", "79.6.4158", "Android", "10.0.0", "Phone", "2"},
    {"Opera/9.80 (Android; Opera Mini/36.2.2254/119.132; U; id) Presto/2.12.423 Version/12.16", "Opera",
     "36.2.2254", "Android", "0.0.0", "Phone", "2"},
    {"Mozilla/5.0 (Linux; U; Android 10; en-US; RMX1911 Build/QKQ1.200209.002) AppleWebKit/537.36 (KHTML, "
     "like Gecko) "
     "Version/4.0 Chrome/78.0.3904.108 UCBrowser/13.4.0.1306 Mobile Safari/537.36",
     "UCBrowser", "13.4.0", "Android", "10.0.0", "Phone", "2"},
    {"Mozilla/5.0 (Linux; arm_64; Android 12; SM-G991B) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/118.0.5993.111 "
     "YaBrowser/23.11.1.111.00 SA/3 Mobile Safari/537.36",
     "Yandex", "23.11.1", "Android", "12.0.0", "Phone", "2"},
    {"Mozilla/5.0 (Linux; Android 11; CPH2239) AppleWebKit/537.36 (KHTML, like Gecko) "
     "coc_coc_browser/117.0.200 "
     "Chrome/111.0.5563.200 Mobile Safari/537.36",
     "CocCoc", "117.0.200", "Android", "11.0.0", "Phone", "2"},
    {"Mozilla/5.0 (Linux; U; Android 11; zh-cn; M2012K11AC Build/RKQ1.200826.002) AppleWebKit/537.36 (KHTML, "
     "like Gecko) "
     "Version/4.0 Chrome/89.0.4389.72 MQQBrowser/13.0 Mobile Safari/537.36",
     "QQ", "13.0.0", "Android", "11.0.0", "Phone", "2"},
    {"Mozilla/5.0 (Linux; Android 12; SM-G991B Build/SP1A.210812.016; wv) AppleWebKit/537.36 (KHTML, like "
     "Gecko) "
     "Version/4.0 Chrome/108.0.5359.128 Mobile Safari/537.36 [FB_IAB/FB4A;FBAV/397.0.0.23.404;]",
     "Chrome", "108.0.5359", "Android", "12.0.0", "Phone", "2"},
    {"Mozilla/5.0 (Linux; Android 13; SM-S908B Build/TP1A.220624.014; wv) AppleWebKit/537.36 (KHTML, like "
     "Gecko) "
     "Version/4.0 Chrome/114.0.5735.196 Mobile Safari/537.36 Instagram 289.0.0.25.49 Android (33/13; 480dpi; "
     "1080x2186; samsung; SM-S908B; b0q; qcom; en_GB; 488780865)",
     "Chrome", "114.0.5735", "Android", "13.0.0", "Phone", "2"},
    {"Mozilla/5.0 (Linux; Android 11; Redmi Note 8 Pro Build/RP1A.200720.011; wv) AppleWebKit/537.36 (KHTML, "
     "like Gecko) "
     "Version/4.0 Chrome/119.0.6045.163 Mobile Safari/537.36",
     "Chrome", "119.0.6045", "Android", "11.0.0", "Phone", "2"},
    {"Mozilla/5.0 (Linux; U; Android 4.0.3; ko-kr; LG-L160L Build/IML74K) AppleWebKit/534.30 (KHTML, like "
     "Gecko) "
     "Version/4.0 Mobile Safari/534.30",
     "Android", "4.0.0", "Android", "4.0.3", "Phone", "2"},
    {"Mozilla/5.0 (Linux; U; Android 2.3.6; en-us; GT-S5830 Build/GINGERBREAD) AppleWebKit/533.1 (KHTML, "
     "like Gecko) "
     "Version/4.0 Mobile Safari/533.1",
     "Android", "4.0.0", "Android", "2.3.6", "Phone", "2"},
    {"Mozilla/5.0 (Linux; Android 4.4.2; Nexus 5 Build/KOT49H) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/32.0.1700.99 Mobile Safari/537.36",
     "Chrome", "32.0.1700", "Android", "4.4.2", "Phone", "2"},
    {"Mozilla/5.0 (Linux; Android 9; moto g(7) power) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/120.0.0.0 Mobile "
     "Safari/537.36",
     "Chrome", "120.0.0", "Android", "9.0.0", "Phone", "2"},
    {"Dalvik/2.1.0 (Linux; U; Android 11; SM-A515F Build/RP1A.200720.012)", "Unknown", "0.0.0", "Android",
     "11.0.0", "Phone", "2"},
    {"Spotify/8.5.68 Android/29 (SM-G975F)", "Spotify", "8.5.68", "Android", "29.0.0", "Phone", "2"},
    {"Mozilla/5.0 (Linux; Android 10; SNE-LX1 Build/HUAWEISNE-L21; wv) AppleWebKit/537.36 (KHTML, like "
     "Gecko) Version/4.0 "
     "Chrome/88.0.4324.93 Mobile Safari/537.36",
     "Chrome", "88.0.4324", "Android", "10.0.0", "Phone", "2"},
    {"Mozilla/5.0 (Linux; Android 12; M2101K6G) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
     "Mobile "
     "Safari/537.36",
     "Chrome", "120.0.0", "Android", "12.0.0", "Phone", "2"},

    // ---- Android tablets (no "Mobile") and Amazon Fire
    {"Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
     "Safari/537.36",
     "Chrome", "120.0.0", "Android", "10.0.0", "Tablet", "2"},
    {"Mozilla/5.0 (Linux; Android 13; SM-X200) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
     "Safari/537.36",
     "Chrome", "120.0.0", "Android", "13.0.0", "Tablet", "2"},
    {"Mozilla/5.0 (Linux; Android 12; SAMSUNG SM-T220) AppleWebKit/537.36 (KHTML, like Gecko) "
     "SamsungBrowser/21.0 "
     "Chrome/110.0.5481.154 Safari/537.36",
     "Samsung", "21.0.0", "Android", "12.0.0", "Tablet", "2"},
    {"Mozilla/5.0 (Android 13; Tablet; rv:121.0) Gecko/121.0 Firefox/121.0", "Firefox", "121.0.0", "Android",
     "13.0.0", "Tablet", "2"},
    {"Mozilla/5.0 (Linux; Android 4.4.2; Nexus 7 Build/KOT49H) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/34.0.1847.114 Safari/537.36",
     "Chrome", "34.0.1847", "Android", "4.4.2", "Tablet", "2"},
    {"Mozilla/5.0 (Linux; Android 11; Lenovo TB-X606F) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/120.0.0.0 "
     "Safari/537.36",
     "Chrome", "120.0.0", "Android", "11.0.0", "Tablet", "2"},
    {"Mozilla/5.0 (Linux; Android 9; KFMAWI) AppleWebKit/537.36 (KHTML, like Gecko) Silk/112.5.1 like "
     "Chrome/112.0.5615.213 "
     "Safari/537.36",
     "Silk", "112.5.1", "Kindle", "9.0.0", "Tablet", "2"},
    {"Mozilla/5.0 (Linux; Android 5.1.1; KFSUWI Build/LVY48F) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Silk/68.2.6 like "
     "Chrome/68.0.3440.85 Safari/537.36",
     "Silk", "68.2.6", "Kindle", "5.1.1", "Tablet", "2"},
    {"Mozilla/5.0 (Linux; U; en-US) AppleWebKit/528.5+ (KHTML, like Gecko, Safari/528.5+) Version/4.0 "
     "Kindle/3.0 "
     "(screen 600x800; rotate)",
     "Safari", "4.0.0", "Kindle", "3.0.0", "Tablet", "2"},
    {"Mozilla/5.0 (Linux; Android 13; Pixel Tablet) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
     "Safari/537.36",
     "Chrome", "120.0.0", "Android", "13.0.0", "Tablet", "2"},

    // ---- Other phones
    {"Mozilla/5.0 (Mobile; Windows Phone 8.1; Android 4.0; ARM; Trident/7.0; Touch; rv:11.0; IEMobile/11.0; "
     "NOKIA; "
     "Lumia 635) like iPhone OS 7_0_3 Mac OS X AppleWebKit/537 (KHTML, like Gecko) Mobile Safari/537",
     "IE", "11.0.0", "WindowsPhone", "8.1.0", "Phone", "2"},
    {"Mozilla/5.0 (compatible; MSIE 10.0; Windows Phone 8.0; Trident/6.0; IEMobile/10.0; ARM; Touch; NOKIA; "
     "Lumia 920)",
     "IE", "10.0.0", "WindowsPhone", "8.0.0", "Phone", "2"},
    {"Mozilla/5.0 (Windows Phone 10.0; Android 6.0.1; Microsoft; Lumia 950) AppleWebKit/537.36 (KHTML, like "
     "Gecko) "
     "Chrome/52.0.2743.116 Mobile Safari/537.36 Edge/15.15063",
     "IE", "15.15063.0", "WindowsPhone", "10.0.0", "Phone", "2"},
    {"Mozilla/5.0 (BB10; Touch) AppleWebKit/537.35+ (KHTML, like Gecko) Version/10.3.3.2205 Mobile "
     "Safari/537.35+",
     "Blackberry", "10.3.3", "Blackberry", "10.3.3", "Phone", "2"},
    {"BlackBerry9700/5.0.0.351 Profile/MIDP-2.1 Configuration/CLDC-1.1 VendorID/123", "Blackberry", "0.0.0",
     "Blackberry", "0.0.0", "Phone", "2"},
    {"Mozilla/5.0 (PlayBook; U; RIM Tablet OS 2.1.0; en-US) AppleWebKit/536.2+ (KHTML, like Gecko) "
     "Version/7.2.1.0 "
     "Safari/536.2+",
     "Blackberry", "7.2.1", "Blackberry", "2.1.0", "Tablet", "2"},
    {"Mozilla/5.0 (Series40; Nokia200/11.56; Profile/MIDP-2.1 Configuration/CLDC-1.1) Gecko/20100401 "
     "S40OviBrowser/2.0.2.68.14",
     "Nokia", "2.0.2", "Unknown", "0.0.0", "Phone", "2"},
    {"Mozilla/5.0 (SymbianOS/9.4; Series60/5.0 NokiaN97-1/12.0.024; Profile/MIDP-2.1 Configuration/CLDC-1.1; "
     "en-us) "
     "AppleWebKit/525 (KHTML, like Gecko) BrowserNG/7.1.18124",
     "Nokia", "7.1.18124", "Unknown", "0.0.0", "Phone", "2"},
    {"Mozilla/5.0 (Mobile; Nokia_8110_4G; rv:48.0) Gecko/48.0 Firefox/48.0 KAIOS/2.5", "Firefox", "48.0.0",
     "Linux", "0.0.0", "Phone", "2"},
    {"Mozilla/5.0 (Linux; Tizen 2.3; SAMSUNG SM-Z130H) AppleWebKit/537.3 (KHTML, like Gecko) "
     "SamsungBrowser/1.0 Mobile "
     "Safari/537.3",
     "Samsung", "1.0.0", "Linux", "0.0.0", "Phone", "2"},
    {"Mozilla/5.0 (webOS/1.4.0; U; en-US) AppleWebKit/532.2 (KHTML, like Gecko) Version/1.0 Safari/532.2 "
     "Pre/1.1",
     "Safari", "1.0.0", "WebOS", "1.4.0", "Phone", "2"},

    // ---- TVs
    {"Mozilla/5.0 (SMART-TV; LINUX; Tizen 6.0) AppleWebKit/537.36 (KHTML, like Gecko) 76.0.3809.146/6.0 TV "
     "Safari/537.36",
     "Safari", "0.0.0", "Linux", "0.0.0", "TV", ""},
    {"Mozilla/5.0 (SMART-TV; Linux; Tizen 5.0) AppleWebKit/537.36 (KHTML, like Gecko) SamsungBrowser/2.2 "
     "Chrome/63.0.3239.84 TV Safari/537.36",
     "Samsung", "2.2.0", "Linux", "0.0.0", "TV", ""},
    {"Mozilla/5.0 (Web0S; Linux/SmartTV) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/79.0.3945.79 "
     "Safari/537.36 "
     "WebAppManager",
     "Chrome", "79.0.3945", "WebOS", "0.0.0", "TV", ""},
    {"Mozilla/5.0 (Linux; Android 9; AFTKA Build/PS7624.3337N; wv) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Version/4.0 "
     "Chrome/108.0.5359.160 Mobile Safari/537.36",
     "Chrome", "108.0.5359", "Kindle", "9.0.0", "TV", ""},
    {"Mozilla/5.0 (Linux; Android 7.1.2; AFTMM) AppleWebKit/537.36 (KHTML, like Gecko) Silk/86.3.20 like "
     "Chrome/86.0.4240.198 Safari/537.36",
     "Silk", "86.3.20", "Kindle", "7.1.2", "TV", ""},
    {"Mozilla/5.0 (Linux; Android 9; SHIELD Android TV Build/PPR1.180610.011; wv) AppleWebKit/537.36 (KHTML, "
     "like Gecko) "
     "Version/4.0 Chrome/120.0.6099.43 Mobile Safari/537.36",
     "Chrome", "120.0.6099", "Android", "9.0.0", "TV", ""},
    {"Mozilla/5.0 (Linux; Android 9; BRAVIA 4K GB Build/PTT1.190515.001.S52) AppleWebKit/537.36 (KHTML, like "
     "Gecko) "
     "Chrome/92.0.4515.131 Safari/537.36",
     "Chrome", "92.0.4515", "Android", "9.0.0", "TV", ""},
    {"Mozilla/5.0 (X11; Linux armv7l) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/90.0.4430.225 "
     "Safari/537.36 "
     "CrKey/1.56.500000 DeviceType/AndroidTV",
     "Chrome", "90.0.4430", "Android", "0.0.0", "TV", ""},
    {"Roku/DVP-9.10 (519.10E04111A)", "Unknown", "0.0.0", "Unknown", "0.0.0", "TV", ""},
    {"AppleTV11,1/11.1", "Unknown", "0.0.0", "iOS", "0.0.0", "TV", ""},
    {"Mozilla/5.0 (Linux; Android 10; Mi TV Stick Build/QTG3.200305.006; wv) AppleWebKit/537.36 (KHTML, like "
     "Gecko) "
     "Version/4.0 Chrome/83.0.4103.101 Mobile Safari/537.36",
     "Chrome", "83.0.4103", "Android", "10.0.0", "TV", ""},
    {"HbbTV/1.4.1 (+DRM; Samsung; SmartTV2018; T-KTM2DEUC-1215.4; ; 2.3)", "Unknown", "0.0.0", "Unknown",
     "0.0.0", "TV", ""},

    // ---- Consoles
    {"Mozilla/5.0 (Windows NT 10.0; Win64; x64; Xbox; Xbox One) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/48.0.2564.82 Safari/537.36 Edge/14.14393",
     "IE", "14.14393.0", "Xbox", "0.0.0", "Console", ""},
    {"Mozilla/5.0 (Windows NT 10.0; Win64; x64; Xbox; Xbox Series X) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/120.0.0.0 Safari/537.36 Edg/120.0.2210.91",
     "IE", "120.0.2210", "Xbox", "0.0.0", "Console", ""},
    {"Mozilla/5.0 (PlayStation 4 3.11) AppleWebKit/537.73 (KHTML, like Gecko)", "Unknown", "0.0.0",
     "Playstation", "3.11.0", "Console", ""},
    {"Mozilla/5.0 (PlayStation; PlayStation 5/2.26) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/13.0 "
     "Safari/605.1.15",
     "Safari", "13.0.0", "Playstation", "2.26.0", "Console", ""},
    {"Mozilla/5.0 (PlayStation Vita 3.61) AppleWebKit/537.73 (KHTML, like Gecko) Silk/3.2", "Silk", "3.2.0",
     "Playstation", "3.61.0", "Console", ""},
    {"Mozilla/5.0 (Nintendo Switch; WifiWebAuthApplet) AppleWebKit/606.4 (KHTML, like Gecko) NF/6.0.1.15.4 "
     "NintendoBrowser/5.1.0.20393",
     "Nintendo", "5.1.0", "Nintendo", "0.0.0", "Console", ""},
    {"Mozilla/5.0 (Nintendo WiiU) AppleWebKit/536.30 (KHTML, like Gecko) NX/3.0.4.2.12 "
     "NintendoBrowser/4.3.1.11264.US",
     "Nintendo", "4.3.1", "Nintendo", "0.0.0", "Console", ""},
    {"Mozilla/5.0 (Nintendo 3DS; U; ; en) Version/1.7412.EU", "Nintendo", "1.7412.0", "Nintendo", "0.0.0",
     "Console", ""},

    // ---- Wearables
    {"Mozilla/5.0 (Linux; Tizen 4.0; SAMSUNG SM-R800) AppleWebKit/537.36 (KHTML, like Gecko) "
     "SamsungBrowser/1.0 "
     "Chrome/56.0.2924.0 Mobile Safari/537.36",
     "Samsung", "1.0.0", "Linux", "0.0.0", "Wearable", ""},
    {"Mozilla/5.0 (Linux; Android 11; Galaxy Watch4 Classic) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/116.0.0.0 "
     "Mobile Safari/537.36",
     "Chrome", "116.0.0", "Android", "11.0.0", "Wearable", ""},
    {"Mozilla/5.0 (Linux; Android 8.0.0; Wear OS; Fossil Sport) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/65.0.3325.109 Mobile Safari/537.36",
     "Chrome", "65.0.3325", "Android", "8.0.0", "Wearable", ""},

    // ---- Crawlers and tools
    {"Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)", "GoogleBot", "2.1.0", "Bot",
     "0.0.0", "Computer", "1"},
    {"Mozilla/5.0 (Linux; Android 6.0.1; Nexus 5X Build/MMB29P) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/120.0.6099.216 Mobile Safari/537.36 (compatible; Googlebot/2.1; "
     "+http://www.google.com/bot.html)",
     "GoogleBot", "2.1.0", "Bot", "0.0.0", "Phone", "2"},
    {"AdsBot-Google (+http://www.google.com/adsbot.html)", "GoogleBot", "0.0.0", "Bot", "0.0.0", "Computer",
     "1"},
    {"Mediapartners-Google", "GoogleBot", "0.0.0", "Bot", "0.0.0", "Computer", "1"},
    {"Mozilla/5.0 (compatible; bingbot/2.0; +http://www.bing.com/bingbot.htm)", "BingBot", "2.0.0", "Bot",
     "0.0.0", "Computer", "1"},
    {"msnbot/2.0b (+http://search.msn.com/msnbot.htm)", "MsnBot", "2.0.0", "Bot", "0.0.0", "Computer", "1"},
    {"Mozilla/5.0 (compatible; Baiduspider/2.0; +http://www.baidu.com/search/spider.html)", "BaiduBot",
     "2.0.0", "Bot", "0.0.0", "Computer", "1"},
    {"Mozilla/5.0 (compatible; YandexBot/3.0; +http://yandex.com/bots)", "YandexBot", "3.0.0", "Bot", "0.0.0",
     "Computer", "1"},
    {"DuckDuckBot/1.1; (+http://duckduckgo.com/duckduckbot.html)", "DuckDuckGoBot", "1.1.0", "Bot", "0.0.0",
     "Computer", "1"},
    {"facebookexternalhit/1.1 (+http://www.facebook.com/externalhit_uatext.php)", "FacebookBot", "1.1.0",
     "Bot", "0.0.0", "Computer", "1"},
    {"LinkedInBot/1.0 (compatible; Mozilla/5.0; Apache-HttpClient +http://www.linkedin.com)", "LinkedInBot",
     "1.0.0", "Bot", "0.0.0", "Computer", "1"},
    {"Twitterbot/1.0", "TwitterBot", "1.0.0", "Bot", "0.0.0", "Computer", "1"},
    {"Pingdom.com_bot_version_1.4_(http://www.pingdom.com/)", "PingdomBot", "0.0.0", "Bot", "0.0.0",
     "Computer", "1"},
    {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_5) AppleWebKit/605.1.15 (KHTML, like Gecko) "
     "Version/13.1.1 "
     "Safari/605.1.15 (Applebot/0.1; +http://www.apple.com/go/applebot)",
     "AppleBot", "0.1.0", "Bot", "0.0.0", "Computer", "1"},
    {"Mozilla/5.0 (compatible; coccocbot-web/1.0; +http://help.coccoc.com/searchengine)", "CocCocBot",
     "0.0.0", "Bot", "0.0.0", "Computer", "1"},
    {"Mozilla/5.0 (compatible; Yahoo! Slurp; http://help.yahoo.com/help/us/ysearch/slurp)", "YahooBot",
     "0.0.0", "Bot", "0.0.0", "Computer", "1"},
    {"Mozilla/5.0 (compatible; AhrefsBot/7.0; +http://ahrefs.com/robot/)", "Bot", "0.0.0", "Bot", "0.0.0",
     "Computer", "1"},
    {"Mozilla/5.0 (compatible; SemrushBot/7~bl; +http://www.semrush.com/bot.html)", "Bot", "0.0.0", "Bot",
     "0.0.0", "Computer", "1"},
    {"Slackbot-LinkExpanding 1.0 (+https://api.slack.com/robots)", "Bot", "0.0.0", "Bot", "0.0.0", "Computer",
     "1"},
    {"curl/7.88.1", "Bot", "0.0.0", "Bot", "0.0.0", "Computer", "1"},
    {"python-requests/2.31.0", "Bot", "0.0.0", "Bot", "0.0.0", "Computer", "1"},
    {"Wget/1.21.3", "Bot", "0.0.0", "Bot", "0.0.0", "Computer", "1"},
    // A phone maker's model name is not a crawler.
    {"Mozilla/5.0 (Linux; Android 10; CUBOT X30) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
     "Mobile "
     "Safari/537.36",
     "Chrome", "120.0.0", "Android", "10.0.0", "Phone", "2"},

    // ---- Unrecognised
    {"", "Unknown", "0.0.0", "Unknown", "0.0.0", "Unknown", ""},
    {"-", "Unknown", "0.0.0", "Unknown", "0.0.0", "Unknown", ""},
    {"Mozilla/5.0", "Unknown", "0.0.0", "Unknown", "0.0.0", "Unknown", ""},
};

// Runs the whole table inside one test, using EXPECT and not ASSERT, so a mismatch is recorded and
// the loop carries on. One run therefore lists all rows that a changed rule has affected, which
// matters because a new token or a different precedence can easily shift headers in an unrelated
// section. The table is a single test to GoogleTest, so a name filter can't pick out one row.
TEST(UserAgentTest, ClassifiesRealUserAgents) {
  for (const Case& c : kCases) {
    // Attaches the header to any failure reported in this loop body. Without it a message would
    // show two values, such as "Tablet" and "Phone", with no hint of which row produced them. The
    // trace ends with the iteration, so headers from earlier rows don't pile up on later failures.
    SCOPED_TRACE(std::string(c.ua));
    // One parse feeds the six checks below, so they describe a single consistent result. The last
    // rows pass an empty string, "-" and a bare "Mozilla/5.0"; for these the parser still has to
    // return filled-in defaults, "Unknown" for the names and "0.0.0" for the versions, and not
    // blank fields.
    const UserAgent got = ParseUserAgent(c.ua);
    // Compares the exact label, including case: "GoogleBot" is expected although the header spells
    // it Googlebot. The CUBOT X30 row guards the opposite direction, since a loose search for
    // "bot" that ignores case would turn that phone's Chrome into a crawler.
    EXPECT_EQ(got.browser, c.browser);
    // The comparison is textual, so the padding is part of the contract: "17.2" would not equal
    // "17.2.0". Reading stops at the first character that can't continue the number, which is why
    // msnbot/2.0b expects "2.0.0" and Sogou's "SE 2.X" also expects "2.0.0".
    EXPECT_EQ(got.browser_version, c.browser_version);
    // The OS is checked separately from the browser because either can be known without the other.
    // The Dalvik header gives "Android" with an "Unknown" browser, while the Series40 header gives
    // a "Nokia" browser with an "Unknown" OS.
    EXPECT_EQ(got.os, c.os);
    // The number may not sit right after the OS name. In "CrOS x86_64 14541.0.0" the architecture
    // comes first and must be skipped, otherwise its digits would be read in place of "14541.0.0".
    // The BB10 header takes its OS version from Version/10.3.3.2205, giving "10.3.3" for both
    // browser and OS.
    EXPECT_EQ(got.os_version, c.os_version);
    // The device is not implied by the OS. "Kindle" rows expect "Tablet" for KFMAWI but "TV" for
    // AFTMM, and "Linux" rows cover Computer, Phone, TV and Wearable, so a change to an OS rule
    // does not settle this field.
    EXPECT_EQ(got.device_type, c.device);
    // Passes the parsed device and not the expected one, so the two functions are tested as a
    // chain and their labels have to agree in spelling. A wrong device may or may not fail here
    // too: Phone mistaken for Computer gives "1" where "2" is expected, but Phone mistaken for
    // Tablet still gives "2" and is caught just by the check above.
    EXPECT_EQ(EnvironmentFor(got.device_type), c.environment);
  }
}

// Tests the mapping without the parser, so a failure here points at EnvironmentFor itself, whereas
// a failure in the table test may come from either function. A new device label that the parser
// can return needs an entry here as well as a header row.
TEST(UserAgentTest, EnvironmentFollowsDeviceType) {
  // Pairs of device label and expected code. Seven entries are the labels used in the header
  // table; the last is an empty label, which must give an empty code and not fall back to the "1"
  // of a computer.
  const std::pair<std::string_view, std::string_view> table[] = {
      {"Computer", "1"}, {"Phone", "2"},   {"Tablet", "2"}, {"TV", ""},
      {"Console", ""},   {"Wearable", ""}, {"Unknown", ""}, {"", ""},
  };
  // The label is streamed into the failure message because this loop sets no trace, and the two
  // compared codes alone would not identify the entry: four of the labels share the empty result
  // with the empty label.
  for (const auto& [device, env] : table) EXPECT_EQ(EnvironmentFor(device), env) << device;
}

// Feeds malformed or oversized numbers through the Chrome rule and requires a well-formed
// three-part version each time. Code that consumes these strings can then split them at the dots
// and expect three numbers without handling odd shapes such as "7." or a twenty-digit part.
TEST(UserAgentTest, VersionsAreAlwaysThreeBoundedNumbers) {
  // Pairs of header and expected version. The first number has twenty digits, more than an
  // unsigned 64-bit integer can hold, and it voids the whole version: the result is "0.0.0", not
  // "0.1.2". Nine digits are still kept in full. Parts after the third are dropped, so 1.2.3.4.5
  // gives "1.2.3". A trailing dot is harmless, with "7." giving "7.0.0", but a leading one means
  // no version, so ".7" gives "0.0.0" and not "0.7.0". The last header ends right at the slash, so
  // there is no character left to read.
  const std::pair<std::string_view, std::string_view> table[] = {
      {"Mozilla/5.0 (Windows NT 10.0) Chrome/99999999999999999999.1.2 Safari/537.36", "0.0.0"},
      {"Mozilla/5.0 (Windows NT 10.0) Chrome/123456789.1.2 Safari/537.36", "123456789.1.2"},
      {"Mozilla/5.0 (Windows NT 10.0) Chrome/1.2.3.4.5 Safari/537.36", "1.2.3"},
      {"Mozilla/5.0 (Windows NT 10.0) Chrome/7. Safari/537.36", "7.0.0"},
      {"Mozilla/5.0 (Windows NT 10.0) Chrome/.7 Safari/537.36", "0.0.0"},
      {"Mozilla/5.0 (Windows NT 10.0) Chrome/ Safari/537.36", "0.0.0"},
      {"Mozilla/5.0 (Windows NT 10.0) Chrome/", "0.0.0"},
  };
  // Both bound names are views of literals in the table. The second is the expected version, to be
  // compared with the parsed one.
  for (const auto& [ua, version] : table) {
    const UserAgent got = ParseUserAgent(ua);
    // A bad version must not cost the browser its name: "Chrome/" followed by nothing, or by a
    // number that is too large, still identifies Chrome. The header is streamed in because this
    // loop has no trace.
    EXPECT_EQ(got.browser, "Chrome") << ua;
    // Comparing against the full string also rules out partial results, such as keeping the valid
    // ".1.2" after an oversized first part.
    EXPECT_EQ(got.browser_version, version) << ua;
  }
}

// Covers input that no normal browser sends, with three independent headers: one over a mebibyte
// long, one with control and non-ASCII bytes, and one made of repeated token fragments. In each
// case the parser must return an ordinary classification.
TEST(UserAgentTest, HostileHeadersStayBoundedAndClassifyByTheirStart) {
  // Tokens past the scan limit are ignored; padding in front of them wins.
  std::string padded = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/120.0.0.0 Safari/537.36 ";
  // Adds 1,048,576 filler characters, which puts whatever follows far beyond the scan limit. The
  // count comes first; with the arguments swapped the call would still compile, but would append
  // just 65 characters and leave the tail close to the start.
  padded.append(1 << 20, 'A');
  // Both tokens would change the result if they were seen, Googlebot the browser and OS, iPhone
  // the device. The leading space separates Googlebot from the filler, so it is a proper token and
  // distance is the reason it is not found.
  padded += " Googlebot/2.1 iPhone";
  // The full string is handed over uncut, so the limit under test is the parser's own and callers
  // need not shorten a header first.
  const UserAgent got = ParseUserAgent(padded);
  // Would be "GoogleBot" if the tail had been scanned, since crawler names win over Chrome in the
  // table rows.
  EXPECT_EQ(got.browser, "Chrome");
  // Would turn into "Bot" or "iOS" if either late token had counted.
  EXPECT_EQ(got.os, "Windows");
  // Mostly guards against the late iPhone token, because a plain Googlebot header is also classed
  // as "Computer" and would not show up in this check.
  EXPECT_EQ(got.device_type, "Computer");

  // Control bytes, NULs and high bytes are plain bytes.
  using namespace std::string_literals;
  // The s suffix builds the string with its full length, so the NUL and the text after it are
  // kept; a plain literal converted from a pointer would end at the NUL. The space after \xff
  // matters too, because a hex escape takes in as many hex digits as follow. Where char is signed,
  // the byte \xff is a negative value, so the character functions of the C library need it
  // converted to unsigned char first.
  const std::string control =
      "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)\0\x01\x7f\xff Version/17.0 Safari/604.1"s;
  // The string converts with its stored length, so the parser receives the bytes on both sides of
  // the NUL.
  const UserAgent iphone = ParseUserAgent(control);
  // The iPhone token stands before the NUL, so this shows that odd bytes later on don't make the
  // parser reject the header as a whole. "like Mac OS X" in the same header must not turn the
  // result into "MacOSX".
  EXPECT_EQ(iphone.os, "iOS");
  // The device must survive as well, and not drop to the "Unknown" expected for headers that can't
  // be recognised.
  EXPECT_EQ(iphone.device_type, "Phone");

  // Thousands of near-miss tokens: every rule still runs in one linear pass.
  std::string near_miss;
  // Builds 92,000 characters from a 23-character piece repeated 4,000 times. "Chrom" stops one
  // letter short of Chrome and "Windows N" one short of Windows NT, so matching starts again and
  // again and then fails. The piece has no trailing space, so the joins read "AndroidChrom".
  for (int i = 0; i < 4000; ++i) near_miss += "Chrom Windows N Android";
  const UserAgent noise = ParseUserAgent(near_miss);
  // A fragment must not count as a match: "Chrom" is not Chrome. Naming Android does not supply a
  // browser either, in line with the Dalvik row of the table.
  EXPECT_EQ(noise.browser, "Unknown");
  // Android is the one complete OS name in the text, and it must be found even though it runs into
  // "Chrom" at the joins. The cut-off "Windows N" comes first in the string but must not claim the
  // result.
  EXPECT_EQ(noise.os, "Android");
}

}  // namespace
}  // namespace addelivery::globalvariaables
