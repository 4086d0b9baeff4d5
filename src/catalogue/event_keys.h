#pragma once

// The values of one tracking event as delivery reports them and analytics
// records them.

#include <cstdint>
#include <string>
#include <vector>

namespace catalogue {

// The ids of the catalogue involved in one delivered ad, as text. Text that
// is not a UUID is stored as the all-zero UUID, with a warning.
struct EventKeys {
  std::string request_id;
  std::string publisher_id;
  std::string adunit_id;
  std::string provider_id;
  std::string adsource_id;
  std::string tag_temp_id;
  std::string tag_id;
  std::string provider_src_id;
};

// A count of one event for the ids of `keys`.
struct CountedEvent {
  EventKeys keys;
  std::int8_t count = 1;
};

// The request and response counts one delivery request's walk collected,
// recorded together.
struct EventBatch {
  std::vector<CountedEvent> requests;
  std::vector<CountedEvent> responses;
  bool empty() const { return requests.empty() && responses.empty(); }
};

// One ad request with the visitor's data.
struct AdRequestValues {
  std::string request_id;
  std::string adunit_id;
  std::string publisher_id;
  std::string tag_temp_id;
  std::string tag_id;
  std::int8_t environment = 0;
  std::string ip;
  std::string domain;
  std::string country_code;
  std::string country_name;
  std::string os;
};

}  // namespace catalogue
