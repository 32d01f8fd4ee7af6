#include "server/tls.h"

#include <iostream>
#include <stdexcept>

namespace norvane {

void Tls::reload() {
    try {
        boost::scoped_ptr<const TlsContext> next(new TlsContext(context->getEnd(), files));
        const std::string trouble = describe(*next);
        // Where neither is good it may be the clock that is not.
        if (!trouble.empty() && getTrouble().empty())
            throw std::runtime_error(trouble);
        context.swap(next);
    } catch (const std::exception& failure) {
        std::cerr << "tokenserver: the certificates of before stay in use: " << failure.what()
                  << std::endl;
    }
}

std::string Tls::describe(const TlsContext& shown) const {
    const std::string trouble = shown.getTrouble();
    return trouble.empty() ? "" : "the certificate [" + files.certificate + "] " + trouble;
}

} // namespace norvane
