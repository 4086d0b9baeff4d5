// Adds this server's adapter tracking to a VAST document, for the browser
// test that loads the result in a standard VAST client:
//
//   adapter_vast_tool outside|own|rtb IMPRESSION VIEWABLE CLICK EVENTS < vast.xml
//
// Prints the document; exits 1 when it is refused.
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "addelivery/adapter_vast.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: adapter_vast_tool outside|own|rtb IMPRESSION VIEWABLE CLICK EVENTS < vast.xml\n";
    return 2;
  }
  const std::string_view kind = argv[1];
  addelivery::AdapterVastSource source = addelivery::AdapterVastSource::kOutsideTag;
  if (kind == "own") source = addelivery::AdapterVastSource::kOwnDocument;
  if (kind == "rtb") source = addelivery::AdapterVastSource::kRtbBid;
  addelivery::AdapterTracking tracking;
  tracking.impression = argv[2];
  tracking.viewable = argv[3];
  tracking.click = argv[4];
  tracking.events = argv[5];
  const std::string vast{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  const auto out = addelivery::AddAdapterTracking(vast, source, tracking);
  if (!out) return 1;
  std::cout << *out;
  return 0;
}
