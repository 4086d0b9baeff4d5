#include "addelivery/xml_writer.h"

#include <cstdint>

namespace addelivery {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view kIndent = "  ";

// Length of the well-formed UTF-8 sequence at the start of `text` and its
// code point; 0 when the first byte does not start one.
std::size_t DecodeUtf8(std::string_view text, char32_t* code_point) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    *code_point = lead;
    return 1;
  }
  std::size_t length;
  char32_t value;
  char32_t minimum;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;  // continuation byte, overlong lead (C0, C1) or beyond U+10FFFF
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *code_point = value;
  return length;
}

bool IsXmlChar(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

enum class Place { kAttribute, kText };

void AppendEscaped(std::string& out, std::string_view text, Place place) {
  for (const char c : ToXmlChars(text)) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      // A carriage return would be read back as a line feed; in an attribute
      // every line break or tab would be read back as a space.
      case '\r':
        out += "&#13;";
        break;
      case '"':
        out += place == Place::kAttribute ? "&quot;" : "\"";
        break;
      case '\'':
        out += place == Place::kAttribute ? "&apos;" : "'";
        break;
      case '\n':
        out += place == Place::kAttribute ? "&#10;" : "\n";
        break;
      case '\t':
        out += place == Place::kAttribute ? "&#9;" : "\t";
        break;
      default:
        out += c;
    }
  }
}

// Each "]]>" is split between two sections: "]]" ends the first, ">" starts
// the second.
void AppendCdata(std::string& out, std::string_view text) {
  const std::string clean = ToXmlChars(text);
  std::string_view rest = clean;
  out += "<![CDATA[";
  for (std::size_t end; (end = rest.find("]]>")) != std::string_view::npos; rest.remove_prefix(end + 2)) {
    out += rest.substr(0, end + 2);
    out += "]]><![CDATA[";
  }
  out += rest;
  out += "]]>";
}

}  // namespace

std::string ToXmlChars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t c = 0;
    const std::size_t length = DecodeUtf8(text, &c);
    if (length == 0) {
      out += kReplacement;
      text.remove_prefix(1);
      continue;
    }
    if (IsXmlChar(c)) {
      out += text.substr(0, length);
    } else {
      out += kReplacement;
    }
    text.remove_prefix(length);
  }
  return out;
}

XmlWriter::XmlWriter() { out_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"; }

void XmlWriter::OpenTag(XmlName name, XmlAttributes attributes) {
  out_ += '\n';
  for (int i = 0; i < depth_; ++i) out_ += kIndent;
  out_ += '<';
  out_ += name.view();
  for (const XmlAttribute& attribute : attributes) {
    out_ += ' ';
    out_ += attribute.name.view();
    out_ += "=\"";
    AppendEscaped(out_, attribute.value, Place::kAttribute);
    out_ += '"';
  }
  out_ += '>';
}

void XmlWriter::CloseTag(XmlName name, Layout layout) {
  if (layout == Layout::kOwnLine) {
    out_ += '\n';
    for (int i = 0; i < depth_; ++i) out_ += kIndent;
  }
  out_ += "</";
  out_ += name.view();
  out_ += '>';
}

void XmlWriter::CdataElement(XmlName name, std::string_view text, XmlAttributes attributes) {
  OpenTag(name, attributes);
  AppendCdata(out_, text);
  CloseTag(name, Layout::kInline);
}

void XmlWriter::TextElement(XmlName name, std::string_view text, XmlAttributes attributes) {
  OpenTag(name, attributes);
  AppendEscaped(out_, text, Place::kText);
  CloseTag(name, Layout::kInline);
}

std::string XmlWriter::Take() && {
  out_ += '\n';
  return std::move(out_);
}

}  // namespace addelivery
