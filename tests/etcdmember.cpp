#include "etcdmember.h"

#include "becomes.h"
#include "testserver.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <stdexcept>

namespace norvane {

namespace {

const std::string loopback = "://127.0.0.1:";

std::string makeDirectory() {
    std::string name = testing::TempDir() + "norvane-etcd-XXXXXX";
    if (mkdtemp(name.data()) == nullptr)
        throw std::runtime_error("There is no directory for etcd");
    return name;
}

} // namespace

EtcdMember::EtcdMember(const Certificate* own)
    : directory(makeDirectory()),
      endpoint((own == nullptr ? "http" : "https") + loopback + std::to_string(findFreePort())) {
    const std::string peer = "http" + loopback + std::to_string(findFreePort());
    // Elected at once; what a crash of the machine would take is none of the tests' business.
    command = {ETCD, "--unsafe-no-fsync", "--heartbeat-interval=20", "--election-timeout=200"};
    for (const auto& option :
         {"--data-dir=" + directory, "--listen-client-urls=" + endpoint,
          "--advertise-client-urls=" + endpoint, "--listen-peer-urls=" + peer,
          "--initial-advertise-peer-urls=" + peer, "--initial-cluster=default=" + peer})
        command.push_back(option);
    if (own != nullptr)
        for (const auto& option :
             {"--cert-file=" + own->getFile(), "--key-file=" + own->getKeyFile(),
              "--trusted-ca-file=" + own->getFile(), std::string("--client-cert-auth")})
            command.push_back(option);
    start();
}

EtcdMember::~EtcdMember() {
    kill();
    std::error_code ignored; // the directory of temporary files is tidied by others too
    std::filesystem::remove_all(directory, ignored);
}

void EtcdMember::kill() { process.reset(); }

void EtcdMember::start() {
    process.reset(new Process(command));
    if (!becomes([&] {
            return process->errors().find("ready to serve client requests") != std::string::npos;
        }))
        throw std::runtime_error("etcd does not start, run scripts/unpack-packages etcd: " +
                                 process->errors());
}

} // namespace norvane
