#pragma once

// JSON and Redis-hash binding for records: one field table per record type,
// read by generic decode, encode and hash functions. No record has a
// hand-written parser.
//
// Declaring a record (at namespace scope, in the record's own namespace):
//
//   struct Capping {
//     std::int64_t Count = 0;
//     std::string Intervel;
//   };
//   TV_JSON_RECORD(Capping,
//                  TV_FIELD(Count, "count"),
//                  TV_FIELD(Intervel, "interval", common::kOmitEmpty));
//
// Put TV_JSON_RECORD in the header, in the record's namespace, after the
// record. A member named like its own record type is declared with the
// qualified type (`structure::Refresh Refresh;`): GCC rejects the
// unqualified form as changing the meaning of the name.
//
// TV_FIELD(member, "json key" [, options]) names the C++ member (which is
// also the name the hash decoder matches) and its JSON key. Members missing
// from the table are invisible to all three functions. Options:
//   common::kOmitEmpty  leave the member out of encoded JSON when it is empty
//                       ("" / 0 / false / empty list or map / null value or
//                       std::nullopt; nested records are never left out)
//   common::kNotJson    not read or written as JSON; still a member for
//                       DecodeHash (text members only)
//
// Member types: std::string; bool; integers (std::int64_t is the usual
// "integer"; errors call it "int"); double; nested records with their own
// table; common::List<T>, std::vector<T>; std::map<std::string, T>;
// std::optional<T>; common::JsonValue (any JSON).
//
// Lists: an empty std::vector<T> is written as null. Use common::List<T>
// where an empty-but-present list must be written as [] (a List decoded from
// [] stays present; MarkPresent() makes one present by hand). An empty
// std::map is written as {} (std::optional<std::map<...>> writes null).
//
// Using it:
//   Capping c;
//   if (auto err = common::DecodeJson(text, c); !err.empty()) common::Out(err);
//   auto [json, err] = common::EncodeJson(c);   // err only for NaN / Inf
//   common::DecodeHash(hash_fields, c);          // text members only

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json_value.h"

namespace common {

// Field options for TV_FIELD.
enum JsonOption : unsigned {
  kOmitEmpty = 1u << 0,
  kNotJson = 1u << 1,
};

// A list that tells "absent" (written as null) from "present but empty"
// (written as []). It is a std::vector in every other respect; holding an
// element makes it present.
template <class T>
class List : public std::vector<T> {
 public:
  using std::vector<T>::vector;
  List() = default;
  List(std::vector<T> items) : std::vector<T>(std::move(items)) {}

  bool IsNull() const { return this->empty() && !present_; }
  void MarkPresent() { present_ = true; }
  // Back to absent (null).
  void Reset() {
    this->clear();
    present_ = false;
  }

