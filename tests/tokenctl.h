#pragma once

#include "process.h"

#include <boost/thread/thread.hpp>
#include <string>
#include <vector>

namespace norvane::tools {

using Words = std::vector<std::string>;

/// tokenctl with a server on this machine.
Process tokenctl(unsigned short port, const Words& words);

/// Runs a shell script with a token.
Process run(unsigned short port, const std::string& script, Words options = {});

bool isStopped(pid_t id);

/// Waits up to 10 seconds.
template <typename Condition>
bool becomes(Condition condition) {
    for (int tries = 0; tries < 2000 && !condition(); ++tries)
        boost::this_thread::sleep(boost::posix_time::milliseconds(5));
    return condition();
}

} // namespace norvane::tools
