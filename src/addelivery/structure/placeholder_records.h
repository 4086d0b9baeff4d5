#pragma once

// Stand-in for the RTB bid response that the delivery context carries by
// value (its winning RTB answer). It lets the context compile before the RTB
// records exist; when they land, this header is reduced to the include of
// their real header and the stand-in below is deleted, with no change to
// tovira_output.h.
namespace addelivery::adrtb {

struct RTBResponse {};

}  // namespace addelivery::adrtb
