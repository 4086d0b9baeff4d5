#pragma once

// Publishers with their seller data, payment settings and currencies, and
// the currency rates of the "multicurrency" hash: read by delivery and by
// impression accounting alike.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "common/json_binding.h"
#include "common/number.h"

namespace catalogue {

// The seller data of a publisher ("Publisher_seller" + publisher id, with no
// separator before the id).
struct Publisher_Seller {
  std::string Publisher_seller_id;
  std::string Domain;
  std::string Publisher_id;
  std::string Seller_id;
  std::string Seller_name;
  std::string Seller_type;
};
TV_JSON_RECORD(Publisher_Seller, TV_FIELD(Publisher_seller_id, "publisher_seller_id"),
               TV_FIELD(Domain, "domain"), TV_FIELD(Publisher_id, "publisher_id"),
               TV_FIELD(Seller_id, "seller_id"), TV_FIELD(Seller_name, "seller_name"),
               TV_FIELD(Seller_type, "seller_type"));

// A publisher ("Publisher_" hash). Publisher_Name and Role_Type are filled
// from hash fields named like the members (a field "name" leaves
// Publisher_Name empty); their JSON keys are "name" and "roletype".
struct PublisherDetails {
  std::string Publisher_Id;
  std::string Publisher_Name;
  std::string Email;
  std::string Website;
  std::string Company;
  std::string Country_code;
  std::string Country_name;
  std::string Description;
  std::string Role_Type;
  std::string Status;
  std::string Level;
  std::string Owner_id;
  std::string Account_CUR;
  std::string Biding_CUR;
  std::string Is_Deleted;
  catalogue::Publisher_Seller Publisher_Seller;  // read from its own key
};
TV_JSON_RECORD(PublisherDetails, TV_FIELD(Publisher_Id, "publisher_id"), TV_FIELD(Publisher_Name, "name"),
               TV_FIELD(Email, "email"), TV_FIELD(Website, "website"), TV_FIELD(Company, "company"),
               TV_FIELD(Country_code, "country_code"), TV_FIELD(Country_name, "country_name"),
               TV_FIELD(Description, "description"), TV_FIELD(Role_Type, "roletype"),
               TV_FIELD(Status, "status"), TV_FIELD(Level, "level"), TV_FIELD(Owner_id, "owner_id"),
               TV_FIELD(Account_CUR, "account_cur"), TV_FIELD(Biding_CUR, "biding_cur"),
               TV_FIELD(Is_Deleted, "is_deleted"), TV_FIELD(Publisher_Seller, "Publisher_Seller"));

// A publisher's fees and revenue share, all decimal text. An empty
// Revenue_share or "0" means the publisher is not set up for delivery.
struct Payment_Settings {
  std::string Video_serving_fee;
  std::string Banner_serving_fee;
  std::string Video_req_fee;
  std::string Revenue_share;
};
TV_JSON_RECORD(Payment_Settings, TV_FIELD(Video_serving_fee, "video_serving_fee"),
               TV_FIELD(Banner_serving_fee, "banner_serving_fee"), TV_FIELD(Video_req_fee, "video_req_fee"),
               TV_FIELD(Revenue_share, "revenue_share"));

// A publisher's currencies and privacy policy ("Settings_" hash).
// Privacy_rule: "strict" or "signals" (how requests that do not say whether
// the GDPR applies are read; empty: the process's default); Coppa "1": the
// publisher's traffic is directed at children.
struct Publisher_Settings {
  std::string Account_currency;
  std::string Bidding_currency;
  std::string Privacy_rule;
  std::string Coppa;
};
TV_JSON_RECORD(Publisher_Settings, TV_FIELD(Account_currency, "account_currency"),
               TV_FIELD(Bidding_currency, "bidding_currency"), TV_FIELD(Privacy_rule, "privacy_rule"),
               TV_FIELD(Coppa, "coppa"));

// The one decoding of each publisher account hash ("Payment_Settings_" and
// "Settings_" + publisher id): fields named like the members, ignoring case.
Payment_Settings DecodePaymentSettings(const std::map<std::string, std::string>& hash);
Publisher_Settings DecodePublisherSettings(const std::map<std::string, std::string>& hash);

// The rates of one currency (a "multicurrency" field). Rates are decimal
// text that may hold thousands separators.
struct Currency_data {
  std::int64_t Result = 0;
  std::string Currency_unit;
  std::string Ttb;
  std::string Tts;
  std::string Deal_base_r;
  std::string Bkpr;
  std::string Yy_efee_r;
  std::string Ten_dd_efee_r;
  std::string Kftc_bkpr;
  std::string Kftc_deal_bas_r;
  std::string Currency_nm;
};
// A rate text of a currency record as a number: thousands separators
// ("1,250.00") removed; text that is not a number reads as 0.
inline double RateValue(std::string_view text) {
  std::string digits(text);
  std::erase(digits, ',');
  return common::ParseFloat(digits).value;
}

TV_JSON_RECORD(Currency_data, TV_FIELD(Result, "result"), TV_FIELD(Currency_unit, "cur_unit"),
               TV_FIELD(Ttb, "ttb"), TV_FIELD(Tts, "tts"), TV_FIELD(Deal_base_r, "deal_bas_r"),
               TV_FIELD(Bkpr, "bkpr"), TV_FIELD(Yy_efee_r, "yy_efee_r"),
               TV_FIELD(Ten_dd_efee_r, "ten_dd_efee_r"), TV_FIELD(Kftc_bkpr, "kftc_bkpr"),
               TV_FIELD(Kftc_deal_bas_r, "kftc_deal_bas_r"), TV_FIELD(Currency_nm, "cur_nm"));

}  // namespace catalogue
