#include <dlfcn.h>
#include <netdb.h>
#include <string_view>

/// The system's, which also knows a name with three addresses.
int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** found) {
    static const auto system =
        reinterpret_cast<decltype(&getaddrinfo)>(dlsym(RTLD_NEXT, "getaddrinfo"));
    if (node == nullptr || std::string_view(node) != "three.test")
        return system(node, service, hints, found);
    for (const char* address : {"127.0.0.3", "127.0.0.2", "127.0.0.1"}) {
        const int error = system(address, service, hints, found);
        if (error != 0)
            return error;
        found = &(*found)->ai_next;
    }
    return 0;
}
