#include "tokenctl.h"

namespace norvane::tools {

Process tokenctl(unsigned short port, const Words& words) {
    Words command{TOKENCTL, "--server", "127.0.0.1", "--port", std::to_string(port)};
    command.insert(command.end(), words.begin(), words.end());
    return Process(command, {"NORVANE_CONFIG="});
}

Process run(unsigned short port, const std::string& script, Words options) {
    options.insert(options.begin(), "run");
    options.insert(options.end(), {"--", "sh", "-c", script});
    return tokenctl(port, options);
}

bool isStopped(pid_t id) {
    const std::string status = readFile("/proc/" + std::to_string(id) + "/stat");
    return status.find(") T ") != std::string::npos;
}

} // namespace norvane::tools
