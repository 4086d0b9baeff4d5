#pragma once

#include "addelivery/structure/catalogue.h"
#include "addelivery/structure/tovira_output.h"
#include "catalogue/event_keys.h"

namespace addelivery::structure {

// The eight ids reported for `source` within the request in `ctx`: its
// request, ad unit, publisher, provider, tag and template.
inline catalogue::EventKeys EventKeysOf(const ToviraOutput& ctx, const AdSourceDetails& source) {
  catalogue::EventKeys keys;
  keys.request_id = source.Request_id;
  keys.publisher_id = ctx.Adunit_details.Publisher;
  keys.adunit_id = ctx.Adunit_details.Adunit_id;
  keys.provider_id = source.Provider;
  keys.adsource_id = source.Adsourceid;
  keys.tag_temp_id = ctx.Tag_Generation.Template_id;
  keys.tag_id = ctx.Tag_Generation.Tag_id;
  keys.provider_src_id = source.Provider_Src_id;
  return keys;
}

}  // namespace addelivery::structure
