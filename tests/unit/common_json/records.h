#pragma once

// Small records shaped like the catalogue's and the bid exchange's, used by
// the binding tests.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json_binding.h"

namespace jsontest {

struct Capping {
  std::int64_t Count = 0;
  std::string Intervel;
};
TV_JSON_RECORD(Capping, TV_FIELD(Count, "count"), TV_FIELD(Intervel, "interval"));

struct DayWithHours {
  std::int64_t Day = 0;
  bool AllDay = false;
  common::List<std::string> Excludes;
};
TV_JSON_RECORD(DayWithHours, TV_FIELD(Day, "day"), TV_FIELD(AllDay, "allDay"),
               TV_FIELD(Excludes, "excludes"));

struct Sample {
  std::string Name;
  std::string NameUpper;  // its key differs from Name's only in case
  std::int64_t Count = 0;
  std::int32_t Small = 0;
  std::uint8_t Tiny = 0;
  double Price = 0;
  bool Enabled = false;
  Capping Cap;
  common::List<DayWithHours> Days;
  std::vector<std::int64_t> Os;
  std::map<std::string, std::string> Labels;
  common::JsonValue Any;
  std::optional<Capping> Extra;
  std::string Internal;  // hash only
};
TV_JSON_RECORD(Sample, TV_FIELD(Name, "name"), TV_FIELD(NameUpper, "Name"), TV_FIELD(Count, "count"),
               TV_FIELD(Small, "small"), TV_FIELD(Tiny, "tiny"), TV_FIELD(Price, "price"),
               TV_FIELD(Enabled, "enabled"), TV_FIELD(Cap, "capping"), TV_FIELD(Days, "days"),
               TV_FIELD(Os, "os"), TV_FIELD(Labels, "labels"), TV_FIELD(Any, "any"), TV_FIELD(Extra, "extra"),
               TV_FIELD(Internal, "internal", common::kNotJson));

// Bid-response shaped: omit-when-empty members and lists that must tell
// absent from empty.
struct Ext {
  common::List<std::string> Syncurls;
  std::int64_t Btype = 0;
};
TV_JSON_RECORD(Ext, TV_FIELD(Syncurls, "syncurls"), TV_FIELD(Btype, "btype", common::kOmitEmpty));

struct Bid {
  std::string ID;
  double Price = 0;
  std::string Adm;
  common::List<std::string> Adomain;
  std::int64_t H = 0;
  bool Secure = false;
  std::optional<Capping> Cap;
  common::JsonValue Meta;
  jsontest::Ext Ext;  // qualified: a member named like its type
};
TV_JSON_RECORD(Bid, TV_FIELD(ID, "id", common::kOmitEmpty), TV_FIELD(Price, "price", common::kOmitEmpty),
               TV_FIELD(Adm, "adm", common::kOmitEmpty), TV_FIELD(Adomain, "adomain", common::kOmitEmpty),
               TV_FIELD(H, "h", common::kOmitEmpty), TV_FIELD(Secure, "secure", common::kOmitEmpty),
               TV_FIELD(Cap, "cap", common::kOmitEmpty), TV_FIELD(Meta, "meta", common::kOmitEmpty),
               TV_FIELD(Ext, "ext", common::kOmitEmpty));

// Hash-backed: members named unlike their JSON keys.
struct Publisher {
  std::string Publisher_Id;
  std::string Publisher_Name;
  std::string Status;
  std::int64_t Height = 0;
  jsontest::Capping Capping;
  std::vector<std::string> Tags;
};
TV_JSON_RECORD(Publisher, TV_FIELD(Publisher_Id, "publisher_id"), TV_FIELD(Publisher_Name, "name"),
               TV_FIELD(Status, "status"), TV_FIELD(Height, "height"), TV_FIELD(Capping, "capping"),
               TV_FIELD(Tags, "tags"));

// Template settings name some members like their record (a skip flag inside
// the skip settings).
struct Skip {
  bool Skip = false;
  std::string SkipText;
  std::int64_t SkipTime = 0;
};
TV_JSON_RECORD(Skip, TV_FIELD(Skip, "skip"), TV_FIELD(SkipText, "skip_text"),
               TV_FIELD(SkipTime, "skip_time"));

struct Player {
  std::int64_t MinWidth = 0;  // its key says height
  jsontest::Skip Skip;
};
TV_JSON_RECORD(Player, TV_FIELD(MinWidth, "minHeight"), TV_FIELD(Skip, "skip"));

// A record that extends a shared one lists the shared fields as its own.
struct Shared {
  std::string Token;
  std::int64_t Count = 0;
};
struct Extended : Shared {
  bool Flag = false;
};
TV_JSON_RECORD(Extended, TV_FIELD(Token, "token"), TV_FIELD(Count, "count"), TV_FIELD(Flag, "flag"));

}  // namespace jsontest
