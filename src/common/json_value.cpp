/*
 * Reads JSON text into a tree of Node values, writes strings out as JSON literals, and looks up
 * object members of a JsonValue. Parse runs a Parser over the text by recursive descent: the value
 * readers share one cursor, pos_, and each leaves it just past what it consumed. A failing reader
 * stores its message in error_ and returns false, which its callers pass straight up, so the first
 * error is the one reported. The string reader and AppendQuoted both rely on DecodeRune, so they
 * agree on which bytes are invalid UTF-8.
 */
#include "common/json_value.h"

#include <cstdint>

namespace common {

const JsonValue* JsonValue::Find(std::string_view key) const {
  // get_if gives nullptr for any other kind, so a lookup on a number or a null value is a plain
  // miss instead of an exception.
  const auto* object = std::get_if<Object>(&value_);
  if (object == nullptr) return nullptr;
  auto it = object->find(key);
  return it == object->end() ? nullptr : &it->second;
}

JsonValue& JsonValue::operator[](std::string_view key) {
  if (IsNull()) value_ = Object{};
  Object& object = std::get<Object>(value_);
  auto it = object.find(key);
  // The key is copied into a std::string only when the member is missing. Map nodes don't move, so
  // the returned reference survives later insertions into the same object.
  if (it == object.end()) it = object.emplace(std::string(key), JsonValue()).first;
  return it->second;
}

namespace json_detail {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at the start of `s`; an invalid or cut sequence
// (overlong forms and surrogates included) decodes as U+FFFD of one byte.
std::pair<char32_t, std::size_t> DecodeRune(std::string_view s) {
  // Plain char may be signed; without the cast, bytes from 0x80 up could compare as negative and
  // pass for ASCII.
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // `s` must not be empty: the first byte is read without a bounds check.
  unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};
  auto cont = [&](std::size_t i) { return i < s.size() && (byte(i) & 0xC0) == 0x80; };
  // Lead bytes 0xC0 and 0xC1 are left out because they could only encode values below 0x80.
  // Example: C3 A9 gives 0x03 << 6 | 0x29 = 0xE9.
  if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) return {char32_t(b0 & 0x1F) << 6 | (byte(1) & 0x3F), 2};
  if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
    char32_t r = char32_t(b0 & 0x0F) << 12 | char32_t(byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    // Rejects overlong forms and surrogates, which have the right bit pattern: ED A0 80 would
    // decode to 0xD800.
    if (r >= 0x800 && (r < 0xD800 || r > 0xDFFF)) return {r, 3};
  } else if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    char32_t r = char32_t(b0 & 0x07) << 18 | char32_t(byte(1) & 0x3F) << 12 | char32_t(byte(2) & 0x3F) << 6 |
                 (byte(3) & 0x3F);
    // The upper bound still matters for lead byte 0xF4: F4 90 80 80 would give 0x110000.
    if (r >= 0x10000 && r <= 0x10FFFF) return {r, 4};
  }
  // The size tells this result from a genuine U+FFFD in the text, which takes three bytes. Callers
  // must test both.
  return {kReplacement, 1};
}

// Doesn't validate `r`: callers must already have replaced surrogates and values above 0x10FFFF.
// Example: 0x20AC is written as E2 82 AC.
void AppendUtf8(char32_t r, std::string& out) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

// A byte as the syntax errors show it: 'x', '\n', '\x01', '"', '\''.
std::string QuoteChar(unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '\'':
      return "'\\''";
    case '"':
      return "'\"'";
    case '\\':
      return "'\\\\'";
    case '\a':
      return "'\\a'";
    case '\b':
      return "'\\b'";
    case '\f':
      return "'\\f'";
    case '\n':
      return "'\\n'";
    case '\r':
      return "'\\r'";
    case '\t':
      return "'\\t'";
    case '\v':
      return "'\\v'";
    default:
      break;
  }
  std::string out = "'";
  if (c < 0x20 || c == 0x7f) {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
  } else if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c <= 0xA0 || c == 0xAD) {
    // The byte read as a Latin-1 character that is not printable.
    out += "\\u00";
    out += kHex[c >> 4];
    out += kHex[c & 15];
  } else {
    // Re-encoding keeps the message valid UTF-8: the byte 0xE9 is shown as U+00E9, written C3 A9.
    // Only one byte is quoted, even when it begins a longer sequence.
    AppendUtf8(c, out);
  }
  out += '\'';
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Just the four white space characters of JSON; std::isspace would also accept '\v' and '\f' and
// depends on the locale.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Recursive-descent reader. Error texts and the byte they blame follow the
// scanner of the classic Go encoding/json package, so a malformed document
// is reported the same way wherever it is printed.
class Parser {
 public:
  Parser(std::string_view text, ParseMode mode) : text_(text), mode_(mode) {}

