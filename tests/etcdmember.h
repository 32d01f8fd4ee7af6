#pragma once

#include "certificates.h"

#include <boost/core/noncopyable.hpp>
#include <boost/smart_ptr/scoped_ptr.hpp>
#include <string>
#include <vector>

namespace norvane {

/// An etcd cluster of one real member on this machine, with data of its own that go with it. It
/// serves when it is made; it throws where it does not.
class EtcdMember : boost::noncopyable {
public:
    /// With a certificate it serves https, and only whom that certificate's authority has signed.
    explicit EtcdMember(const Certificate* own = nullptr);
    ~EtcdMember();

    const std::string& getEndpoint() const { return endpoint; }

    /// SIGKILL; it has ended when that returns.
    void kill();
    /// Goes on with its data, where it was.
    void start();
    void signal(int number) const { process->signal(number); }

private:
    const std::string directory;
    std::string endpoint;
    std::vector<std::string> command;
    boost::scoped_ptr<Process> process;
};

} // namespace norvane
