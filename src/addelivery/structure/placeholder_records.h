#pragma once

// The RTB bid response the delivery context carries by value (its winning
// RTB answer).
#include "addelivery/adrtb/rtb_response.h"
