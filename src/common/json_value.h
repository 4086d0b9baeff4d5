#pragma once

#include <concepts>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// A generic JSON value (null, flag, number, text, list, object) for documents
// whose shape is not a record: bidder parameters, posted bodies that are
// stored back, members that hold "any JSON".
//
// Numbers are 64-bit floats (an integer in a document reads as the float of
// the same value) and are written back in their shortest form. Objects keep
// their members sorted by name and hold each name once (a later duplicate
// replaces an earlier one), so writing a value back gives sorted members.
// Decode and encode it with common::DecodeJson / common::EncodeJson
// (json_binding.h), like records.
namespace common {

class JsonValue {
 public:
  using Array = std::vector<JsonValue>;
  using Object = std::map<std::string, JsonValue, std::less<>>;

  JsonValue() = default;  // null
  JsonValue(std::nullptr_t) {}
  JsonValue(bool flag) : value_(flag) {}
  JsonValue(double number) : value_(number) {}
  template <std::integral I>
  requires(!std::same_as<I, bool>) JsonValue(I number) : value_(static_cast<double>(number)) {}
  JsonValue(std::string text) : value_(std::move(text)) {}
  JsonValue(std::string_view text) : value_(std::string(text)) {}
  JsonValue(const char* text) : value_(std::string(text)) {}
  JsonValue(Array items) : value_(std::move(items)) {}
  JsonValue(Object members) : value_(std::move(members)) {}

  bool IsNull() const { return std::holds_alternative<std::nullptr_t>(value_); }
  bool IsBool() const { return std::holds_alternative<bool>(value_); }
  bool IsNumber() const { return std::holds_alternative<double>(value_); }
  bool IsString() const { return std::holds_alternative<std::string>(value_); }
  bool IsArray() const { return std::holds_alternative<Array>(value_); }
  bool IsObject() const { return std::holds_alternative<Object>(value_); }

  // Typed access; calling the wrong one throws std::bad_variant_access (a
  // programming error: check the kind first).
  bool AsBool() const { return std::get<bool>(value_); }
  double AsNumber() const { return std::get<double>(value_); }
  const std::string& AsString() const { return std::get<std::string>(value_); }
  const Array& AsArray() const { return std::get<Array>(value_); }
  Array& AsArray() { return std::get<Array>(value_); }
  const Object& AsObject() const { return std::get<Object>(value_); }
  Object& AsObject() { return std::get<Object>(value_); }

  // The member `key` of an object; nullptr when absent or not an object.
  const JsonValue* Find(std::string_view key) const;

  // The member `key` of an object, created (null) when absent; a null value
  // becomes an empty object first. Any other kind throws std::bad_variant_access.
  JsonValue& operator[](std::string_view key);

  friend bool operator==(const JsonValue&, const JsonValue&) = default;

 private:
  std::variant<std::nullptr_t, bool, double, std::string, Array, Object> value_;
};

namespace json_detail {

// The parsed form of a document before it is bound to a record: members in
// document order, numbers as their literal text (so integer members can
// check them exactly), texts already unescaped.
struct Node {
  enum class Kind : unsigned char { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool flag = false;
  std::string text;            // string content, or number literal
  std::string key;             // member name, when this node is an object member
  std::vector<Node> children;  // array items or object members
};

enum class ParseMode {
  kWholeText,   // the text is one value, nothing but white space after it
  kFirstValue,  // read the first value of a stream; what follows is ignored
};

// Parses `text` into `out`. Returns the error text (empty on success):
//   "unexpected end of JSON input", "invalid character 'x' looking for
//   beginning of value", "invalid character '}' after object key", ...
// In kFirstValue mode an empty stream gives "EOF" and a cut value
// "unexpected EOF". Nesting deeper than kMaxDepth is an error.
std::string Parse(std::string_view text, Node& out, ParseMode mode = ParseMode::kWholeText);

inline constexpr int kMaxDepth = 1000;

// Appends `text` as a JSON string literal: quotes, backslash escapes, control
// characters as \u00XX, "<", ">", "&" as \u003c, \u003e, \u0026, U+2028 and
// U+2029 escaped, invalid UTF-8 bytes as \ufffd.
void AppendQuoted(std::string_view text, std::string& out);

}  // namespace json_detail
}  // namespace common
