#include "handler/delivery.h"

#include <ctime>

#include "addelivery/ad/page_runtime.h"
#include "addelivery/adapter_flow.h"
#include "addelivery/async_tag.h"
#include "addelivery/tag_flow.h"
#include "addelivery/vast.h"
#include "addelivery/video_vast_tag.h"
#include "common/html.h"
#include "configuration/settings.h"
#include "handler/cors.h"

namespace handler {
namespace {

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kJson = "application/json; charset=utf-8";

// Keeps the bytes a cookie value may hold; a value with a space or comma is
// quoted. Nothing from the request can add an attribute to the cookie.
std::string SanitizeCookieValue(std::string_view value) {
  std::string out;
  bool needs_quotes = false;
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7f || c == '"' || c == ';' || c == '\\') continue;
    if (c == ' ' || c == ',') needs_quotes = true;
    out += ch;
  }
  return needs_quotes ? "\"" + out + "\"" : out;
}

}  // namespace

boost::asio::awaitable<void> Home(const net::RequestPtr&, net::HttpResponse& response) {
  response.body =
      "<html><head><title>Ad Delivery System</title></head>"
      "<body><h1>Tovira Ad Delivery Server Started</h1></body></html>";
  co_return;
}

boost::asio::awaitable<void> PageRuntime(const net::RequestPtr&, net::HttpResponse& response) {
  response.Set("Content-Type", "application/javascript; charset=utf-8");
  response.Set("Cache-Control", "public, max-age=31536000, immutable");
  response.body = addelivery::ad::PageRuntime().body;
  co_return;
}

boost::asio::awaitable<void> AdAsync(const net::RequestPtr& request, net::HttpResponse& response) {
  addelivery::AsyncAnswer answer = co_await addelivery::AdAsyncTag(request);
  SetCorsHeaders(*request, OriginSource::kReferer, response);
  if (answer.unavailable) {
    response.Set("Content-Type", "application/javascript; charset=utf-8");
  } else {
    response.Set("Content-Type", request->query.Get("viewenable") == "yes" ? kJson : kHtml);
  }
  response.body = std::move(answer.body);
}

boost::asio::awaitable<void> VastGen(const net::RequestPtr& request, net::HttpResponse& response) {
  std::string body = addelivery::VastGenerator(request->query, configuration::Current().vast_adsystem);
  SetCorsHeaders(*request, OriginSource::kRefererOnly, response);
  response.Set("Content-Type", "text/xml; charset=utf-8");
  response.body = std::move(body);
  co_return;
}

boost::asio::awaitable<void> Adapter(const net::RequestPtr& request, net::HttpResponse& response) {
  std::string body = co_await addelivery::AdapterAdunit(request);
  SetCorsHeaders(*request, OriginSource::kOriginOrLoc, response);
  response.Set("Content-Type", "text/json; charset=utf-8");
  response.body = std::move(body);
}

boost::asio::awaitable<void> VideoVast(const net::RequestPtr& request, net::HttpResponse& response) {
  auto result = co_await addelivery::VideoVastTag(request);
  SetCorsHeaders(*request, OriginSource::kLoc, response);
  response.Set("Content-Type", result.kind == addelivery::VideoVastBody::kHtml ? kHtml : kJson);
  response.body = std::move(result.body);
}

std::string TptresMarkup(std::string_view placement, std::string_view library) {
  return "<ins class='dcmads' style='display:inline-block;width:300px;height:250px'\n"
         "    data-dcm-placement='" +
         common::HtmlEscape(placement) +
         "'\n"
         "    data-dcm-rendering-mode='script'\n"
         "    data-dcm-https-only\n"
         "    data-dcm-api-frameworks='[APIFRAMEWORKS]'\n"
         "    data-dcm-omid-partner='[OMIDPARTNER]'\n"
         "    data-dcm-gdpr-applies='gdpr=${GDPR}'\n"
         "    data-dcm-gdpr-consent='gdpr_consent=${GDPR_CONSENT_755}'\n"
         "    data-dcm-addtl-consent='addtl_consent=${ADDTL_CONSENT}'\n"
         "    data-dcm-ltd='false'\n"
         "    data-dcm-resettable-device-id=''\n"
         "    data-dcm-app-id=''>\n"
         "  <script src='" +
         common::HtmlEscape(library) +
         "'></script>\n"
         "</ins>";
}

boost::asio::awaitable<void> Tptres(const net::RequestPtr& request, net::HttpResponse& response) {
  SetCorsHeaders(*request, OriginSource::kReferer, response);
  response.Set("Content-Type", kHtml);
  const configuration::Settings& settings = configuration::Current();
  response.body = TptresMarkup(settings.tptres_placement, settings.tptres_library);
  co_return;
}

std::string UserSyncCookie(std::string_view uid, long long now_unix, std::string_view domain) {
  const std::time_t expires = static_cast<std::time_t>(now_unix + 365LL * 24 * 3600);
  std::tm utc{};
  gmtime_r(&expires, &utc);
  char date[40];
  const std::size_t date_len = std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return "b_id=" + SanitizeCookieValue(uid) + "; Path=/; Domain=" + SanitizeCookieValue(domain) +
         "; Expires=" + std::string(date, date_len) + "; Secure; SameSite=None";
}

boost::asio::awaitable<void> Usersync(const net::RequestPtr& request, net::HttpResponse& response) {
  // A sync arrives from a buyer's redirect with the visitor's signals in its
  // query; it has no publisher, so the platform's default rule reads them.
  const addelivery::privacy::Policy policy =
      addelivery::PrivacyPolicy(addelivery::structure::Publisher_Settings(), configuration::Current());
  const addelivery::privacy::Decision privacy = addelivery::privacy::Decide(
      addelivery::privacy::ReadSignals(request->query, request->Header("Sec-GPC")), policy);
  if (privacy.AllowsIdentifiers() && !request->Cookie("b_id")) {
    response.Add("Set-Cookie", UserSyncCookie(request->query.Get("UID"), std::time(nullptr),
                                              configuration::Current().cookie_domain));
  }
  co_return;
}

}  // namespace handler
