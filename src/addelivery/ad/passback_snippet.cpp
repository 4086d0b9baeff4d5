/*
 * Turns a publisher's passback settings into one HTML string, with the kind string choosing the
 * shape. The banner and video builders share the CDATA stripping for "tag" and the linked image
 * for "link"; the video builder also cleans up text for "img", "iframe" and "js". An unknown or
 * empty kind yields an empty string.
 */
#include "addelivery/ad/passback_snippet.h"

#include <cstdint>

#include "common/text.h"

namespace addelivery::ad {
namespace {

constexpr std::string_view kCdataOpen = "<!--//<![CDATA[";
constexpr std::string_view kCdataClose = "//]]>-->";

// One left-to-right pass: "    " becomes "  ".
std::string CollapseSpacePairs(std::string text) { return common::ReplaceAll(std::move(text), "  ", " "); }

std::string WithoutCdata(std::string text) {
  return common::ReplaceAll(common::ReplaceAll(std::move(text), kCdataOpen, ""), kCdataClose, "");
}

std::string LinkSnippet(std::string_view destination, std::string_view image, std::int64_t width,
                        std::int64_t height) {
  std::string out = "<a href='";
  out += destination;
  out += "' target='_blank'><img src='";
  out += image;
  out += "' width='" + std::to_string(width) + "' height='" + std::to_string(height) +
         "' alt='' title='' border='0' /></a>";
  return out;
}

}  // namespace

std::string BannerPassbackSnippet(const structure::Passback& passback,
                                  const structure::Tagsettings& settings) {
  // passback.URL holds whole markup for "tag" but only the image address for "link", where
  // DestinationUrl is the click target.
  if (passback.LinkOrTag == "tag") return "<div>" + WithoutCdata(passback.URL) + "</div>";
  if (passback.LinkOrTag == "link")
    return LinkSnippet(passback.DestinationUrl, passback.URL, settings.Width, settings.Height);
  return {};
}

std::string VideoPassbackSnippet(std::string_view link_or_tag, std::string text,
                                 std::string_view destination) {
  if (link_or_tag == "tag") return "<div>" + WithoutCdata(std::move(text)) + "</div>";
  if (link_or_tag == "link") return LinkSnippet(destination, text, 300, 250);
  if (link_or_tag == "img") {
    text = CollapseSpacePairs(common::ReplaceAll(std::move(text), "\n", ""));
    return "<img src='" + text + "' width='300' height='250' alt='' style='width: 0px; height: 0px;' />";
  }
  if (link_or_tag == "iframe") {
    text = CollapseSpacePairs(common::ReplaceAll(common::ReplaceAll(std::move(text), "\n", ""), "\\", ""));
    return "<div>" + text + "</div>";
  }
  if (link_or_tag == "js") {
    text = WithoutCdata(std::move(text));
    text = common::ReplaceAll(std::move(text), "</script>", "<\\/script>");
    text = CollapseSpacePairs(std::move(text));
    // A closing script tag written as two joined string halves is first made whole with a
    // backslash; the backslash removal below then leaves the plain closing tag.
    text = common::ReplaceAll(std::move(text), "</scr\"+\"ipt>", "<\\/script>");
    text = common::ReplaceAll(std::move(text), "\n", "");
    text = common::ReplaceAll(std::move(text), "\\", "");
    // Dropping newlines and backslashes can bring spaces together: space, newline, space becomes
    // two spaces, and this second pass makes them one.
    text = CollapseSpacePairs(std::move(text));
    return "<div>" + text + "</div>";
  }
  return {};
}

}  // namespace addelivery::ad
