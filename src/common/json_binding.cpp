#include "common/json_binding.h"

#include <cmath>

#include "common/number.h"

namespace common::json_detail {

void DecodeState::TypeError(std::string_view kind, const std::string& type) {
  if (!error.empty()) return;
  error = "json: cannot unmarshal ";
  error += kind;
  if (record.empty() && path.empty()) {
    error += " into a value of type ";
  } else {
    error += " into field ";
    error += record;
    for (std::string_view key : path) {
      error += '.';
      error += key;
    }
    error += " of type ";
  }
  error += type;
}

std::string_view KindName(const Node& node) {
  switch (node.kind) {
    case Node::Kind::kNull:
      return "null";
    case Node::Kind::kBool:
      return "bool";
    case Node::Kind::kNumber:
      return "number";
    case Node::Kind::kString:
      return "string";
    case Node::Kind::kArray:
      return "array";
    case Node::Kind::kObject:
      return "object";
  }
  return "value";
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string IntegerTypeName(bool is_signed, std::size_t size) {
  // The 64-bit signed integer is the plain "int" of the error texts.
  if (is_signed && size == 8) return "int";
  return (is_signed ? "int" : "uint") + std::to_string(size * 8);
}

void DecodeFloat(const Node& node, double& out, DecodeState& state) {
  ParsedFloat parsed = ParseFloat(node.text);
  if (!parsed.error.empty()) return state.TypeError("number " + node.text, "float64");
  out = parsed.value;
}

void DecodeValue(const Node& node, JsonValue& out, DecodeState& state) {
  switch (node.kind) {
    case Node::Kind::kNull:
      out = JsonValue();
      return;
    case Node::Kind::kBool:
      out = JsonValue(node.flag);
      return;
    case Node::Kind::kString:
      out = JsonValue(node.text);
      return;
    case Node::Kind::kNumber: {
      ParsedFloat parsed = ParseFloat(node.text);
      if (!parsed.error.empty()) {
        state.TypeError("number " + node.text, "float64");
        out = JsonValue();
        return;
      }
      out = JsonValue(parsed.value);
      return;
    }
    case Node::Kind::kArray: {
      JsonValue::Array items(node.children.size());
      for (std::size_t i = 0; i < items.size(); ++i) DecodeValue(node.children[i], items[i], state);
      out = JsonValue(std::move(items));
      return;
    }
    case Node::Kind::kObject: {
      JsonValue::Object members;
      for (const Node& member : node.children) {
        JsonValue item;
        DecodeValue(member, item, state);
        members.insert_or_assign(member.key, std::move(item));
      }
      out = JsonValue(std::move(members));
      return;
    }
  }
}

void EncodeFloat(double value, std::string& out, std::string& error) {
  if (!std::isfinite(value)) {
    if (error.empty()) error = "json: unsupported value: " + FormatFloat(value);
    return;
  }
  out += FormatJsonFloat(value);
}

void EncodeValue(const JsonValue& value, std::string& out, std::string& error) {
  if (value.IsNull()) {
    out += "null";
  } else if (value.IsBool()) {
    out += value.AsBool() ? "true" : "false";
  } else if (value.IsNumber()) {
    EncodeFloat(value.AsNumber(), out, error);
  } else if (value.IsString()) {
    AppendQuoted(value.AsString(), out);
  } else if (value.IsArray()) {
    out += '[';
    bool first = true;
    for (const JsonValue& item : value.AsArray()) {
      if (!first) out += ',';
      first = false;
      EncodeValue(item, out, error);
    }
    out += ']';
  } else {
    out += '{';
    bool first = true;
    for (const auto& [key, item] : value.AsObject()) {
      if (!first) out += ',';
      first = false;
      AppendQuoted(key, out);
      out += ':';
      EncodeValue(item, out, error);
    }
    out += '}';
  }
}

}  // namespace common::json_detail
