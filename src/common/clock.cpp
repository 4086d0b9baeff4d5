#include "common/clock.h"

namespace common {

const Clock& DefaultClock() {
  static const SystemClock clock;
  return clock;
}

}  // namespace common
