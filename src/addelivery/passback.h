#pragma once

#include <string>
#include <string_view>

#include "addelivery/structure/tovira_output.h"

// The fallback markup of the tag flows: the publisher's own passback from
// the tag's template, wrapped in the ad's container, and for video templates
// the page runtime's passback slot, which asks again for an ad a few seconds
// later and refreshes the publisher's GPT slot.
namespace addelivery {

struct PassbackOptions {
  // Public base address of this server, ending in "/" (file_commonpath).
  std::string common_path;
};

// The passback markup for the tag of `ctx`, with the request's element
// suffix `suffix`. Reads the template's type and settings, the banner size,
// DFP_Delivery and Tag_id; sets Viewable_Tagid for video templates. A
// settings document that does not decode is reported on standard output
// and its zero values are used.
std::string Passback(structure::ToviraOutput& ctx, std::string_view suffix, const PassbackOptions& options);

// The same with file_commonpath of the installed settings.
std::string Passback(structure::ToviraOutput& ctx, std::string_view suffix);

}  // namespace addelivery
