#include "program/entry.h"

#include "admin/watcher.h"
#include "base/nvversion.h"
#include "base/tokenexception.h"
#include "cluster/cluster.h"
#include "config/tokensettings.h"
#include "pool/filejournal.h"
#include "program/processlimits.h"
#include "server/patientstream.h"
#include "server/tokenserver.h"

#include <boost/core/ref.hpp>
#include <boost/smart_ptr/make_shared.hpp>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace norvane {

namespace {

std::string getSettingsFileName() {
    const char* const name = std::getenv("NORVANE_CONFIG");
    return name != nullptr ? name : NORVANE_SYSCONFDIR "/norvane/tokenserver.cfg";
}

void printBanner(unsigned nbTokens) {
    std::cout << "Nb tokens    : " << nbTokens << std::endl;
    std::cout << "=======================================" << std::endl << std::endl;
    std::cout << "Server is running..." << std::endl << std::endl;
}

/// What the other servers of the pool are connected to with: it is their client.
TlsFiles getPeerFiles(const TokenSettings& settings) {
    return {settings.getTlsCert(), settings.getTlsKey(), settings.getTlsCa()};
}

/// Has the server share its pool with others.
boost::shared_ptr<Cluster> joinCluster(TokenServer& server, const TokenSettings& settings) {
    const auto members = boost::make_shared<EtcdMembers>(
        parseEtcdEndpoints(settings.getEtcdEndpoints()),
        EtcdTls{settings.getEtcdCaCert(), settings.getEtcdCert(), settings.getEtcdKey()});
    const bool hasTls = settings.getTlsPort() != 0;
    const TlsFiles files = hasTls ? getPeerFiles(settings) : TlsFiles();
    auto cluster = boost::make_shared<Cluster>(
        boost::ref(server), members, settings.getEtcdPrefix(),
        ServerAddress{settings.getAdvertise(), hasTls ? settings.getTlsPort() : server.getPort()},
        settings.getNbTokens(), hasTls ? &files : nullptr);
    server.keepLeases(cluster->getJournal(), {}, Cluster::lapseTime);
    server.setPeers(cluster);
    return cluster;
}

/// Lets what happens be seen, where anybody wants to: at the admin port, in the event log. Before
/// the leases are there, and the other servers.
boost::shared_ptr<Watcher> watch(TokenServer& server, const TokenSettings& settings) {
    const std::string eventLog = settings.getEventLog();
    if (settings.getAdminPort() == 0 && eventLog.empty())
        return {};
    auto watcher = boost::make_shared<Watcher>(boost::ref(server), eventLog);
    server.setObserver(watcher);
    return watcher;
}

void openAdminPort(Watcher& watcher, const TokenSettings& settings, const Roles* roles) {
    if (settings.getAdminPort() != 0)
        watcher.openPort(
            {boost::asio::ip::make_address_v4(settings.getAdminListen()), settings.getAdminPort()},
            roles, settings.getAdminHosts());
}

Port::Endpoint getTlsEndpoint(const TokenSettings& settings) {
    const std::string address = settings.getTlsListen();
    return {address.empty() ? boost::asio::ip::address_v4::any()
                            : boost::asio::ip::make_address_v4(address),
            settings.getTlsPort()};
}

TlsFiles getTlsFiles(const TokenSettings& settings) {
    return {settings.getTlsCert(), settings.getTlsKey(), settings.getTlsClientCa()};
}

/// Tells what the settings say otherwise than it may seem: a key without a value, and whether TLS
/// keeps anybody out.
void tellOpenly(const TokenSettings& settings) {
    for (const auto& key : settings.checkEmpty())
        std::cerr << "tokenserver: " << key << " in [" << settings.getFileName()
                  << "] is empty and counts as missing" << std::endl;
    if (settings.getTlsPort() == 0)
        return;
    const std::string authorities = settings.getTlsClientCa();
    std::cerr << "tokenserver: clients at TLS_PORT " << settings.getTlsPort()
              << (authorities.empty()
                      ? " need no certificate: TLS_CLIENT_CA is not set"
                      : " must show a certificate of an authority in [" + authorities + "]")
              << std::endl;
}

/// Reads what the server that is to serve will read, while there is somebody to hear that it cannot
/// be.
void checkEarly(const TokenSettings& settings) {
    (void)settings.getLeases();
    (void)settings.getListen();
    (void)settings.getAdminPort();
    (void)settings.getAdminListen();
    (void)settings.getAdminHosts();
    (void)settings.takesLabels();
    (void)settings.hasQueue();
    if (settings.getTlsPort() == 0)
        return;
    (void)settings.getTlsListen();
    (void)TlsContext(TlsContext::End::server, getTlsFiles(settings));
    if (settings.getLeases() == Leases::etcd)
        (void)TlsContext(TlsContext::End::client, getPeerFiles(settings));
}

/// Refuses settings that are not understood, and tells which are in use.
void checkStrictly(const TokenSettings& settings) {
    settings.checkAll();
    std::cerr << "tokenserver: settings " << settings.getFileName() << ", port "
              << settings.getPort() << std::endl;
}

} // namespace

