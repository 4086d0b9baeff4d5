#pragma once

// The settings documents of tag templates (the JSON in
// TempGeneration::Settings): Tagsettings for banner templates,
// Outstream_Template and Instream_Template for video templates. Several
// sub-records carry a member named like the record itself, as the documents
// do; the types are then named with their namespace.

#include <cstdint>
#include <string>

#include "common/json_binding.h"

namespace addelivery::structure {

// Banner auto-refresh: Rate seconds, at most MaxImp refreshes.
struct Refresh {
  bool Enabled = false;
  std::string Rate;
  std::string MaxImp;
};
TV_JSON_RECORD(Refresh, TV_FIELD(Enabled, "Enabled"), TV_FIELD(Rate, "rate"), TV_FIELD(MaxImp, "maxImp"));

// The publisher's own ad, shown when nothing is delivered.
struct Passback {
  std::string URL;
  std::string LinkOrTag;
  std::string DestinationUrl;
};
TV_JSON_RECORD(Passback, TV_FIELD(URL, "url"), TV_FIELD(LinkOrTag, "linkOrTag"),
               TV_FIELD(DestinationUrl, "destination_url"));

// Banner template settings. Height and Width are set from the banner size
// named by Size.
struct Tagsettings {
  std::string Size;
  structure::Refresh Refresh;
  structure::Passback Passback;
  std::int64_t Height = 0;
  std::int64_t Width = 0;
};
TV_JSON_RECORD(Tagsettings, TV_FIELD(Size, "size"), TV_FIELD(Refresh, "refresh"),
               TV_FIELD(Passback, "Passback"), TV_FIELD(Height, "Height"), TV_FIELD(Width, "Width"));

struct DFP {
  bool DFP = false;
  std::string Slot_id;
  std::string Div_id;
};
TV_JSON_RECORD(DFP, TV_FIELD(DFP, "dfp"), TV_FIELD(Slot_id, "slot_id"), TV_FIELD(Div_id, "div_id"));

// A video template's passback: LinkOrTag is "tag" or "link".
struct TempPassback {
  std::string URL;
  structure::DFP DFP;
  std::string LinkOrTag;
  std::string DestinationUrl;
};
TV_JSON_RECORD(TempPassback, TV_FIELD(URL, "url"), TV_FIELD(DFP, "dfp"), TV_FIELD(LinkOrTag, "linkOrTag"),
               TV_FIELD(DestinationUrl, "destination_url"));

struct LogoVideo {
  std::string LogoLink;
  bool LogoVideo = false;
  std::string LogoClickthrough;
  std::int64_t LogoWidth = 0;
  std::int64_t LogoHeight = 0;
};
TV_JSON_RECORD(LogoVideo, TV_FIELD(LogoLink, "logoLink"), TV_FIELD(LogoVideo, "LogoVideo"),
               TV_FIELD(LogoClickthrough, "logoClickthrough"), TV_FIELD(LogoWidth, "logoWidth"),
               TV_FIELD(LogoHeight, "logoHeight"));

struct PlayerMode {
  std::int64_t InView = 0;
  std::string Location;
  std::string FloatType;
  std::string PlayerMode;
  bool PlayOnview = false;
  std::int64_t PlayModeView = 0;
  std::string SideViewWidth;
  std::string SideViewHeight;
  std::int64_t LeftMargin = 0;
  std::int64_t RightMargin = 0;
  std::int64_t BottomMargin = 0;
  std::int64_t RemainderWidth = 0;
  std::int64_t RemainderHeight = 0;
};
TV_JSON_RECORD(PlayerMode, TV_FIELD(InView, "inView"), TV_FIELD(Location, "location"),
               TV_FIELD(FloatType, "floatType"), TV_FIELD(PlayerMode, "playerMode"),
               TV_FIELD(PlayOnview, "playOnview"), TV_FIELD(PlayModeView, "playModeView"),
               TV_FIELD(SideViewWidth, "sideviewWidth"), TV_FIELD(SideViewHeight, "sideviewHeight"),
               TV_FIELD(LeftMargin, "leftMargin"), TV_FIELD(RightMargin, "rightMargin"),
               TV_FIELD(BottomMargin, "bottomMargin"), TV_FIELD(RemainderWidth, "remainderWidth"),
               TV_FIELD(RemainderHeight, "remainderHeight"));

struct Skip {
  bool Skip = false;
  std::string SkipText;
  std::int64_t SkipTime = 0;
};
TV_JSON_RECORD(Skip, TV_FIELD(Skip, "skip"), TV_FIELD(SkipText, "skip_text"),
               TV_FIELD(SkipTime, "skip_time"));

struct PlayerInterface {
  bool CloseButton = false;
  bool ReplayButton = false;
  bool PlayerInterface = false;
};
TV_JSON_RECORD(PlayerInterface, TV_FIELD(CloseButton, "closeButton"), TV_FIELD(ReplayButton, "replayButton"),
               TV_FIELD(PlayerInterface, "playerInterface"));

struct Responsive {
  bool ResponsiveSize = false;
  bool MobileView = false;
  bool ResponsiveRemSize = false;
};
TV_JSON_RECORD(Responsive, TV_FIELD(ResponsiveSize, "responsiveSize"), TV_FIELD(MobileView, "mobileView"),
               TV_FIELD(ResponsiveRemSize, "responsiveRemSize"));

struct ReminderZindex {
  bool ZIndexBool = false;
  std::string ZIndexId;
  std::string ZindexValue;
};
TV_JSON_RECORD(ReminderZindex, TV_FIELD(ZIndexBool, "reminderZindex"), TV_FIELD(ZIndexId, "zindexId"),
               TV_FIELD(ZindexValue, "zindexValue"));

// Outstream video template settings. MinWidth carries the key "minHeight"
// and Responsive the key "mobileView": that is how the documents are
// written, and keys match ignoring case.
struct Outstream_Template {
  std::int64_t ZIndex = 0;
  structure::TempPassback TempPassback;
  bool AutoPlay = false;
  bool InIframe = false;
  std::int64_t MaxWidth = 0;
  std::int64_t MinWidth = 0;
  structure::LogoVideo LogoVideo;
  structure::PlayerMode PlayerMode;
  structure::Skip Skip;
  std::int64_t MaxImpression = 0;
  structure::PlayerInterface PlayerInterface;
  structure::Responsive Responsive;
  std::int64_t VastRetry = 0;
  structure::ReminderZindex ReminderZindex;
};
TV_JSON_RECORD(Outstream_Template, TV_FIELD(ZIndex, "zIndex"), TV_FIELD(TempPassback, "Passback"),
               TV_FIELD(AutoPlay, "autoPlay"), TV_FIELD(InIframe, "inIframe"), TV_FIELD(MaxWidth, "maxWidth"),
               TV_FIELD(MinWidth, "minHeight"), TV_FIELD(LogoVideo, "LogoVideo"),
               TV_FIELD(PlayerMode, "playerMode"), TV_FIELD(Skip, "skip"),
               TV_FIELD(MaxImpression, "maxImpression"), TV_FIELD(PlayerInterface, "playerInterface"),
               TV_FIELD(Responsive, "mobileView"), TV_FIELD(VastRetry, "vastRetry"),
               TV_FIELD(ReminderZindex, "reminderZindex"));

// Instream video template settings.
struct Instream_Template {
  std::int64_t Loop = 0;
  std::int64_t AutoCountinue = 0;
  bool AutoPlay = false;
  std::int64_t MaxWidth = 0;
  std::int64_t MinWidth = 0;
  structure::LogoVideo LogoVideo;
  structure::PlayerMode PlayerMode;
  structure::PlayerInterface PlayerInterface;
};
TV_JSON_RECORD(Instream_Template, TV_FIELD(Loop, "loop"), TV_FIELD(AutoCountinue, "autocontinue"),
               TV_FIELD(AutoPlay, "autoPlay"), TV_FIELD(MaxWidth, "maxWidth"), TV_FIELD(MinWidth, "minWidth"),
               TV_FIELD(LogoVideo, "LogoVideo"), TV_FIELD(PlayerMode, "playerMode"),
               TV_FIELD(PlayerInterface, "playerInterface"));

// The size of the video slot being filled.
struct Video_Template {
  std::int64_t Height = 0;
  std::int64_t Width = 0;
};
TV_JSON_RECORD(Video_Template, TV_FIELD(Height, "Height"), TV_FIELD(Width, "Width"));

}  // namespace addelivery::structure
