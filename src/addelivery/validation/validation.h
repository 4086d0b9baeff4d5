#pragma once

// The yes/no checks that decide whether a fetched catalogue record may take
// part in delivery. Fetching never fails, so a missing, inactive or deleted
// object is caught here. Comparisons are byte-exact on the texts as fetched:
// no trimming, no case folding; a status passes only as the one-character
// text "1".

#include <cstdint>
#include <string_view>

namespace addelivery::validation {

// A hyphenated 8-4-4-4-12 hexadecimal UUID in either case, nothing around it.
bool IsValidUUID(std::string_view text);

// The tag's Tag_Type, Template_id, Status, Is_Deleted.
bool TagValidation(std::string_view tagtype, std::string_view templateid, std::string_view status,
                   std::string_view isdelete);

// The template's Settings, Status, Is_Deleted; the settings document itself
// is not parsed here.
bool TemplateValidation(std::string_view settings, std::string_view status, std::string_view isdelete);

// The ad unit's Adunit_type, Envtype, Width, Height, Status, Is_Deleted and
// the visitor's environment. Sizes only need to be non-zero.
bool AdunitValidation(std::string_view adunittype, std::string_view envtype, std::int64_t width,
                      std::int64_t height, std::string_view status, std::string_view isdelete,
                      std::string_view environment);

// The ad source's members and the visitor's environment; width, height and
// filename are accepted whatever their values. Unlike an ad unit, an ad
// source with no environment type never matches, even an empty environment.
bool AdsourceValidation(std::string_view adformat, std::string_view srcobj, std::string_view adtype,
                        std::string_view bidprice, std::int64_t width, std::string_view filename,
                        std::string_view provider, std::int64_t height, std::string_view status,
                        std::string_view isdelete, std::string_view envtype, std::string_view environment);

// The capping's StartHour, EndHour, Pacing, Count and Intervel; the two
// hours are accepted whatever their values.
bool CappingValidation(std::int64_t starttime, std::int64_t endtime, std::string_view pacing,
                       std::int64_t count, std::string_view interval);

}  // namespace addelivery::validation
