#pragma once

// The publisher's own passback as markup, from a template's passback
// settings. Shared by the tag flows' fallback and the Prebid pages.

#include <string>
#include <string_view>

#include "addelivery/structure/template_settings.h"

namespace addelivery::ad {

// A banner template's passback: "tag" markup (CDATA markers removed) or a
// "link" image of the template's size; nothing for any other kind.
std::string BannerPassbackSnippet(const structure::Passback& passback,
                                  const structure::Tagsettings& settings);

// A video template's passback by its kind ("tag", "link", "img", "iframe",
// "js"), 300 by 250; nothing for any other kind.
std::string VideoPassbackSnippet(std::string_view link_or_tag, std::string text,
                                 std::string_view destination);

}  // namespace addelivery::ad
