/*
 * Checks generated XML with expat and reads back the text of pugixml nodes for the tests.
 */
#include "xml_check.h"

#include <expat.h>

namespace addelivery::testing {

std::string XmlError(const std::string& document) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  std::string error;
  // The final argument 1 marks the end of input, so expat also rejects a document whose elements
  // are left open.
  if (XML_Parse(parser, document.data(), static_cast<int>(document.size()), 1) != XML_STATUS_OK) {
    error = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
            std::to_string(XML_GetCurrentLineNumber(parser));
  }
  XML_ParserFree(parser);
  return error;
}

std::string Text(pugi::xml_node node) {
  std::string text;
  for (const pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_pcdata && child.type() != pugi::node_cdata) return {};
    text += child.value();
  }
  return text;
}

}  // namespace addelivery::testing
