#pragma once

#include <string>

#include "net/http_types.h"

namespace addelivery::structure {

// The visitor profile of one delivery request: address, location, device and
// the page it came from. Built by addelivery::globalvariaables; read by the
// catalogue checks, targeting, the bid request and request tracking. Members
// that no step sets stay empty; their places are part of the record's layout.
struct GlobalVariables {
  net::RequestPtr R;  // the request the profile was built from
  std::string Ip_address;
  std::string Latitude;  // two decimals, "37.39"
  std::string Longitude;
  std::string Country_code;  // ISO 3166-1 alpha-2
  std::string Country_name;  // English
  std::string Subdivision_one;
  std::string Subdivision_two;  // ISO code of the second of exactly two subdivisions
  std::string Continent;        // two-letter continent code
  std::string City;             // English
  std::string Postal_code;
  std::string UsMetro;
  std::string Organisation;
  std::string ConnectionType;
  std::string Useragent;    // the User-Agent header as sent
  std::string DeviceName;   // first word of the page's "bnname"
  std::string DeviceModel;  // the rest of it
  std::string DeviceType;   // "Computer", "Phone", "Tablet", "TV", "Console", "Wearable", "Unknown"
  std::string Environment;  // "1" computer, "2" phone or tablet, else empty
  std::string Os;
  std::string Osv;  // major.minor.patch
  std::string OsShort;
  std::string Language;
  std::string Domain;
  std::string Browser;
  std::string BrowserVersion;  // major.minor.patch
  std::string BrowserShort;
  std::string Hostname;    // host of PageURL without port
  std::string PageURL;     // this server's own address as requested
  std::string RefURL;      // the Referer header as sent
  std::string DomainName;  // same as Hostname
  std::string Source;      // the publisher page's URL ("loc")
  std::string Timezone;    // IANA name, "Europe/London"
};

}  // namespace addelivery::structure
