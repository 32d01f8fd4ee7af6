#include "server/tls.h"

#include <iostream>

namespace norvane {

void Tls::reload() {
    try {
        context.reset(new TlsContext(context->getEnd(), files));
    } catch (const std::exception& failure) {
        std::cerr << "tokenserver: the certificates of before stay in use: " << failure.what()
                  << std::endl;
    }
}

} // namespace norvane
