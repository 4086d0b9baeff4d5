#include "addelivery/adrtb/bid_request.h"

#include <cmath>
#include <string>
#include <utility>

#include "common/console.h"
#include "common/json_binding.h"
#include "common/number.h"

namespace addelivery::adrtb {
namespace {

using structure::AdSourceDetails;
using structure::GlobalVariables;
using structure::PublisherDetails;
using structure::ToviraOutput;

// Empty or non-numeric settings read as 0 without a word: they are optional.
std::int64_t TextToInt(std::string_view text) { return common::ParseInt(text).value; }

std::vector<DSP_Obj> GetDSP(const AdunitExchange& settings, const PublisherDetails& publisher) {
  DSP_Obj dsp;
  dsp.Id = 1;
  dsp.Ver = "2.5";
  dsp.End_Url = settings.Endpoint_URL;
  dsp.At = TextToInt(settings.Auction_Type);
  dsp.Cur = {publisher.Biding_CUR};
  return {std::move(dsp)};
}

double BidFloor(const BidRequestInputs& in) { return SourceFloor(in).value_or(0); }

PMP_obj GetPmp(const AdunitExchange& settings) {
  PMP_obj pmp;
  if (!settings.PMP.Enabled) return pmp;
  pmp.Private_Auction = 1;
  for (const Dealss& deal : settings.PMP.Deals) pmp.Deal.push_back({deal.Dealid, {deal.Wseat}});
  return pmp;
}

std::vector<IMP_Obj> GetImpImgObj(const BidRequestInputs& in) {
  // Decoded over a copy: the context is shared with the other sources' tasks.
  structure::Tagsettings banner = in.context.Banner_Template;
  if (std::string error = common::DecodeJson(in.context.Temp_Generation.Settings, banner); !error.empty()) {
    common::Warn(error);
  }
  IMP_Obj imp;
  imp.Id = "1";
  imp.Banner.Width = banner.Width;
  imp.Banner.Height = banner.Height;
  imp.Banner.Mimes = in.settings.Mimes.Image;
  imp.Pmp = GetPmp(in.settings);
  imp.BidFloor = BidFloor(in);
  imp.TagId = in.settings.Tag_id;
  imp.Interstitial = TextToInt(in.settings.Interstitial);
  return {std::move(imp)};
}

// The VAST 1.0 to 4.0 inline protocols, then the wrappers unless "0" says
// inline only.
std::vector<std::int64_t> Protocols(std::string_view setting) {
  std::vector<std::int64_t> protocols = {1, 2, 3, 7};
  if (setting != "0") protocols.insert(protocols.end(), {4, 5, 6, 8});
  return protocols;
}

std::vector<IMP_Video_Obj> GetImpVideoObj(const BidRequestInputs& in) {
  structure::Outstream_Template player;
  if (std::string error = common::DecodeJson(in.context.Temp_Generation.Settings, player); !error.empty()) {
    common::Warn(error);
  }
  const AdunitExchange& settings = in.settings;
  IMP_Video_Obj imp;
  imp.Id = "1";
  imp.BidFloor = BidFloor(in);
  Video_Obj& video = imp.Video;
  video.Width = player.MaxWidth;
  video.Height = player.MinWidth;  // the "minHeight" of the settings
  video.Mimes = VideoMime(settings.Mimes);
  video.MaxDuration = TextToInt(settings.Maxduration);
  video.MaxBitrate = TextToInt(settings.Maxbitrate);
  if (!settings.Framework.empty()) video.APi = {ApiFramework(settings.Framework)};
  video.Placement = TextToInt(settings.Placement);
  video.Protocol = Protocols(settings.Protocols);
  video.PlaybackMethod = {TextToInt(settings.PlaybackMethod)};
  imp.Pmp = GetPmp(settings);
  imp.TagId = settings.Tag_id;
  imp.Interstitial = TextToInt(settings.Interstitial);
  return {std::move(imp)};
}

std::int64_t DeviceType(std::string_view word) {
  if (word == "Phone") return 1;
  // The profile names television sets "TV"; "Tv" is the catalogue's spelling.
  if (word == "TV" || word == "Tv") return 3;
  if (word == "Tablet") return 5;
  if (word == "Console") return 7;
  return 2;  // "Computer" and anything unknown
}

Geo_Obj GetGeoObj(const GlobalVariables& visitor, const CountryCodes& countries) {
  Geo_Obj geo;
  geo.Type = 1;
  if (visitor.Country_code.size() < 2) {
    geo.Country = visitor.Country_code;
  } else if (auto it = countries.find(visitor.Country_code); it != countries.end()) {
    geo.Country = it->second;
  }
  return geo;
}

// Do-not-track is always sent as 0, whatever the settings say.
Device_Obj GetDeviceObj(const GlobalVariables& visitor, const CountryCodes& countries,
                        const privacy::Decision& privacy) {
  Device_Obj device;
  device.UA = visitor.Useragent;
  device.IP = privacy.AllowsIdentifiers() ? visitor.Ip_address : privacy::TruncateIp(visitor.Ip_address);
  device.Make = visitor.DeviceName;
  device.Model = visitor.DeviceModel;
  device.DeviceType = DeviceType(visitor.DeviceType);
  device.OS = visitor.Os;
  device.OSV = visitor.Osv;
  device.Geo = GetGeoObj(visitor, countries);
  return device;
}

SiteObj GetSiteObj(const AdunitExchange& settings, const PublisherDetails& publisher) {
  SiteObj site;
  site.Id = settings.Site_id;
  site.Publisher = {settings.Publisher_id, publisher.Publisher_Name, publisher.Website};
  return site;
}

Restrictions_Obj GetRestriObj(const AdunitExchange& settings) {
  Restrictions_Obj restriction;
  if (!settings.B_Adv_Domain.empty()) restriction.Badv = {settings.B_Adv_Domain};
  restriction.Bcat = settings.B_Adv_Categories;
  if (!settings.B_Adv_Bundle.empty()) restriction.Bapp = {settings.B_Adv_Bundle};
  return restriction;
}

// The user sync cookie only where the visitor's signals allow identifiers;
// the consent string whenever the visitor's CMP gave one.
User_Obj GetUserObj(const ToviraOutput& context) {
  User_Obj user;
  if (context.R && context.Privacy.AllowsIdentifiers())
    user.Buyeruid = context.R->Cookie("b_id").value_or("");
  const std::string& consent = context.Privacy.signals.gdpr_consent;
  if (!consent.empty()) user.Ext = UserExt{consent};
  return user;
}

// The signals under both names: "regs" as OpenRTB 2.5 buyers read it, and
// "reg" as the SSP service always has.
void GetRegs(const privacy::Decision& privacy, Regex& reg, Regs& regs) {
  reg.COPPA = privacy.coppa ? 1 : 0;
  regs.COPPA = reg.COPPA;
  regs.Ext.Gdpr = privacy.gdpr_applies ? 1 : 0;
  regs.Ext.Us_privacy = privacy.signals.us_privacy;
  regs.Ext.Gpp = privacy.signals.gpp;
  regs.Ext.Gpp_sid = privacy.signals.gpp_sid;
}

SourceExt GetSourceObj(const ToviraOutput& context) {
  const structure::Publisher_Seller& seller = context.PublisherDetails.Publisher_Seller;
  SourceExt source;
  Configuration& config = source.Ext.Schain.Config;
  config.Version = "1.0";
  config.Complete = 1;
  config.Node = {{seller.Domain, seller.Seller_id, 1}};
  return source;
}

// Everything but the impression, in the order the diagnostics of the parts
// are expected: cur, at, tmax, id, dsp, test, (imp), site, device,
// restriction, user, source.
template <class Request, class MakeImp>
Request Generate(const BidRequestInputs& in, MakeImp make_imp) {
  Request request;
  request.Cur = {in.context.Bidding_currency};
  request.At = TextToInt(in.settings.Auction_Type);
  request.Tmax = in.tmax_ms >= 0 ? in.tmax_ms : TextToInt(in.settings.Tmax);
  request.Id = in.source.Request_id;
  request.DSP = GetDSP(in.settings, in.publisher);
  request.Test = TextToInt(in.settings.Test);
  request.Imp = make_imp(in);
  request.Site = GetSiteObj(in.settings, in.publisher);
  request.Device = GetDeviceObj(in.visitor, in.countries, in.context.Privacy);
  request.Restriction = GetRestriObj(in.settings);
  GetRegs(in.context.Privacy, request.Reg, request.Regs);
  request.User = GetUserObj(in.context);
  request.Source = GetSourceObj(in.context);
  return request;
}

}  // namespace

std::optional<double> SourceFloor(const BidRequestInputs& in) {
  common::ParsedFloat price = common::ParseFloat(in.source.Bidprice);
  if (!price.error.empty()) common::Warn(price.error);
  const std::optional<double> converted = in.convert(
      price.error.empty() ? price.value : 0, in.context.Bidding_currency, in.context.Account_currency);
  if (!converted) return std::nullopt;
  // A price too large for the bidding currency reads as 0, like any other
  // price that is not a number there; an infinite floor would make the
  // whole request impossible to write.
  if (!std::isfinite(*converted)) {
    common::Warn("bid floor " + in.source.Bidprice + " out of range in " + in.context.Bidding_currency);
    return 0.0;
  }
  return common::RoundFloat(4, *converted);
}

SSP_Request GenerateImageObj(const BidRequestInputs& in) { return Generate<SSP_Request>(in, GetImpImgObj); }

SSP_Video_Request GenerateVideoObj(const BidRequestInputs& in) {
  return Generate<SSP_Video_Request>(in, GetImpVideoObj);
}

std::int64_t ApiFramework(std::string_view framework) {
  static constexpr std::pair<std::string_view, std::int64_t> kCodes[] = {
      {"VPAID 1.0", 1}, {"VPAID 2.0", 2}, {"MRAID-1", 3}, {"ORMMA", 4}, {"MRAID-2", 5}, {"MRAID-3", 6}};
  for (const auto& [name, code] : kCodes) {
    if (framework == name) return code;
  }
  return 0;
}

std::vector<std::string> VideoMime(const Mimes& mimes) {
  std::vector<std::string> all = mimes.VPaid;
  all.insert(all.end(), mimes.Video.begin(), mimes.Video.end());
  return all;
}

}  // namespace addelivery::adrtb
