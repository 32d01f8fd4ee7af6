#include "etcd/etcdjson.h"

#include "base/tokenexception.h"

#include <algorithm>
#include <charconv>
#include <openssl/evp.h>

namespace norvane::etcd {

using nlohmann::json;

namespace {

[[noreturn]] void refuse(const std::string& explanation) {
    throw TokenException(__FILE__, __LINE__, __func__, "etcd has answered without " + explanation);
}

/// What stands there; null where it is missing.
const json& find(const json& object, const char* name) {
    static const json missing;
    if (!object.is_object())
        refuse(std::string("an object that could have ") + name);
    const auto found = object.find(name);
    return found != object.end() ? *found : missing;
}

/// A list there; empty where it is missing.
const json& getList(const json& object, const char* name) {
    static const json empty = json::array();
    const json& list = find(object, name);
    if (!list.is_null() && !list.is_array())
        refuse(std::string("a list in ") + name);
    return list.is_null() ? empty : list;
}

/// The bytes there; none where it is missing.
std::string getBytes(const json& object, const char* name) {
    const json& bytes = find(object, name);
    if (!bytes.is_null() && !bytes.is_string())
        refuse(std::string("a string in ") + name);
    return bytes.is_null() ? "" : decodeBase64(bytes.get_ref<const std::string&>());
}

const unsigned char* toBytes(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

unsigned char* toBytes(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

json compare(const char* target, const std::string& key) {
    return {{"target", target}, {"result", "EQUAL"}, {"key", encodeBase64(key)}};
}

json toJson(const std::vector<Operation>& operations) {
    json list = json::array();
    for (const auto& operation : operations)
        list.push_back({{operation.kind, operation.body}});
    return list;
}

} // namespace

std::string encodeBase64(const std::string& bytes) {
    std::string text((bytes.size() + 2) / 3 * 4 + 1, '\0'); // OpenSSL ends it with a 0
    text.resize(static_cast<std::size_t>(
        EVP_EncodeBlock(toBytes(text), toBytes(bytes), static_cast<int>(bytes.size()))));
    return text;
}

std::string decodeBase64(const std::string& text) {
    const auto end = std::min(text.find('='), text.size());
    const auto padding = text.size() - end;
    std::string bytes(text.size() / 4 * 3, '\0');
    // OpenSSL skips blanks around it, and takes padding anywhere for zeros.
    if (text.size() % 4 != 0 || padding > 2 || text.find_first_of(" \t\r\n") != std::string::npos ||
        text.find_first_not_of('=', end) != std::string::npos ||
        EVP_DecodeBlock(toBytes(bytes), toBytes(text), static_cast<int>(text.size())) < 0)
        refuse("base64 where it must be");
    bytes.resize(bytes.size() - padding);
    return bytes;
}

Operation put(const std::string& key, const std::string& value, std::int64_t lease) {
    return {"request_put",
            {{"key", encodeBase64(key)}, {"value", encodeBase64(value)}, {"lease", lease}}};
}

Operation remove(const std::string& key) {
    return {"request_delete_range", {{"key", encodeBase64(key)}}};
}

Operation range(const std::string& key) { return {"request_range", {{"key", encodeBase64(key)}}}; }

Operation rangePrefix(const std::string& from, const std::string& to, std::int64_t limit,
                      std::int64_t revision) {
    return {"request_range",
            {{"key", encodeBase64(from)},
             {"range_end", encodeBase64(to)},
             {"limit", limit},
             {"revision", revision}}};
}

json createdAt(const std::string& key, std::int64_t revision) {
    json comparison = compare("CREATE", key);
    comparison["create_revision"] = revision;
    return comparison;
}

json valueIs(const std::string& key, const std::string& value) {
    json comparison = compare("VALUE", key);
    comparison["value"] = encodeBase64(value);
    return comparison;
}

json transaction(const std::vector<json>& comparisons, const std::vector<Operation>& success,
                 const std::vector<Operation>& failure) {
    return {{"compare", comparisons}, {"success", toJson(success)}, {"failure", toJson(failure)}};
}

std::int64_t getNumber(const json& body, const char* name) {
    const json& number = find(body, name);
    if (number.is_null())
        return 0;
    if (number.is_number_integer())
        return number.get<std::int64_t>();
    std::int64_t value = 0;
    if (number.is_string()) {
        const auto& text = number.get_ref<const std::string&>();
        const char* const end = text.data() + text.size();
        const auto [rest, error] = std::from_chars(text.data(), end, value);
        if (error == std::errc() && rest == end)
            return value;
    }
    refuse(std::string("a number in ") + name);
}

std::int64_t getRevision(const json& body) {
    const std::int64_t revision = getNumber(find(body, "header"), "revision");
    if (revision <= 0)
        refuse("a revision");
    return revision;
}

bool succeeded(const json& body) {
    const json& result = find(body, "succeeded");
    if (!result.is_null() && !result.is_boolean())
        refuse("true or false in succeeded");
    return result == true;
}

std::vector<KeyValue> getKeyValues(const json& body) {
    std::vector<KeyValue> found;
    for (const auto& item : getList(body, "kvs")) {
        found.push_back(
            {getBytes(item, "key"), getBytes(item, "value"), getNumber(item, "create_revision")});
        if (found.back().key.empty() || found.back().createRevision <= 0)
            refuse("a key and its revision");
    }
    return found;
}

bool hasMore(const json& body) { return find(body, "more") == true; }

std::vector<KeyValue> getKeyValues(const json& body, std::size_t operation) {
    const json& responses = getList(body, "responses");
    if (operation >= responses.size())
        refuse("the response to operation " + std::to_string(operation));
    return getKeyValues(find(responses[operation], "response_range"));
}

} // namespace norvane::etcd
