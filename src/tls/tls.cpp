#include "tls/tls.h"

#include <iostream>
#include <stdexcept>
#include <sys/stat.h>
#include <utility>

namespace norvane {

namespace {

void tellIfReadable(const std::string& key) {
    struct stat file {};
    if (stat(key.c_str(), &file) == 0 && (file.st_mode & S_IROTH) != 0)
        std::cerr << "tokenserver: everybody on this machine may read the key [" << key << "]"
                  << std::endl;
}

} // namespace

Tls::Tls(TlsContext::End end, TlsFiles files)
    : files(std::move(files)), context(new TlsContext(end, this->files)) {
    if (end == TlsContext::End::server)
        tellIfReadable(this->files.key);
}

void Tls::reload() {
    try {
        boost::scoped_ptr<const TlsContext> next(new TlsContext(context->getEnd(), files));
        const std::string trouble = describe(*next);
        // Where neither is good it may be the clock that is not.
        if (!trouble.empty() && getTrouble().empty())
            throw std::runtime_error(trouble);
        context.swap(next);
        if (context->getEnd() == TlsContext::End::server)
            tellIfReadable(files.key);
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
