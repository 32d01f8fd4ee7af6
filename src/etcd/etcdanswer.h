#pragma once

#include "base/clock.h"

#include <nlohmann/json.hpp>
#include <string>

namespace norvane {

/// What came of a request to etcd.
struct EtcdAnswer {
    /// etcd has answered, with a success or a definite refusal. Else the request may have been
    /// carried out, or may still be.
    bool arrived = false;
    /// What etcd says to a definite refusal, like "etcdserver: mvcc: database space exceeded"; such
    /// a request is never carried out. Empty on success.
    std::string error;
    /// What etcd says to a success, an object; of a stream the first result.
    nlohmann::json body;
    /// bootTime() before the request was begun.
    Time sent;
};

/// The answer in an HTTP response with that status and body; when it was sent is left open. What
/// cannot be understood has not arrived.
EtcdAnswer readEtcdAnswer(unsigned status, const std::string& text);

} // namespace norvane
