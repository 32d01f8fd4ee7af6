#include "etcd/etcdanswer.h"

#include <utility>

namespace norvane {

using nlohmann::json;

namespace {

constexpr unsigned ok = 200;
constexpr unsigned requestTimeout = 408; // etcd's JSON gateway: given up, by whomever
constexpr unsigned clientClosedRequest = 499;

/// Whether the status says that the request is not carried out. That of a failed server does not:
/// etcd's proposal may be on its way.
bool isRefusal(unsigned status) {
    return status >= 400 && status < 500 && status != requestTimeout &&
           status != clientClosedRequest;
}

/// The string there; empty where there is none.
std::string getText(const json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

/// Streams have it one level further down.
std::string getMessage(const json& body) {
    const auto error = body.find("error");
    return getText(error != body.end() && error->is_object() ? *error : body, "message");
}

} // namespace

EtcdAnswer readEtcdAnswer(unsigned status, const std::string& text) {
    EtcdAnswer answer;
    json body = json::parse(text, nullptr, false);
    if (!body.is_object())
        return answer;
    if (isRefusal(status)) {
        answer.error = getMessage(body);
        answer.arrived = !answer.error.empty();
    } else if (status == ok && !body.contains("error")) {
        const auto result = body.find("result");
        answer.body = std::move(result != body.end() ? *result : body);
        answer.arrived = answer.body.is_object();
    }
    return answer;
}

} // namespace norvane
