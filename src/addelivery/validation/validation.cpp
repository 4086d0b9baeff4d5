/*
 * Decides from plain field values whether a catalogue record may take part in delivery, without
 * reading or changing any state. The record checks share one rule for being live and add their own
 * required fields; the capping check has no status to test. An unfilled record fails through its
 * empty texts, so callers need no separate test for a missing object.
 */
#include "addelivery/validation/validation.h"

#include <cstddef>

namespace addelivery::validation {
namespace {

bool IsActive(std::string_view status, std::string_view isdelete) {
  return status == "1" && isdelete.empty();
}

// Plain range comparisons also reject negative char values, which std::isxdigit may not be given
// without a cast.
bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool IsValidUUID(std::string_view text) {
  // ^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$,
  // checked by position: the fixed length leaves room for nothing else.
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Eight digits put the first hyphen at 8, and groups of four put the next at 13, 18 and 23;
    // the last twelve digits fill 24 to 35.
    bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? text[i] != '-' : !IsHexDigit(text[i])) return false;
  }
  return true;
}

// An empty template id fails the UUID length test, so a tag without a template is refused.
bool TagValidation(std::string_view tagtype, std::string_view templateid, std::string_view status,
                   std::string_view isdelete) {
  return !tagtype.empty() && IsActive(status, isdelete) && IsValidUUID(templateid);
}

bool TemplateValidation(std::string_view settings, std::string_view status, std::string_view isdelete) {
  return !settings.empty() && IsActive(status, isdelete);
}

bool AdunitValidation(std::string_view adunittype, std::string_view envtype, std::int64_t width,
                      std::int64_t height, std::string_view status, std::string_view isdelete,
                      std::string_view environment) {
  return !adunittype.empty() && width != 0 && height != 0 && IsActive(status, isdelete) &&
         envtype == environment;
}

// A bid price only has to be present: "0" passes, as the text is not parsed.
bool AdsourceValidation(std::string_view adformat, std::string_view srcobj, std::string_view adtype,
                        std::string_view bidprice, std::int64_t /*width*/, std::string_view /*filename*/,
                        std::string_view provider, std::int64_t /*height*/, std::string_view status,
                        std::string_view isdelete, std::string_view envtype, std::string_view environment) {
  return !adformat.empty() && !srcobj.empty() && !adtype.empty() && !bidprice.empty() && !provider.empty() &&
         IsActive(status, isdelete) && !envtype.empty() && !environment.empty() && envtype == environment;
}

// A negative count passes, since only zero is refused.
bool CappingValidation(std::int64_t /*starttime*/, std::int64_t /*endtime*/, std::string_view pacing,
                       std::int64_t count, std::string_view interval) {
  return !pacing.empty() && !interval.empty() && count != 0;
}

}  // namespace addelivery::validation
