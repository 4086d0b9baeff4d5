#pragma once

// Tags and their templates, as the management side stores them in the
// "Tag_" and "tag_temp_" hashes. Hash fields fill the text members whose
// name matches the field ignoring case (common::DecodeHash); the JSON keys
// below are used only when a record is written or read as JSON.

#include <string>
#include <string_view>

#include "common/json_binding.h"

namespace addelivery::structure {

// A tag as placed on publisher pages.
struct TagGeneration {
  std::string Publisher_id;
  std::string Banner_Adunit_id;
  std::string Tag_Type;  // must be non-empty; "2" plays the template's inline content
  std::string Name;
  std::string Status;  // "1" when active
  std::string Video_Adunit_id;
  std::string Tag_id;
  std::string Template_id;
  std::string Is_Deleted;  // empty when live
};
TV_JSON_RECORD(TagGeneration, TV_FIELD(Publisher_id, "publisher_id"),
               TV_FIELD(Banner_Adunit_id, "banner_adunit_id"), TV_FIELD(Tag_Type, "tag_type"),
               TV_FIELD(Name, "name"), TV_FIELD(Status, "status"),
               TV_FIELD(Video_Adunit_id, "video_adunit_id"), TV_FIELD(Tag_id, "tag_id"),
               TV_FIELD(Template_id, "template_id"), TV_FIELD(Is_Deleted, "is_deleted"));

// A tag template. `Settings` holds a JSON document: Tagsettings for banner
// templates, Outstream_Template or Instream_Template for video ones.
struct TempGeneration {
  std::string Template_id;
  std::string Publisher_id;
  std::string Template_type;  // "1" banner, "2" or "3" video
  std::string Name;
  std::string Status;
  std::string Settings;
  std::string Is_Deleted;
  // Filled from a hash field named Inline_Content (any case), although its
  // JSON key is "inline_contents": hashes are matched by member name.
  std::string Inline_Content;
};
TV_JSON_RECORD(TempGeneration, TV_FIELD(Template_id, "template_id"), TV_FIELD(Publisher_id, "publisher_id"),
               TV_FIELD(Template_type, "template_type"), TV_FIELD(Name, "name"), TV_FIELD(Status, "status"),
               TV_FIELD(Settings, "settings"), TV_FIELD(Is_Deleted, "is_deleted"),
               TV_FIELD(Inline_Content, "inline_contents"));

// What a template delivers, from its Template_type: "1" a banner, "2" and "3"
// a video player; anything else nothing.
enum class TemplateKind { kNone, kBanner, kVideo };
inline TemplateKind TemplateKindOf(std::string_view template_type) {
  if (template_type == "1") return TemplateKind::kBanner;
  if (template_type == "2" || template_type == "3") return TemplateKind::kVideo;
  return TemplateKind::kNone;
}

}  // namespace addelivery::structure
