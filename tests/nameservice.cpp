#include "nameservice.h"

#include <dlfcn.h>
#include <netdb.h>
#include <string_view>
#include <unistd.h>

namespace norvane {

std::atomic<NameService::Mood> NameService::mood{answers};
std::atomic<int> NameService::nbAsked{0};

} // namespace norvane

int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** found) {
    using norvane::NameService;
    static const auto system =
        reinterpret_cast<decltype(&getaddrinfo)>(dlsym(RTLD_NEXT, "getaddrinfo"));
    ++NameService::nbAsked;
    while (NameService::mood == NameService::hangs)
        usleep(1000);
    if (NameService::mood != NameService::answers)
        return NameService::mood == NameService::fails ? EAI_AGAIN : EAI_NONAME;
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
