#include "config/tokensettings.h"

#include "base/defaultport.h"
#include "base/tokenexception.h"

#include <algorithm>
#include <arpa/inet.h>
#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/split.hpp>
#include <charconv>
#include <iterator>
#include <locale>

namespace norvane {

namespace {

const char* const portKey = "PORT";
const char* const tokenServerKey = "TOKEN_SERVER";
const char* const nbTokensKey = "NB_TOKENS";
const char* const strictKey = "STRICT";
const char* const leasesKey = "LEASES";
const char* const leasesFileKey = "LEASES_FILE";
const char* const etcdEndpointsKey = "ETCD_ENDPOINTS";
const char* const etcdPrefixKey = "ETCD_PREFIX";
const char* const etcdCaCertKey = "ETCD_CACERT";
const char* const etcdCertKey = "ETCD_CERT";
const char* const etcdKeyKey = "ETCD_KEY";
const char* const advertiseKey = "ADVERTISE";
const char* const listenKey = "LISTEN";
const char* const adminPortKey = "ADMIN_PORT";
const char* const adminListenKey = "ADMIN_LISTEN";
const char* const adminHostsKey = "ADMIN_HOSTS";
const char* const labelsKey = "LABELS";
const char* const queueKey = "QUEUE";
const char* const eventLogKey = "EVENT_LOG";
const char* const tlsPortKey = "TLS_PORT";
const char* const tlsListenKey = "TLS_LISTEN";
const char* const tlsCertKey = "TLS_CERT";
const char* const tlsKeyKey = "TLS_KEY";
const char* const tlsClientCaKey = "TLS_CLIENT_CA";
const char* const tlsCaKey = "TLS_CA";
const char* const tlsClientCertKey = "TLS_CLIENT_CERT";
const char* const tlsClientKeyKey = "TLS_CLIENT_KEY";

/// All keys of the server and of its clients.
const char* const knownKeys[] = {
    portKey,          tokenServerKey,   nbTokensKey,    strictKey,     leasesKey,  leasesFileKey,
    etcdEndpointsKey, etcdPrefixKey,    etcdCaCertKey,  etcdCertKey,   etcdKeyKey, advertiseKey,
    listenKey,        adminPortKey,     adminListenKey, adminHostsKey, labelsKey,  queueKey,
    eventLogKey,      tlsPortKey,       tlsListenKey,   tlsCertKey,    tlsKeyKey,  tlsClientCaKey,
    tlsCaKey,         tlsClientCertKey, tlsClientKeyKey};

/// The keys, and beginnings of keys, of which none is to be empty; and those that may be all the
/// same, as an empty one has always counted as missing, or says what is wrong with it.
const char* const filledKeys[] = {"TLS_", "ETCD_", "LEASES", "ADMIN_"};
const char* const emptyKeys[] = {listenKey, tlsListenKey, eventLogKey};
const char* const emptyReason = "it is empty; give it a value, or leave the key out.";

template <std::size_t size>
bool isAmong(const char* const (&keys)[size], const std::string& key) {
    return std::find(std::begin(keys), std::end(keys), key) != std::end(keys);
}

} // namespace

TokenSettings::TokenSettings(const std::string& fileName) : ConfigFile(fileName) {}

int TokenSettings::getPort() const { return getInt(portKey, defaultPort); }

unsigned short TokenSettings::getCheckedPort() const {
    return hasProperty(portKey) ? getNumber(portKey, 1, __func__) : defaultPort;
}

std::string TokenSettings::getTokenServer() const { return getString(tokenServerKey); }

unsigned short TokenSettings::getNbTokens() const { return getNumber(nbTokensKey, 0, __func__); }

bool TokenSettings::isStrict() const { return isYes(strictKey, __func__); }

Leases TokenSettings::getLeases() const {
    const std::string value = getOptional(leasesKey);
    if (value == "file") {
        (void)getLeasesFile();
        return Leases::file;
    }
    if (value == "etcd") {
        (void)getEtcdEndpoints();
        (void)getEtcdPrefix();
        (void)getAdvertise();
        return Leases::etcd;
    }
    if (hasProperty(leasesKey) && value != "memory")
        refuse(leasesKey, "it must be memory, file or etcd.", __func__);
    return Leases::memory;
}

std::string TokenSettings::getLeasesFile() const { return getFilled(leasesFileKey, __func__); }

std::string TokenSettings::getListen() const { return getAddress(listenKey, "", __func__); }

unsigned short TokenSettings::getAdminPort() const { return getExtraPort(adminPortKey, __func__); }

std::string TokenSettings::getAdminListen() const {
    return getAddress(adminListenKey, "127.0.0.1", __func__);
}

std::vector<std::string> TokenSettings::getAdminHosts() const {
    const std::string value = getFilledOptional(adminHostsKey, __func__);
    std::vector<std::string> names;
    boost::split(names, value, boost::is_any_of(", \t"), boost::token_compress_on);
    names.erase(std::remove(names.begin(), names.end(), ""), names.end());
    const auto isName = [](const std::string& name) {
        return boost::all(name, boost::is_alnum(std::locale::classic()) || boost::is_any_of(".-_"));
    };
    if (names.empty() != value.empty() || !std::all_of(names.begin(), names.end(), isName))
        refuse(adminHostsKey, "it must be host names, without ports.", __func__);
    return names;
}

bool TokenSettings::takesLabels() const { return isYes(labelsKey, __func__); }

bool TokenSettings::hasQueue() const { return isYes(queueKey, __func__); }

std::string TokenSettings::getEventLog() const { return getOptional(eventLogKey); }

unsigned short TokenSettings::getTlsPort() const { return getExtraPort(tlsPortKey, __func__); }

std::string TokenSettings::getTlsListen() const { return getAddress(tlsListenKey, "", __func__); }

std::string TokenSettings::getTlsCert() const { return getFilled(tlsCertKey, __func__); }

std::string TokenSettings::getTlsKey() const { return getFilled(tlsKeyKey, __func__); }

std::string TokenSettings::getTlsClientCa() const {
    return getFilledOptional(tlsClientCaKey, __func__);
}

std::string TokenSettings::getTlsCa() const { return getFilledOptional(tlsCaKey, __func__); }

std::string TokenSettings::getTlsClientCert() const {
    return getFilledOptional(tlsClientCertKey, __func__);
}

std::string TokenSettings::getTlsClientKey() const {
    return getFilledOptional(tlsClientKeyKey, __func__);
}

std::string TokenSettings::getEtcdEndpoints() const {
    return getFilled(etcdEndpointsKey, __func__);
}

std::string TokenSettings::getEtcdPrefix() const {
    std::string prefix = getString(etcdPrefixKey);
    if (prefix.empty() || prefix.front() != '/' || prefix.back() == '/')
        refuse(etcdPrefixKey, "it must begin with / and not end with one.", __func__);
    return prefix;
}

std::string TokenSettings::getEtcdCaCert() const {
    return getFilledOptional(etcdCaCertKey, __func__);
}

std::string TokenSettings::getEtcdCert() const { return getFilledOptional(etcdCertKey, __func__); }

std::string TokenSettings::getEtcdKey() const { return getFilledOptional(etcdKeyKey, __func__); }

std::string TokenSettings::getAdvertise() const {
    const bool hasTls = getTlsPort() != 0;
    const std::string address = hasTls ? getTlsListen() : getListen();
    // All addresses are none to be reached under.
    const bool listens = !hasProperty(advertiseKey) && !address.empty() && address != "0.0.0.0";
    std::string host = listens ? address : getString(advertiseKey);
    if (host.empty() || host.find_first_of(":/, ") != std::string::npos || host == "0.0.0.0")
        refuse(advertiseKey,
               "it must be a host name or address to be reached under, without a port.", __func__);
    return host;
}

void TokenSettings::checkAll() const {
    for (const auto& property : getProperties())
        if (!isAmong(knownKeys, property.first))
            refuse(property.first, "there is no such key.", __func__);
    if (hasProperty(portKey))
        getNumber(portKey, 1, __func__);
    (void)getFilledOptional(tokenServerKey, __func__);
}

std::vector<std::string> TokenSettings::checkEmpty() const {
    std::vector<std::string> missing;
    for (const auto& [key, value] : getProperties()) {
        const auto begins = [&key = key](const char* with) { return key.rfind(with, 0) == 0; };
        if (!value.empty() || !isAmong(knownKeys, key))
            continue;
        if (isAmong(emptyKeys, key))
            missing.push_back(key);
        else if (std::any_of(std::begin(filledKeys), std::end(filledKeys), begins))
            refuse(key, emptyReason, __func__);
    }
    return missing;
}

std::string TokenSettings::getOptional(const std::string& key) const {
    return hasProperty(key) ? getString(key) : "";
}

std::string TokenSettings::getFilled(const std::string& key, const char* function) const {
    std::string value = getString(key);
    if (value.empty())
        refuse(key, emptyReason, function);
    return value;
}

std::string TokenSettings::getFilledOptional(const std::string& key, const char* function) const {
    return hasProperty(key) ? getFilled(key, function) : "";
}

bool TokenSettings::isYes(const std::string& key, const char* function) const {
    const std::string value = getOptional(key);
    if (hasProperty(key) && value != "yes" && value != "no")
        refuse(key, "it must be yes or no.", function);
    return value == "yes";
}

std::string TokenSettings::getAddress(const std::string& key, const std::string& missing,
                                      const char* function) const {
    if (!hasProperty(key))
        return missing;
    std::string address = getString(key);
    in_addr ignored{};
    if (inet_pton(AF_INET, address.c_str(), &ignored) != 1)
        refuse(key, "it must be an IPv4 address.", function);
    return address;
}

unsigned short TokenSettings::getExtraPort(const std::string& key, const char* function) const {
    return hasProperty(key) ? getNumber(key, 1, function) : 0;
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
