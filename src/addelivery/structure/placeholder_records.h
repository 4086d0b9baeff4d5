#pragma once

// Stand-ins for the catalogue records, template settings and RTB response
// that the delivery context carries by value. They let the context compile
// and be shared before those records exist; each is an empty type with the
// record's final name. When the catalogue and RTB records land, this header
// is reduced to the includes of their real headers and every stand-in below
// is deleted, with no change to tovira_output.h.
namespace addelivery::structure {

struct TagGeneration {};
struct TempGeneration {};
struct AdUnitDetails {};
struct AdSourceDetails {};
struct ProviderDetails {};
struct PublisherDetails {};
struct Tagsettings {};
struct Outstream_Template {};
struct Instream_Template {};
struct Video_Template {};

}  // namespace addelivery::structure

namespace addelivery::adrtb {

struct RTBResponse {};

}  // namespace addelivery::adrtb
