#pragma once

#include <pugixml.hpp>
#include <string>

namespace addelivery::testing {

// Empty when `document` is well-formed XML 1.0 for expat, a strict
// parser (characters, UTF-8, nesting); otherwise expat's complaint.
std::string XmlError(const std::string& document);

// The text of `node`: its character data and CDATA sections joined, as an
// application reads them (a value with "]]>" spans two sections). Empty
// when the node has element children, so that a value that broke out into
// markup cannot pass for text.
std::string Text(pugi::xml_node node);

}  // namespace addelivery::testing
