#pragma once

#include <string>

#include "addelivery/structure/catalogue.h"

namespace waterfall_test {

// An ad source that passes the catalogue check for a desktop visitor.
inline addelivery::structure::AdSourceDetails Source(std::string id, std::string adtype,
                                                     std::string adformat = "Banner") {
  addelivery::structure::AdSourceDetails source;
  source.Adsourceid = std::move(id);
  source.Adtype = std::move(adtype);
  source.Adformat = std::move(adformat);
  source.Src_Obj = "{}";
  source.Bidprice = "1";
  source.Provider = "provider-" + source.Adsourceid;
  source.Status = "1";
  source.Env_Type = "1";
  source.Height = 250;
  source.Width = 300;
  return source;
}

}  // namespace waterfall_test
