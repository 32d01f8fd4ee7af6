#pragma once

#include <boost/thread/thread.hpp>

namespace norvane {

/// Waits up to 10 seconds for the condition.
template <typename Condition>
bool becomes(Condition condition) {
    for (int tries = 0; tries < 10000 && !condition(); ++tries)
        boost::this_thread::sleep(boost::posix_time::milliseconds(1));
    return condition();
}

} // namespace norvane
