#pragma once

#include "../base/bootclock.h"

#include <boost/system/error_code.hpp>
#include <exception>
#include <mutex>
#include <optional>
#include <string>

namespace norvane {

/// Why a token cannot be refreshed.
struct LossReason {
    /// Whether the server has refused: somebody has released the token, or the server has forgotten
    /// it. Else no refresh was answered.
    bool isRefused = false;
    /// In words: the server's without their leading blank, or what the last attempt failed of, such
    /// as "Connection refused" or "Too many open files". Not of printable characters only.
    std::string text;
    /// The error of a connection, name service or system, as ServerNotReached::getReason() and
    /// boost::system::system_error have it; none where there was none.
    boost::system::error_code code;
    /// When the first attempt began that has failed since the last success.
    BootClock::time_point since;
};

/// What the refreshes of a token have failed of since the last success. Of all threads.
class LossRecord {
public:
    /// A refresh that began then has failed of that.
    void note(const std::exception& failure, BootClock::time_point begin);
    void forget();
    std::optional<LossReason> get() const;

private:
    mutable std::mutex mutex; ///< held for no longer than a moment
    std::optional<LossReason> reason;
};

} // namespace norvane
