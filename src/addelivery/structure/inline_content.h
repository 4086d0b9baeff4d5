#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/console.h"
#include "common/json_binding.h"
#include "common/url.h"

namespace addelivery::structure {

// One entry of a template's inline content (TempGeneration::Inline_Content):
// the publisher's own content video and where it leads.
struct InlineContent {
  std::string Video_Url;
  std::string ClickThrough_Url;
};
TV_JSON_RECORD(InlineContent, TV_FIELD(Video_Url, "video_url"),
               TV_FIELD(ClickThrough_Url, "ClickThrough_url"));

// The content video a player plays around the ad: the first inline video of
// an instream tag (tag type "2"), else `fallback` (the video_source
// setting). Inline content that does not decode is reported and ignored, and
// so is a first video that is not an http(s) address, which the player would
// otherwise be asked to load.
inline std::string ContentVideoSource(std::string_view tag_type, std::string_view inline_content,
                                      std::string_view fallback) {
  if (tag_type != "2" || inline_content.empty()) return std::string(fallback);
  std::vector<InlineContent> videos;
  if (std::string error = common::DecodeJson(inline_content, videos); !error.empty()) common::Warn(error);
  if (videos.empty() || !common::IsWebUrl(videos.front().Video_Url)) return std::string(fallback);
  return videos.front().Video_Url;
}

}  // namespace addelivery::structure
