#include "client/lossreason.h"

#include "client/tokenerrors.h"

#include <boost/algorithm/string/trim.hpp>
#include <boost/system/system_error.hpp>

namespace norvane {

void LossRecord::note(const std::exception& failure, BootClock::time_point begin) {
    LossReason noted;
    noted.isRefused = dynamic_cast<const TokenRefused*>(&failure) != nullptr;
    if (const auto* const unreached = dynamic_cast<const ServerNotReached*>(&failure))
        noted.code = unreached->getReason();
    else if (const auto* const error = dynamic_cast<const boost::system::system_error*>(&failure))
        noted.code = error->code();
    const auto* const known = dynamic_cast<const TokenException*>(&failure);
    noted.text = noted.code         ? noted.code.message()
                 : known != nullptr ? boost::trim_left_copy(known->getExplanation())
                                    : failure.what();
    const std::lock_guard<std::mutex> lock(mutex);
    noted.since = reason ? reason->since : begin;
    reason = noted;
}

void LossRecord::forget() {
    const std::lock_guard<std::mutex> lock(mutex);
    reason.reset();
}

std::optional<LossReason> LossRecord::get() const {
    const std::lock_guard<std::mutex> lock(mutex);
    return reason;
}

} // namespace norvane
