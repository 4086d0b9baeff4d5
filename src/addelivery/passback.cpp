#include "addelivery/passback.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "addelivery/ad/page_runtime.h"
#include "addelivery/ad/passback_snippet.h"
#include "common/console.h"
#include "common/html.h"
#include "common/json_binding.h"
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

// What the page runtime needs for a passback slot: the retry of the
// template (asking the server again after a pause) and the publisher's GPT
// slot to refresh when the passback is one.
using ad::GptSlot;

struct PassbackConfig {
  std::string suffix;
  std::string tag;
  std::string holder;
  std::int64_t retries = 0;
  std::string base;
  std::string dfpDiv;
  std::optional<GptSlot> gpt;
};
TV_JSON_RECORD(PassbackConfig, TV_FIELD(suffix, "suffix"), TV_FIELD(tag, "tag"), TV_FIELD(holder, "holder"),
               TV_FIELD(retries, "retries"), TV_FIELD(base, "base"), TV_FIELD(dfpDiv, "dfpDiv", common::kOmitEmpty),
               TV_FIELD(gpt, "gpt", common::kOmitEmpty));

std::string RuntimePassback(const PassbackConfig& config, std::string_view common_path) {
  return ad::RuntimeScriptTag(common_path) + ad::RuntimeCall("passback", common::EncodeJson(config).text);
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
  ctx.Viewable_Tagid = "test-ad" + std::string(suffix);
  PassbackConfig config;
  if (passback.DFP.DFP && ctx.DFP_Delivery == "true") {
    text = "<div id='" + common::HtmlEscape(passback.DFP.Div_id) + "'></div>";
    config.gpt = GptSlot{passback.DFP.Slot_id, passback.DFP.Div_id};
  }
  config.suffix = std::string(suffix);
  config.tag = ctx.Tag_id;
  config.holder = ctx.Viewable_Tagid;
  config.retries = std::max<std::int64_t>(settings.VastRetry, 0);
  config.base = options.common_path;
  config.dfpDiv = passback.DFP.Div_id;
  const bool needs_runtime = config.gpt.has_value() || config.retries > 0;
  const std::string script = needs_runtime ? RuntimePassback(config, options.common_path) : std::string();
  return Container(
      suffix, ad::VideoPassbackSnippet(passback.LinkOrTag, std::move(text), passback.DestinationUrl), script);
}

std::string Passback(structure::ToviraOutput& ctx, std::string_view suffix) {
  PassbackOptions options;
  options.common_path = configuration::Current().file_commonpath;
  return Passback(ctx, suffix, options);
}

}  // namespace addelivery
