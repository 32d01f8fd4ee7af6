#pragma once

#include "tls/tlscontext.h"

#include <boost/core/noncopyable.hpp>
#include <boost/smart_ptr/scoped_ptr.hpp>
#include <string>
#include <utility>

namespace norvane {

/// What one end's connections are made with, which can be read anew while it is in use. On one
/// thread only.
class Tls : boost::noncopyable {
public:
    /// Throws what TlsContext throws. Of a server's end standard error says that everybody may
    /// read the key, where that is so, here and in reload().
    Tls(TlsContext::End end, TlsFiles files);

    /// For the next connection; to be asked for anew then.
    const TlsContext& getContext() const { return *context; }

    /// Reads the files anew, for connections that come from now on; tickets that were given out
    /// before hold no longer. If that cannot be, or if the certificate has expired or is not valid
    /// yet and the one in use is good, all stays as it is, and standard error says why.
    void reload();

    /// "the certificate [FILE] has expired", or whatever TlsContext::getTrouble() says; empty if
    /// nothing is wrong.
    std::string getTrouble() const { return describe(*context); }

private:
    std::string describe(const TlsContext& shown) const;

    const TlsFiles files;
    boost::scoped_ptr<const TlsContext> context;
};

} // namespace norvane
