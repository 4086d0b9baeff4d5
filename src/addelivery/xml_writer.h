#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

// A small writer for the XML documents the server answers with (VAST).
//
// Element and attribute names are compile-time constants checked by the
// compiler; every value goes through the writer, which escapes it for its
// place (attribute, text, CDATA). So a value from a request cannot end a
// section, add an element or break the document, and no caller has to
// remember an escape.
//
// Values are made fit for XML 1.0 first: bytes that are not well-formed
// UTF-8 and characters XML does not allow (control characters other than
// tab, line feed and carriage return; U+FFFE, U+FFFF) are each replaced by
// U+FFFD. Everything else is kept as it is.
namespace addelivery {

// An XML element or attribute name, fixed at compile time.
class XmlName {
 public:
  // Not a valid name: the "throw" makes the call fail to compile.
  consteval XmlName(const char* name) : name_(name) {  // NOLINT: implicit from literals by design
    if (!IsValid(name_)) throw "not an XML name";
  }
  std::string_view view() const { return name_; }

 private:
  static consteval bool IsNameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  }
  static consteval bool IsValid(std::string_view name) {
    if (name.empty() || !IsNameStart(name.front())) return false;
    for (const char c : name) {
      if (!IsNameStart(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.') return false;
    }
    return true;
  }

  std::string_view name_;
};

struct XmlAttribute {
  XmlName name;
  std::string_view value;
};

using XmlAttributes = std::initializer_list<XmlAttribute>;

class XmlWriter {
 public:
  // Starts the document with the declaration <?xml version="1.0" encoding="UTF-8"?>.
  XmlWriter();

  // <name attributes> children written by body() </name>
  template <typename Body>
  void Element(XmlName name, XmlAttributes attributes, Body&& body) {
    OpenTag(name, attributes);
    const std::size_t empty_size = out_.size();
    ++depth_;
    std::forward<Body>(body)();
    --depth_;
    CloseTag(name, out_.size() == empty_size ? Layout::kInline : Layout::kOwnLine);
  }

  // <name attributes><![CDATA[text]]></name>
  void CdataElement(XmlName name, std::string_view text, XmlAttributes attributes = {});

  // <name attributes>escaped text</name>
  void TextElement(XmlName name, std::string_view text, XmlAttributes attributes = {});

  // The finished document.
  std::string Take() &&;

 private:
  enum class Layout { kInline, kOwnLine };

  void OpenTag(XmlName name, XmlAttributes attributes);
  void CloseTag(XmlName name, Layout layout);

  std::string out_;
  int depth_ = 0;
};

// `text` with each malformed UTF-8 byte and each character XML 1.0 does not
// allow replaced by U+FFFD.
std::string ToXmlChars(std::string_view text);

}  // namespace addelivery