  std::string Run(Node& out) {
    SkipSpace();
    // Text that is empty or all white space is told apart here from a value that breaks off later,
    // which End reports.
    if (AtEnd()) return mode_ == ParseMode::kFirstValue ? "EOF" : kEndOfInput;
    if (!Value(out, 0)) return error_;
    // With kWholeText, "1 x" fails on the 'x'; with kFirstValue the same text succeeds and the
    // rest is never looked at.
    if (mode_ == ParseMode::kWholeText) {
      SkipSpace();
      if (!AtEnd()) {
        Invalid("after top-level value");
        return error_;
      }
    }
    return {};
  }

 private:
  static constexpr const char* kEndOfInput = "unexpected end of JSON input";

  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return text_[pos_]; }
  void SkipSpace() {
    while (!AtEnd() && IsSpace(Peek())) ++pos_;
  }

  // pos_ must be on the byte to blame and not at the end, since Peek does no bounds check. Returns
  // false so that a reader can fail in one statement.
  bool Invalid(std::string_view context) {
    error_ =
        "invalid character " + QuoteChar(static_cast<unsigned char>(Peek())) + " " + std::string(context);
    return false;
  }
  bool End() {
    error_ = mode_ == ParseMode::kFirstValue ? "unexpected EOF" : kEndOfInput;
    return false;
  }

  // `depth` counts the containers around this value, 0 at the top. Only objects and arrays add to
  // it, so 1000 nested arrays are accepted and the 1001st '[' fails.
  bool Value(Node& node, int depth) {
    SkipSpace();
    if (AtEnd()) return End();
    char c = Peek();
    switch (c) {
      case '{':
        return Object(node, depth + 1);
      case '[':
        return Array(node, depth + 1);
      case '"':
        node.kind = Node::Kind::kString;
        return String(node.text);
      case 't':
        return Literal(node, "true");
      case 'f':
        return Literal(node, "false");
      case 'n':
        return Literal(node, "null");
      default:
        if (c == '-' || IsDigit(c)) return Number(node);
        return Invalid("looking for beginning of value");
    }
  }

  bool Object(Node& node, int depth) {
    // Bounds the recursion, and with it the stack used by hostile or broken input. It runs before
    // the cursor moves, so the error names the opening bracket.
    if (depth > kMaxDepth) return Invalid("exceeded max depth");
    node.kind = Node::Kind::kObject;
    ++pos_;
    SkipSpace();
    if (AtEnd()) return End();
    if (Peek() == '}') {
      ++pos_;
      return true;
    }
    while (true) {
      // Each round starts on a non-space byte. After a comma a '}' is not accepted, so {"a":1,}
      // fails here.
      if (Peek() != '"') return Invalid("looking for beginning of object key string");
      // Duplicate names are all kept, in document order. The reference stays valid because parsing
      // the member grows its own children, not this vector.
      Node& member = node.children.emplace_back();
      if (!String(member.key)) return false;
      SkipSpace();
      if (AtEnd()) return End();
      if (Peek() != ':') return Invalid("after object key");
      ++pos_;
      // The value goes into the node that already holds the name; a string value fills `text` and
      // leaves `key` alone.
      if (!Value(member, depth)) return false;
      SkipSpace();
      if (AtEnd()) return End();
      if (Peek() == '}') {
        ++pos_;
        return true;
      }
      if (Peek() != ',') return Invalid("after object key:value pair");
      ++pos_;
      SkipSpace();
      if (AtEnd()) return End();
    }
  }

  bool Array(Node& node, int depth) {
    if (depth > kMaxDepth) return Invalid("exceeded max depth");
    node.kind = Node::Kind::kArray;
    ++pos_;
    SkipSpace();
    if (AtEnd()) return End();
    if (Peek() == ']') {
      ++pos_;
      return true;
    }
    while (true) {
      // Value skips leading space itself. In [1,] it meets the ']' and reports it as a bad start
      // of a value.
      if (!Value(node.children.emplace_back(), depth)) return false;
      SkipSpace();
      if (AtEnd()) return End();
      if (Peek() == ']') {
        ++pos_;
        return true;
      }
      if (Peek() != ',') return Invalid("after array element");
      ++pos_;
    }
  }

  bool Literal(Node& node, std::string_view word) {
    // Stops at the first mismatch: "nulx" blames 'x' and expects 'l'. What follows the word is
    // left to the caller, so "truex" as a whole text fails after the top-level value.
    for (std::size_t i = 0; i < word.size(); ++i, ++pos_) {
      if (AtEnd()) return End();
      if (Peek() != word[i]) {
        return Invalid("in literal " + std::string(word) + " (expecting " +
                       QuoteChar(static_cast<unsigned char>(word[i])) + ")");
      }
    }
    if (word == "null") {
      node.kind = Node::Kind::kNull;
    } else {
      node.kind = Node::Kind::kBool;
      node.flag = word == "true";
    }
    return true;
  }

  // Accepts zero digits too, so callers that need at least one check the first themselves.
  bool Digits() {
    while (!AtEnd() && IsDigit(Peek())) ++pos_;
    return true;
  }

  bool Number(Node& node) {
    std::size_t start = pos_;
    if (Peek() == '-') {
      ++pos_;
      if (AtEnd()) return End();
      if (!IsDigit(Peek())) return Invalid("in numeric literal");
    }
    // A leading zero ends the integer part. In "012" the number is "0", and the enclosing reader
    // then rejects the '1'.
    if (Peek() == '0') {
      ++pos_;
    } else {
      Digits();
    }
    if (!AtEnd() && Peek() == '.') {
      ++pos_;
      if (AtEnd()) return End();
      if (!IsDigit(Peek())) return Invalid("after decimal point in numeric literal");
      Digits();
    }
    if (!AtEnd() && (Peek() == 'e' || Peek() == 'E')) {
      ++pos_;
      if (!AtEnd() && (Peek() == '+' || Peek() == '-')) ++pos_;
      if (AtEnd()) return End();
      if (!IsDigit(Peek())) return Invalid("in exponent of numeric literal");
      Digits();
    }
    node.kind = Node::Kind::kNumber;
    // The literal is kept as written, with no conversion or range check, so "1e999" passes here.
    node.text.assign(text_.substr(start, pos_ - start));
    return true;
  }

  // Reads four hex digits after "\u" into `code`.
  bool Hex4(char32_t& code) {
    code = 0;
    for (int i = 0; i < 4; ++i, ++pos_) {
      if (AtEnd()) return End();
      int v = HexValue(Peek());
      if (v < 0) return Invalid("in \\u hexadecimal character escape");
      // Each digit shifts the earlier ones up four bits: "20AC" goes 0x2, 0x20, 0x20A, 0x20AC.
      code = code << 4 | static_cast<char32_t>(v);
    }
    return true;
  }

  // A string literal starting at the opening quote, unescaped into `out`.
  // Lone UTF-16 surrogates and invalid UTF-8 become U+FFFD.
  bool String(std::string& out) {
    ++pos_;
    while (true) {
      if (AtEnd()) return End();
      unsigned char c = static_cast<unsigned char>(Peek());
      if (c == '"') {
        ++pos_;
        return true;
      }
      // Raw control characters, line breaks included, must be escaped inside a string; 0x7F is let
      // through.
      if (c < 0x20) return Invalid("in string literal");
      if (c == '\\') {
        ++pos_;
        if (!Escape(out)) return false;
        continue;
      }
      if (c < 0x80) {
        out += static_cast<char>(c);
        ++pos_;
        continue;
      }
      auto [rune, size] = DecodeRune(text_.substr(pos_));
      if (rune == kReplacement && size == 1) {
        AppendUtf8(kReplacement, out);
      } else {
        out.append(text_.substr(pos_, size));
      }
      // An invalid byte advances by one, so decoding resumes at the next byte: E2 82 followed by
      // 'x' yields two U+FFFD and then 'x'.
      pos_ += size;
    }
  }

  bool Escape(std::string& out) {
    if (AtEnd()) return End();
    char c = Peek();
    switch (c) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        ++pos_;
        char32_t code = 0;
        if (!Hex4(code)) return false;
        if (code >= 0xD800 && code <= 0xDBFF) {
          // A high surrogate pairs with an immediately following low one.
          std::size_t save = pos_;
          if (text_.substr(pos_, 2) == "\\u") {
            pos_ += 2;
            char32_t low = 0;
            if (!Hex4(low)) return false;
            if (low >= 0xDC00 && low <= 0xDFFF) {
              AppendUtf8(0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00), out);
              return true;
            }
            pos_ = save;
          }
          AppendUtf8(kReplacement, out);
          return true;
        }
        AppendUtf8(code >= 0xDC00 && code <= 0xDFFF ? kReplacement : code, out);
        return true;
      }
      default:
        return Invalid("in string escape code");
    }
    ++pos_;
    return true;
  }

  // A view, not a copy: the text must outlive the parser.
  std::string_view text_;
  ParseMode mode_;
  std::size_t pos_ = 0;
  std::string error_;
};

}  // namespace

std::string Parse(std::string_view text, Node& out, ParseMode mode) {
  // Parsing fills a local node, so `out` keeps its old content when an error is returned.
  Node node;
  std::string error = Parser(text, mode).Run(node);
  if (error.empty()) out = std::move(node);
  return error;
}

void AppendQuoted(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    auto [rune, size] = DecodeRune(text.substr(i));
    // A genuine U+FFFD has size 3 and is copied through unchanged; only invalid bytes are written
    // as the escape.
    if (rune == kReplacement && size == 1) {
      out += "\\ufffd";
    } else if (rune == 0x2028 || rune == 0x2029) {
      // Valid JSON, but they end a line in older JavaScript.
      out += rune == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(text.substr(i, size));
    }
    i += size;
  }
  out += '"';
}

}  // namespace json_detail
}  // namespace common
