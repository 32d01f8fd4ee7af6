#include "client/hostaddresses.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/thread/exceptions.hpp>
#include <system_error>

namespace norvane {

using boost::asio::ip::tcp;
using boost::system::error_code;

void HostAddresses::setHost(const std::string& name) {
    host = name;
    known.clear();
    errand.reset();
}

void HostAddresses::setPort(unsigned short number) {
    port = number;
    known.clear();
    errand.reset();
}

HostAddresses::Endpoints HostAddresses::find(const Limit& limit, bool usesKnown,
                                             error_code& error) {
    error_code isName;
    const auto address = boost::asio::ip::make_address(host, isName);
    error = {};
    if (!isName)
        return {{address, port}};
    readLateAnswer();
    const bool isPatient = !usesKnown || known.empty();
    const auto answer = ask(isPatient ? limit : limit.share(4), isPatient);
    if (!answer.error)
        known = answer.endpoints;
    else if (isPatient || answer.error == boost::asio::error::host_not_found)
        error = answer.error;
    return error ? Endpoints() : known;
}

HostAddresses::Answer HostAddresses::ask(const Limit& limit, bool isPatient) {
    // One that did not answer before is not waited for again where it can be done without.
    if (errand && !isPatient)
        return {{}, boost::asio::error::timed_out};
    try {
        if (!errand)
            errand.emplace([host = host, port = port] { return resolve(host, port); });
    } catch (const std::system_error& failure) {
        // No thread is to be had, which is no word of the name service.
        if (!known.empty())
            return {known, {}};
        throw boost::thread_resource_error(failure.code().value(), failure.what());
    }
    if (!errand->wait(limit))
        return {{}, boost::asio::error::timed_out};
    auto answer = errand->get();
    errand.reset();
    return answer;
}

void HostAddresses::readLateAnswer() {
    if (!errand)
        return;
    const bool isHere = errand->isHere();
    if (isHere && !errand->wait(Limit{BootClock::now()}))
        return;
    const auto answer = isHere ? errand->get() : Answer();
    if (!answer.endpoints.empty())
        known = answer.endpoints;
    else if (answer.error == boost::asio::error::host_not_found)
        known.clear();
    errand.reset();
}

HostAddresses::Answer HostAddresses::resolve(const std::string& host, unsigned short port) {
    Answer answer;
    try {
        boost::asio::io_service ioService(BOOST_ASIO_CONCURRENCY_HINT_UNSAFE);
        const auto found = tcp::resolver(ioService).resolve(
            tcp::resolver::query(host, std::to_string(port)), answer.error);
        for (const auto& entry : found)
            answer.endpoints.push_back(entry.endpoint());
    } catch (const std::exception&) {
        answer.error = boost::asio::error::no_memory; // for the resolver or its answer
    }
    if (!answer.error && answer.endpoints.empty())
        answer.error = boost::asio::error::host_not_found;
    return answer;
}

} // namespace norvane
