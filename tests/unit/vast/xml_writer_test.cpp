/*
 * Checks that XmlWriter and ToXmlChars give XML that a parser reads back as the text that went in,
 * apart from characters XML forbids. Values are written as an attribute, a CDATA section and plain
 * text, checked by expat, then parsed by pugixml and compared; a last test pins the exact layout.
 */
#include "addelivery/xml_writer.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "xml_check.h"

namespace addelivery {
namespace {

using testing::Text;

constexpr char kFffd[] = "\xEF\xBF\xBD";

TEST(ToXmlChars, KeepsXmlCharactersAndReplacesTheRest) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Broken UTF-8 costs one U+FFFD per byte, so the 3-byte surrogate gives three and the 4-byte
  // form above U+10FFFF gives four. U+FFFE is well encoded but not allowed in XML, so its three
  // bytes give only one.
  const Case cases[] = {
      {"plain ascii <&>", "plain ascii <&>"},
      {"\t\n\r", "\t\n\r"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e", "\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e"},  // 2, 3, 4 bytes
      {std::string("a\0b", 3), std::string("a") + kFffd + "b"},
      {"\x01\x1f\x7f", std::string(kFffd) + kFffd + "\x7f"},  // DEL is allowed in XML 1.0
      {"\xff", kFffd},
      {"\xc0\xaf", std::string(kFffd) + kFffd},                                 // overlong "/"
      {"\xed\xa0\x80", std::string(kFffd) + kFffd + kFffd},                     // a surrogate
      {"\xe2\x82", std::string(kFffd) + kFffd},                                 // cut short
      {"\xf4\x90\x80\x80x", std::string(kFffd) + kFffd + kFffd + kFffd + "x"},  // above U+10FFFF
      {"\xef\xbf\xbe\xef\xbf\xbf", std::string(kFffd) + kFffd},                 // U+FFFE, U+FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(ToXmlChars(c.in), c.out) << c.in;
}

TEST(XmlWriter, ValuesReadBackExactlyThroughAParser) {
  const std::string hostile[] = {
      "]]>", "a]]>b]]>c", "]]]>>", "<x a=\"1\">&amp;</x>", "' \" & < >", "tab\tline\nfeed", "",
  };
  for (const std::string& value : hostile) {
    XmlWriter xml;
    xml.Element("root", {{"attr", value}}, [&] {
      xml.CdataElement("data", value);
      xml.TextElement("text", value);
    });
    const std::string doc = std::move(xml).Take();
    EXPECT_EQ(testing::XmlError(doc), "") << doc;
    pugi::xml_document parsed;
    ASSERT_TRUE(parsed.load_string(doc.c_str())) << doc;
    const pugi::xml_node root = parsed.child("root");
    // The tab and newline survive only if the writer escapes them: a parser turns raw ones in an
    // attribute into spaces.
    EXPECT_EQ(root.attribute("attr").value(), value) << doc;
    EXPECT_EQ(Text(root.child("data")), value) << doc;
    EXPECT_EQ(Text(root.child("text")), value) << doc;
    // The indentation between the elements isn't counted, because pugixml drops whitespace-only
    // text by default.
    EXPECT_EQ(std::distance(root.begin(), root.end()), 2) << doc;
  }
}

TEST(XmlWriter, WritesDeclarationAndNesting) {
  XmlWriter xml;
  xml.Element("a", {{"x", "1"}, {"y", "2"}}, [&] {
    xml.Element("b", {}, [] {});
    xml.TextElement("c", "t");
  });
  EXPECT_EQ(std::move(xml).Take(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<a x=\"1\" y=\"2\">\n"
            "  <b></b>\n"
            "  <c>t</c>\n"
            "</a>\n");
}

}  // namespace
}  // namespace addelivery
