#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace norvane {

/// Lets this process open no further descriptor until destroyed.
class NoDescriptors {
public:
    NoDescriptors() {
        getrlimit(RLIMIT_NOFILE, &before);
        rlimit none = before;
        none.rlim_cur = static_cast<rlim_t>(fcntl(0, F_DUPFD, 0));
        close(static_cast<int>(none.rlim_cur));
        setrlimit(RLIMIT_NOFILE, &none);
    }
    ~NoDescriptors() { setrlimit(RLIMIT_NOFILE, &before); }

private:
    rlimit before{};
};

} // namespace norvane
