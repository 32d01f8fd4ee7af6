#include "client/tokenguard.h"

#include "base/tokenexception.h"

namespace norvane {

TokenGuard::TokenGuard(HostTokenClient& holder, BootClock::duration limit) : client(holder) {
    client.checkProcess();
    const TokenGuard* other = nullptr;
    if (!client.guard.compare_exchange_strong(other, this))
        throw TokenException(__FILE__, __LINE__, __func__,
                             "Another guard holds the client's token.");
    try {
        client.waitForToken(limit);
    } catch (...) {
        client.guard = nullptr;
        throw;
    }
}

TokenGuard::~TokenGuard() {
    const TokenGuard* holder = client.guard;
    if (holder != nullptr && holder != this)
        return; // the token of this one has been given back before
    try {
        client.releaseToken();
    } catch (...) {
        // A destructor has nobody to tell, and the work is done: nothing depends on the token.
        client.abandonToken();
    }
    client.guard.compare_exchange_strong(holder, nullptr);
}

} // namespace norvane
