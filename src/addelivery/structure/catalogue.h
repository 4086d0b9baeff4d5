#pragma once

// Every catalogue record, the template settings and the key layout.

#include "addelivery/structure/catalogue_adsource.h"   // IWYU pragma: export
#include "addelivery/structure/catalogue_adunit.h"     // IWYU pragma: export
#include "addelivery/structure/catalogue_keys.h"       // IWYU pragma: export
#include "addelivery/structure/catalogue_publisher.h"  // IWYU pragma: export
#include "addelivery/structure/catalogue_tag.h"        // IWYU pragma: export
#include "addelivery/structure/template_settings.h"    // IWYU pragma: export
