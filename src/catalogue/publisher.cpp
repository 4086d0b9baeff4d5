#include "catalogue/publisher.h"

namespace catalogue {

Payment_Settings DecodePaymentSettings(const std::map<std::string, std::string>& hash) {
  Payment_Settings out;
  common::DecodeHash(hash, out);
  return out;
}

Publisher_Settings DecodePublisherSettings(const std::map<std::string, std::string>& hash) {
  Publisher_Settings out;
  common::DecodeHash(hash, out);
  return out;
}

}  // namespace catalogue