int runTokenServer(int argc, const char* const* argv) {
    try {
        // Nobody here uses C's streams, and the log is written faster without them.
        std::ios::sync_with_stdio(false);
        std::cout << NVVersion::getInfo() << std::endl;
        const TokenSettings settings(getSettingsFileName());
        if (settings.isStrict()) {
            // Whoever reads what it writes may go.
            std::signal(SIGPIPE, SIG_IGN);
            checkStrictly(settings);
        }
        checkEarly(settings);
        tellOpenly(settings);
        printBanner(settings.getNbTokens());
        raiseDescriptorLimit();
        if (isForegroundOption(argc, argv))
            serveInForeground(settings);
        else
            serveInBackground(settings);
        return exitOk;
    } catch (const std::exception& failure) {
        std::cerr << "An error occured : " << failure.what() << std::endl;
        return exitFailure;
    }
}

bool isForegroundOption(int argc, const char* const* argv) {
    if (argc < 2)
        return false;
    const std::string_view option(argv[1]);
    return option == "-X" || option == "--foreground";
}

TokenServer* createTokenServer(const TokenSettings& settings) {
    const Leases leases = settings.getLeases();
    auto* const server =
        new TokenServer(settings.getNbTokens(), settings.isStrict() || leases != Leases::memory);
    server->setPort(static_cast<unsigned short>(settings.getPort()));
    server->setListen(settings.getListen());
    server->setLogStream(&std::cout);
    server->setLabels(settings.takesLabels());
    server->setQueue(settings.hasQueue());
    server->setHttpRefused(settings.isStrict());
    if (settings.getTlsPort() != 0)
        server->setTls(getTlsFiles(settings), getTlsEndpoint(settings));
    const auto watcher = watch(*server, settings);
    if (leases == Leases::file) {
        const auto journal = boost::make_shared<FileJournal>(settings.getLeasesFile(),
                                                             boost::ref(server->getIoService()));
        server->keepLeases(journal, journal->takeRecovered());
    }
    boost::shared_ptr<Cluster> cluster;
    if (leases == Leases::etcd)
        cluster = joinCluster(*server, settings);
    if (watcher)
        openAdminPort(*watcher, settings, cluster.get());
    return server;
}

void serveInForeground(const TokenSettings& settings) {
    TokenServer* const server = createTokenServer(settings);
    if (settings.isStrict())
        writePatiently(server->getIoService());
    server->start();
}

void serveInBackground(const TokenSettings& settings) {
    const pid_t child = fork();
    if (child < 0)
        throw TokenException(__FILE__, __LINE__, __func__,
                             "Cannot fork: " + std::generic_category().message(errno));
    if (child == 0)
        serveInForeground(settings);
}

} // namespace norvane
