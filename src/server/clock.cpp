#include "server/clock.h"

namespace norvane {

Time systemTime() { return boost::posix_time::microsec_clock::universal_time(); }

} // namespace norvane
