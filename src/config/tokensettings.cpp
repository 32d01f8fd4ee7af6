#include "config/tokensettings.h"

#include "base/protocol.h"
#include "base/tokenexception.h"

#include <algorithm>
#include <arpa/inet.h>
#include <charconv>
#include <iterator>

namespace norvane {

namespace {

const char* const portKey = "PORT";
const char* const tokenServerKey = "TOKEN_SERVER";
const char* const nbTokensKey = "NB_TOKENS";
const char* const strictKey = "STRICT";
const char* const leasesKey = "LEASES";
const char* const leasesFileKey = "LEASES_FILE";
const char* const listenKey = "LISTEN";

/// All keys of the server and of its clients.
const char* const knownKeys[] = {portKey,   tokenServerKey, nbTokensKey, strictKey,
                                 leasesKey, leasesFileKey,  listenKey};

} // namespace

TokenSettings::TokenSettings(const std::string& fileName) : ConfigFile(fileName) {}

int TokenSettings::getPort() const { return getInt(portKey, protocol::defaultPort); }

std::string TokenSettings::getTokenServer() const { return getString(tokenServerKey); }

unsigned short TokenSettings::getNbTokens() const { return getNumber(nbTokensKey, 0, __func__); }

bool TokenSettings::isStrict() const { return getChoice(strictKey, "yes", "no", __func__); }

bool TokenSettings::keepsLeases() const {
    const bool inFile = getChoice(leasesKey, "file", "memory", __func__);
    if (inFile)
        (void)getLeasesFile();
    return inFile;
}

std::string TokenSettings::getLeasesFile() const { return getString(leasesFileKey); }

std::string TokenSettings::getListen() const {
    if (!hasProperty(listenKey))
        return "";
    const std::string address = getString(listenKey);
    in_addr ignored{};
    if (inet_pton(AF_INET, address.c_str(), &ignored) != 1)
        refuse(listenKey, "it must be an IPv4 address.", __func__);
    return address;
}

void TokenSettings::checkAll() const {
    for (const auto& property : getProperties())
        if (std::find(std::begin(knownKeys), std::end(knownKeys), property.first) ==
            std::end(knownKeys))
            refuse(property.first, "there is no such key.", __func__);
    if (hasProperty(portKey))
        getNumber(portKey, 1, __func__);
}

bool TokenSettings::getChoice(const std::string& key, const std::string& yes, const std::string& no,
                              const char* function) const {
    if (!hasProperty(key))
        return false;
    const std::string value = getString(key);
    if (value != yes && value != no)
        refuse(key, "it must be " + yes + " or " + no + ".", function);
    return value == yes;
}

unsigned short TokenSettings::getNumber(const std::string& key, unsigned short least,
                                        const char* function) const {
    const std::string value = getString(key);
    const char* const end = value.data() + value.size();
    unsigned short number = 0;
    const auto [rest, error] = std::from_chars(value.data(), end, number);
    if (error != std::errc() || rest != end || number < least)
        refuse(key, "it must be a number from " + std::to_string(least) + " to 65535.", function);
    return number;
}

void TokenSettings::refuse(const std::string& key, const std::string& reason,
                           const char* function) const {
    throw TokenException(__FILE__, __LINE__, function,
                         "Property '" + key + "' in file [" + getFileName() + "] is '" +
                             getString(key) + "': " + reason);
}

} // namespace norvane
