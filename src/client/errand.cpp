#include "client/errand.h"

#include <dlfcn.h>

namespace norvane {

void keepThisCode() {
    static const char here = 0;
    Dl_info found{};
    // Fails where this is the program itself, which stays anyway.
    if (dladdr(&here, &found) != 0 && found.dli_fname != nullptr)
        (void)dlopen(found.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

} // namespace norvane
