#include "pool/idsource.h"

#include "base/tokenexception.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/random.h>
#include <system_error>

namespace norvane {

namespace {

TokenId drawFromSystem() {
    TokenId id = 0;
    do {
        if (getrandom(&id, sizeof id, GRND_NONBLOCK) != sizeof id)
            throw TokenException(__FILE__, __LINE__, __func__,
                                 "No random token id: " + std::generic_category().message(errno));
        id &= idLimit; // its 31 bits
    } while (id == idLimit);
    return id;
}

} // namespace

IdSource guessableIds() {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    return {[] { return static_cast<TokenId>(std::rand()) % idLimit; }, false};
}

IdSource randomIds() { return {drawFromSystem, true}; }

} // namespace norvane
