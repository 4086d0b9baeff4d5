#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// URL and query-string helpers shared by every endpoint and markup builder.
namespace common {

// Query keys of one request. Only the first value of each key is kept, as
// every caller reads just that one.
class Query {
 public:
  Query() = default;
  // Parses a raw query string (without "?"): pairs split on "&", "+" reads as
  // a space, %XX escapes are decoded; pairs with a ";" in them, an empty
  // key, or a malformed escape are skipped.
  static Query Parse(std::string_view raw);

  // The first value of `key`, empty when absent.
  const std::string& Get(std::string_view key) const;
  bool Has(std::string_view key) const;
  const std::map<std::string, std::string, std::less<>>& Values() const { return values_; }

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

// Scheme, host and port of a parsed URL; host keeps its port (if any).
struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // as written, port included
  std::string path;    // decoded
  std::string raw_query;
};

// Parses a URL the lenient way browsers' pages send them: a text without a
// scheme is a path, "//host" needs a scheme. Returns nothing for control
// characters, a bad scheme, an invalid host or port, a bad %XX escape, or a
// colon in the first segment of a scheme-less path.
std::optional<UrlParts> ParseUrl(std::string_view text);

// True for an absolute http or https URL with a host, and no backslash or
// control character: the only addresses a player or browser is handed to
// follow or fetch.
bool IsWebUrl(std::string_view text);

// "scheme://host[:port]" of `text`; a text without scheme or host gives "://".
// Nothing when the text does not parse as a URL.
std::optional<std::string> Origin(std::string_view text);

// How a "+" reads: as itself (paths) or as a space (query strings).
enum class Plus { kLiteral, kSpace };

// Decodes %XX escapes, and "+" as `plus` says. Nothing when an escape is
// malformed.
std::optional<std::string> Unescape(std::string_view text, Plus plus);

// Escapes `text` as a query value: letters, digits, "-", "_", ".", "~" stay,
// a space becomes "+", every other byte becomes %XX (upper-case hex).
std::string QueryEscape(std::string_view text);

// `base` followed by each key and its value escaped as a query value; the
// keys carry their own "?" or "&".
std::string WithQuery(std::string base,
                      std::initializer_list<std::pair<std::string_view, std::string_view>> pairs);

// Escapes `text` as one URL path segment: letters, digits and "-_.~$&+:=@"
// stay, every other byte (including "/", ";", ",", "?" and space) becomes %XX.
std::string PathEscape(std::string_view text);

}  // namespace common
