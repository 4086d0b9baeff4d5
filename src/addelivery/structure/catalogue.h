#pragma once

// Every catalogue record, the template settings and the key layout. The key
// layout and the publisher records are shared with impression accounting
// and live below both in `catalogue`; delivery names them as its own.

#include "addelivery/structure/catalogue_adsource.h"  // IWYU pragma: export
#include "addelivery/structure/catalogue_adunit.h"    // IWYU pragma: export
#include "addelivery/structure/catalogue_tag.h"       // IWYU pragma: export
#include "addelivery/structure/template_settings.h"   // IWYU pragma: export
#include "catalogue/keys.h"                           // IWYU pragma: export
#include "catalogue/publisher.h"                      // IWYU pragma: export

namespace addelivery::structure {
using namespace ::catalogue;
}  // namespace addelivery::structure
