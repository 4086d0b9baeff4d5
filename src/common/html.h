#pragma once

#include <string>
#include <string_view>

namespace common {

// Escapes text for HTML element content and quoted attribute values:
// & ' < > " become &amp; &#39; &lt; &gt; &#34;.
std::string HtmlEscape(std::string_view text);

}  // namespace common
