/*
 * Checks how a finished request is classified for the metrics from its two ad flags, its markup
 * and its ad type. With neither flag set, or with no markup, it counts as a passback. Otherwise
 * the flag picks direct or RTB, and the type Prebid turns the external case into a Prebid page.
 */
#include <gtest/gtest.h>

#include "addelivery/tag_flow.h"

namespace {

using addelivery::DeliveryKindOf;
using addelivery::structure::ToviraOutput;
using metrics::DeliveryKind;

TEST(DeliveryKindOf, NamesWhatAnsweredTheRequest) {
  const struct {
    bool internal_ad;
    bool external_ad;
    const char* html;
    const char* delivery_ad_type;
    DeliveryKind kind;
  } cases[] = {
      {false, false, "", "", DeliveryKind::kPassback},
      {true, false, "<div>ad</div>", "Direct", DeliveryKind::kDirect},
      {true, false, "<video/>", "", DeliveryKind::kDirect},  // direct video leaves the type unset
      {false, true, "<div>bid</div>", "RTB", DeliveryKind::kRtb},
      {false, true, "<video/>", "", DeliveryKind::kRtb},
      {false, true, "<script>pbjs</script>", "Prebid", DeliveryKind::kPrebidPage},
      // An auction without a winner may leave cookie-sync pixels only: no ad.
      {false, true, "", "RTB", DeliveryKind::kPassback},
      {false, false, "<img src='sync'>", "", DeliveryKind::kPassback},
  };
  for (const auto& c : cases) {
    // A fresh context for each row keeps flags and types from carrying over.
    ToviraOutput ctx;
    ctx.Internal_ad = c.internal_ad;
    ctx.External_ad = c.external_ad;
    ctx.Html = c.html;
    ctx.DeliveryAdType = c.delivery_ad_type;
    EXPECT_EQ(DeliveryKindOf(ctx), c.kind) << c.html << " " << c.delivery_ad_type;
  }
}

}  // namespace
