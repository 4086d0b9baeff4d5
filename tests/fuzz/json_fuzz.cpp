// Fuzz target for the JSON reader and writer. Besides not crashing, it
// checks that whatever reads without a syntax error writes back to a text
// that reads again to the same value, and that every float text that parses
// formats back to the same number.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_binding.h"
#include "common/number.h"

namespace fuzz {

// Used by Outer directly, as a list element and as an optional, so nested records are read and
// written in three settings.
struct Inner {
  std::int64_t Count = 0;
  std::string Text;
  common::List<std::string> Items;
};
// An empty Text is left out of the output; reading that back leaves the default empty string, so
// the round trip still holds.
TV_JSON_RECORD(Inner, TV_FIELD(Count, "count"), TV_FIELD(Text, "text", common::kOmitEmpty),
               TV_FIELD(Items, "items"));

// Mixes member kinds, among them integers of three widths, so that one input can reach many
// conversions, including numbers too large for `Small` or `Port`.
struct Outer {
  std::string Name;
  std::int32_t Small = 0;
  std::uint16_t Port = 0;
  double Price = 0;
  bool Flag = false;
  Inner In;
  common::List<Inner> List;
  std::vector<std::int64_t> Numbers;
  std::map<std::string, std::string> Labels;
  std::optional<Inner> Maybe;
  common::JsonValue Any;
};
TV_JSON_RECORD(Outer, TV_FIELD(Name, "name"), TV_FIELD(Small, "small"), TV_FIELD(Port, "port"),
               TV_FIELD(Price, "price", common::kOmitEmpty), TV_FIELD(Flag, "flag"), TV_FIELD(In, "in"),
               TV_FIELD(List, "list"), TV_FIELD(Numbers, "numbers"), TV_FIELD(Labels, "labels"),
               TV_FIELD(Maybe, "maybe"), TV_FIELD(Any, "any"));

// Aborts so that the fuzzer records the input as a crash. The length is passed to printf because a
// string_view need not end in a null.
[[noreturn]] void Fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "invariant broken: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// Errors starting with "json: cannot unmarshal" mean well-formed JSON of the wrong type, such as a
// string for `Small`. They do not count here, so the value left behind is still round-tripped.
bool IsSyntaxError(const std::string& error) {
  return !error.empty() && error.rfind("json: cannot unmarshal", 0) != 0;
}

// Decodes, encodes, decodes and encodes again, then compares the two outputs. The input itself is
// not compared, since spacing or omitted fields may differ; comparing texts also spares the
// records an equality operator.
template <class T>
void CheckRoundTrip(std::string_view text) {
  T value{};
  std::string error = common::DecodeJson(text, value);
  if (IsSyntaxError(error)) return;
  common::JsonText first = common::EncodeJson(value);
  if (!first.error.empty()) Fail("encoding a decoded value failed", first.error);
  T again{};
  // Any error counts here, type mismatches included: a value's own output must fit its own type.
  if (std::string e = common::DecodeJson(first.text, again); !e.empty()) Fail("re-reading own output", e);
  common::JsonText second = common::EncodeJson(again);
  if (second.text != first.text) Fail("round trip changed the text", first.text + " | " + second.text);
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  fuzz::CheckRoundTrip<common::JsonValue>(text);
  fuzz::CheckRoundTrip<fuzz::Outer>(text);

  // A whole document that reads also reads as the first value of a stream.
  common::JsonValue whole;
  common::JsonValue first;
  std::string whole_error = common::DecodeJson(text, whole);
  std::string first_error = common::DecodeFirstJson(text, first);
  // Checked one way only: "1 2" has a valid first value but is no valid document.
  if (!fuzz::IsSyntaxError(whole_error) && fuzz::IsSyntaxError(first_error)) {
    fuzz::Fail("first-value reader rejected a valid document", first_error);
  }

  // The input serves as a field name and as the value of "NAME", which must reach the member
  // declared as "name". An input that itself folds to "name" is exempt, because two entries then
  // compete: for "NAME" the map keeps the first, "v".
  fuzz::Outer hashed;
  common::DecodeHash(
      std::map<std::string, std::string>{{std::string(text), "v"}, {"NAME", std::string(text)}}, hashed);
  if (!common::json_detail::EqualFold(text, "name") && hashed.Name != text)
    fuzz::Fail("hash field not matched ignoring case", text);

  common::ParsedFloat parsed = common::ParseFloat(text);
  if (parsed.error.empty()) {
    common::ParsedFloat back = common::ParseFloat(common::FormatFloat(parsed.value));
    // Compared exactly, without a tolerance, so FormatFloat must write enough digits to restore
    // the same double.
    if (!back.error.empty() || back.value != parsed.value) fuzz::Fail("float text round trip", text);
  }
  common::ParsedInt parsed_int = common::ParseInt(text);
  // Only the number has to survive, not its original spelling.
  if (parsed_int.error.empty() &&
      common::ParseInt(std::to_string(parsed_int.value)).value != parsed_int.value) {
    fuzz::Fail("integer text round trip", text);
  }
  return 0;
}