 private:
  bool present_ = false;
};

template <class R, class M>
struct JsonMember {
  std::string_view name;  // the C++ member name
  std::string_view key;   // the JSON key
  M R::*pointer;
  unsigned options = 0;
};

template <class R, class... M>
struct JsonRecord {
  std::string_view name;
  std::tuple<JsonMember<R, M>...> members;
};

// `pointer` may name a member of one of R's bases: a record that extends a
// shared one lists the shared fields too.
template <class R, class M, class B>
  requires std::is_base_of_v<B, R>
constexpr JsonMember<R, M> MakeJsonMember(std::string_view name, std::string_view key, M B::*pointer,
                                          unsigned options = 0) {
  return {name, key, static_cast<M R::*>(pointer), options};
}

template <class R, class... M>
constexpr JsonRecord<R, M...> MakeJsonRecord(std::string_view name, JsonMember<R, M>... members) {
  return {name, std::tuple<JsonMember<R, M>...>(members...)};
}

// The record's table, found by argument-dependent lookup.
#define TV_JSON_RECORD(Type, ...)                                            \
  constexpr auto TvJsonRecordOf(const Type*) {                               \
    using TvRecordType [[maybe_unused]] = Type;                              \
    return ::common::MakeJsonRecord<Type>(#Type __VA_OPT__(, ) __VA_ARGS__); \
  }

#define TV_FIELD(member, key, ...) \
  ::common::MakeJsonMember<TvRecordType>(#member, key, &TvRecordType::member __VA_OPT__(, ) __VA_ARGS__)

template <class T>
concept JsonRecordType = requires(const T* p) {
  TvJsonRecordOf(p);
};

template <JsonRecordType R>
inline constexpr auto kJsonRecordOf = TvJsonRecordOf(static_cast<const R*>(nullptr));

// Result of EncodeJson: `text` is empty when `error` is set.
struct JsonText {
  std::string text;
  std::string error;
};

namespace json_detail {

template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<List<T>> : std::true_type {};
template <class T, class A>
struct IsList<std::vector<T, A>> : std::true_type {};

// common::List, which also knows "present but empty".
template <class T>
struct IsTrackedList : std::false_type {};
template <class T>
struct IsTrackedList<List<T>> : std::true_type {};

template <class T>
struct IsMap : std::false_type {};
template <class V, class C, class A>
struct IsMap<std::map<std::string, V, C, A>> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
inline constexpr bool kIsInteger = std::is_integral_v<T> && !std::is_same_v<T, bool>;

// Decoding state: the first type error and where the decoder stands.
struct DecodeState {
  std::string error;
  std::string_view record;             // innermost record being filled
  std::vector<std::string_view> path;  // JSON keys of the members entered
  // Keeps the first error: "json: cannot unmarshal <kind> into field
  // <Record>.<path> of type <type>" (or "into a value of type").
  void TypeError(std::string_view kind, const std::string& type);
};

std::string_view KindName(const Node& node);
bool EqualFold(std::string_view a, std::string_view b);
std::string IntegerTypeName(bool is_signed, std::size_t size);

void DecodeFloat(const Node& node, double& out, DecodeState& state);
void DecodeValue(const Node& node, JsonValue& out, DecodeState& state);
void EncodeValue(const JsonValue& value, std::string& out, std::string& error);
void EncodeFloat(double value, std::string& out, std::string& error);

template <class T>
std::string TypeName() {
  if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (kIsInteger<T>) {
    return IntegerTypeName(std::is_signed_v<T>, sizeof(T));
  } else if constexpr (std::is_same_v<T, double>) {
    return "float64";
  } else if constexpr (std::is_same_v<T, JsonValue>) {
    return "interface {}";
  } else if constexpr (IsList<T>::value) {
    return "[]" + TypeName<typename T::value_type>();
  } else if constexpr (IsMap<T>::value) {
    return "map[string]" + TypeName<typename T::mapped_type>();
  } else if constexpr (IsOptional<T>::value) {
    return "*" + TypeName<typename T::value_type>();
  } else if constexpr (JsonRecordType<T>) {
    return std::string(kJsonRecordOf<T>.name);
  } else {
    static_assert(sizeof(T) == 0,
                  "member type not supported by the JSON binding (a record needs TV_JSON_RECORD in its namespace)");
  }
}

template <class T>
void Decode(const Node& node, T& out, DecodeState& state);

// Calls f(member) for the member at `index` of a record table.
template <class Record, class F>
void VisitMember(const Record& record, std::size_t index, F&& f) {
  std::apply(
      [&](const auto&... member) {
        std::size_t i = 0;
        ((i++ == index ? f(member) : void()), ...);
      },
      record.members);
}

template <JsonRecordType R>
constexpr auto JsonKeys() {
  constexpr auto& record = kJsonRecordOf<R>;
  return std::apply(
      [](const auto&... member) {
        // A member kept out of JSON gets no key (JSON keys are never null).
        return std::array<std::string_view, sizeof...(member)>{
            (member.options & kNotJson ? std::string_view() : member.key)...};
      },
      record.members);
}

template <JsonRecordType R>
void DecodeRecord(const Node& node, R& out, DecodeState& state) {
  constexpr auto& record = kJsonRecordOf<R>;
  static constexpr auto kKeys = JsonKeys<R>();
  for (const Node& member : node.children) {
    // Exact key first, then the first key equal ignoring case.
    std::size_t index = kKeys.size();
    for (std::size_t i = 0; i < kKeys.size() && index == kKeys.size(); ++i) {
      if (kKeys[i].data() != nullptr && kKeys[i] == member.key) index = i;
    }
    for (std::size_t i = 0; i < kKeys.size() && index == kKeys.size(); ++i) {
      if (kKeys[i].data() != nullptr && EqualFold(kKeys[i], member.key)) index = i;
    }
    if (index == kKeys.size()) continue;
    VisitMember(record, index, [&](const auto& field) {
      std::string_view saved_record = state.record;
      state.record = record.name;
      state.path.push_back(field.key);
      Decode(member, out.*field.pointer, state);
      state.path.pop_back();
      state.record = saved_record;
    });
  }
}

template <class T>
void DecodeList(const Node& node, T& out, DecodeState& state) {
  using E = typename T::value_type;
  std::size_t i = 0;
  for (const Node& item : node.children) {
    // Items already in the list are decoded over, as a record is.
    if (i >= out.size()) out.emplace_back();
    if constexpr (std::is_same_v<E, bool>) {
      bool flag = out[i];
      Decode(item, flag, state);
      out[i] = flag;
    } else {
      Decode(item, out[i], state);
    }
    ++i;
  }
  out.erase(out.begin() + static_cast<std::ptrdiff_t>(i), out.end());
  if constexpr (IsTrackedList<T>::value) out.MarkPresent();
}

template <class T>
void Decode(const Node& node, T& out, DecodeState& state) {
  using Kind = Node::Kind;
  if constexpr (std::is_same_v<T, JsonValue>) {
    DecodeValue(node, out, state);
  } else if constexpr (IsList<T>::value || IsMap<T>::value || IsOptional<T>::value) {
    // null empties a list, map or optional.
    if (node.kind == Kind::kNull) {
      if constexpr (IsTrackedList<T>::value) {
        out.Reset();
      } else if constexpr (IsOptional<T>::value) {
        out.reset();
      } else {
        out.clear();
      }
    } else if constexpr (IsOptional<T>::value) {
      if (!out.has_value()) out.emplace();
      Decode(node, *out, state);
    } else if constexpr (IsList<T>::value) {
      if (node.kind != Kind::kArray) return state.TypeError(KindName(node), TypeName<T>());
      DecodeList(node, out, state);
    } else {
      if (node.kind != Kind::kObject) return state.TypeError(KindName(node), TypeName<T>());
      for (const Node& member : node.children) {
        typename T::mapped_type value{};
        Decode(member, value, state);
        out.insert_or_assign(member.key, std::move(value));
      }
    }
  } else if (node.kind == Kind::kNull) {
    // null leaves texts, numbers, flags and records as they are.
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (node.kind != Kind::kString) return state.TypeError(KindName(node), TypeName<T>());
    out = node.text;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (node.kind != Kind::kBool) return state.TypeError(KindName(node), TypeName<T>());
    out = node.flag;
  } else if constexpr (kIsInteger<T>) {
    if (node.kind != Kind::kNumber) return state.TypeError(KindName(node), TypeName<T>());
    // Only an integral literal in range fits: 1.0, 1e2 and 300 for an
    // 8-bit member are errors.
    T value{};
    const char* end = node.text.data() + node.text.size();
    auto [ptr, ec] = std::from_chars(node.text.data(), end, value);
    if (ec != std::errc() || ptr != end) return state.TypeError("number " + node.text, TypeName<T>());
    out = value;
  } else if constexpr (std::is_same_v<T, double>) {
    if (node.kind != Kind::kNumber) return state.TypeError(KindName(node), TypeName<T>());
    DecodeFloat(node, out, state);
  } else if constexpr (JsonRecordType<T>) {
    if (node.kind != Kind::kObject) return state.TypeError(KindName(node), TypeName<T>());
    DecodeRecord(node, out, state);
  } else {
    static_assert(sizeof(T) == 0, "member type not supported by the JSON binding");
  }
}

template <class T>
bool IsEmpty(const T& value) {
  if constexpr (std::is_same_v<T, std::string> || IsList<T>::value || IsMap<T>::value) {
    return value.empty();
  } else if constexpr (std::is_same_v<T, bool>) {
    return !value;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return value == 0;
  } else if constexpr (IsOptional<T>::value) {
    return !value.has_value();
  } else if constexpr (std::is_same_v<T, JsonValue>) {
    return value.IsNull();
  } else {
    return false;  // records are never left out
  }
}

template <class T>
void Encode(const T& value, std::string& out, std::string& error);

template <JsonRecordType R>
void EncodeRecord(const R& value, std::string& out, std::string& error) {
  constexpr auto& record = kJsonRecordOf<R>;
  out += '{';
  bool first = true;
  std::apply(
      [&](const auto&... field) {
        auto one = [&](const auto& f) {
          if (!error.empty() || (f.options & kNotJson)) return;
          const auto& member = value.*f.pointer;
          if ((f.options & kOmitEmpty) && IsEmpty(member)) return;
          if (!first) out += ',';
          first = false;
          AppendQuoted(f.key, out);
          out += ':';
          Encode(member, out, error);
        };
        (one(field), ...);
      },
      record.members);
  out += '}';
}

template <class T>
void Encode(const T& value, std::string& out, std::string& error) {
  if constexpr (std::is_same_v<T, std::string>) {
    AppendQuoted(value, out);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (kIsInteger<T>) {
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;
    out.append(buffer, end);
  } else if constexpr (std::is_same_v<T, double>) {
    EncodeFloat(value, out, error);
  } else if constexpr (std::is_same_v<T, JsonValue>) {
    EncodeValue(value, out, error);
  } else if constexpr (IsList<T>::value) {
    bool is_null = value.empty();
    if constexpr (IsTrackedList<T>::value) is_null = value.IsNull();
    if (is_null) {
      out += "null";
      return;
    }
    out += '[';
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i > 0) out += ',';
      if constexpr (std::is_same_v<typename T::value_type, bool>) {
        Encode(static_cast<bool>(value[i]), out, error);
      } else {
        Encode(value[i], out, error);
      }
    }
    out += ']';
  } else if constexpr (IsMap<T>::value) {
    // std::map keeps its keys sorted by byte order, the order JSON maps use.
    out += '{';
    bool first = true;
    for (const auto& [key, item] : value) {
      if (!first) out += ',';
      first = false;
      AppendQuoted(key, out);
      out += ':';
      Encode(item, out, error);
    }
    out += '}';
  } else if constexpr (IsOptional<T>::value) {
    if (value.has_value()) {
      Encode(*value, out, error);
    } else {
      out += "null";
    }
  } else if constexpr (JsonRecordType<T>) {
    EncodeRecord(value, out, error);
  } else {
    static_assert(sizeof(T) == 0, "member type not supported by the JSON binding");
  }
}

template <class T>
std::string DecodeParsed(std::string_view text, T& out, ParseMode mode) {
  Node node;
  if (std::string error = Parse(text, node, mode); !error.empty()) return error;
  DecodeState state;
  Decode(node, out, state);
  return std::move(state.error);
}

}  // namespace json_detail

// Decodes the JSON document `text` into `out` (a record or any member type).
// Text that is not well-formed JSON fills nothing and returns the syntax
// error ("unexpected end of JSON input" for an empty text). Otherwise every
// member that fits is filled; a member of the wrong JSON type (or a number
// that is not integral or out of range for an integer member) keeps its
// value and the first such error is returned. Keys match members exactly
// first, else ignoring case; unknown keys are ignored; null leaves texts,
// numbers, flags and records as they are and empties lists, maps, optionals
// and JsonValues. A map decoded into keeps its other entries.
template <class T>
[[nodiscard]] std::string DecodeJson(std::string_view text, T& out) {
  return json_detail::DecodeParsed(text, out, json_detail::ParseMode::kWholeText);
}

// Like DecodeJson, for the first JSON value of a stream (a request body):
// anything after that value is ignored. An empty stream gives "EOF", a value
// cut short "unexpected EOF".
template <class T>
[[nodiscard]] std::string DecodeFirstJson(std::string_view text, T& out) {
  return json_detail::DecodeParsed(text, out, json_detail::ParseMode::kFirstValue);
}

// Encodes `value` as compact JSON: record members in declared order (omit-
// when-empty members left out), map members sorted, "<", ">", "&", U+2028
// and U+2029 escaped, floats in shortest form (1e-7, 0.1, 100, 1e+21). A NaN
// or infinite float fails the whole encoding ("json: unsupported value: NaN").
template <class T>
JsonText EncodeJson(const T& value) {
  JsonText result;
  json_detail::Encode(value, result.text, result.error);
  if (!result.error.empty()) result.text.clear();
  return result;
}

// Fills the text (std::string) members of `out` from a Redis hash: a field
// fills the member whose C++ name equals the field name, an exact match
// first, else the first field equal ignoring case. JSON keys are not
// consulted; members of other types are never filled from a hash. `fields`
// is any range of pairs of texts (std::map, std::vector<std::pair<...>>).
template <JsonRecordType R, class Fields>
void DecodeHash(const Fields& fields, R& out) {
  std::apply(
      [&](const auto&... field) {
        auto one = [&](const auto& f) {
          using M = std::remove_cvref_t<decltype(out.*f.pointer)>;
          if constexpr (std::is_same_v<M, std::string>) {
            std::optional<std::string_view> folded;
            for (const auto& [name, value] : fields) {
              std::string_view field_name(name);
              if (field_name == f.name) {
                out.*f.pointer = std::string(std::string_view(value));
                return;
              }
              if (!folded && json_detail::EqualFold(field_name, f.name)) folded = std::string_view(value);
            }
            if (folded) out.*f.pointer = std::string(*folded);
          }
        };
        (one(field), ...);
      },
      kJsonRecordOf<R>.members);
}

}  // namespace common
