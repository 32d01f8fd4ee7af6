#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

/// The words of etcd's JSON gateway: what is sent to it, and what it answers. Numbers of 64 bits
/// come as strings, keys and values in base64, and what is zero, false or empty is left out.
///
///     client.post("/v3/kv/range", etcd::range("/pool/size").body, ...);
///     client.post("/v3/kv/txn", etcd::transaction({etcd::createdAt("/pool/size", 0)},
///                                                 {etcd::put("/pool/size", "10")},
///                                                 {etcd::range("/pool/size")}), ...);
///
/// All that reads throws TokenException where an answer is not as etcd's are.
namespace norvane::etcd {

std::string encodeBase64(const std::string& bytes);
std::string decodeBase64(const std::string& text);

// Requests. A transaction may have up to 128 operations, and not two that change one key.

/// One step of a transaction; its body is also that of a request by itself.
struct Operation {
    std::string kind;
    nlohmann::json body;
};

/// A lease of 0 is none.
Operation put(const std::string& key, const std::string& value, std::int64_t lease = 0);
Operation remove(const std::string& key);
Operation range(const std::string& key);
/// The first so many keys from the one to before the other, in their order; all where the limit is
/// 0. As of that revision; where it is 0, of the latest.
Operation rangePrefix(const std::string& from, const std::string& to, std::int64_t limit,
                      std::int64_t revision = 0);

/// Whether the key was made at that revision; at 0: whether there is no such key.
nlohmann::json createdAt(const std::string& key, std::int64_t revision);
/// Whether the key is there with that value.
nlohmann::json valueIs(const std::string& key, const std::string& value);

/// The operations of one list, at once: of the first if all comparisons hold, else of the second.
nlohmann::json transaction(const std::vector<nlohmann::json>& comparisons,
                           const std::vector<Operation>& success,
                           const std::vector<Operation>& failure = {});

// Answers.

/// The number there, 0 where it is missing: of a lease its "ID" and "TTL".
std::int64_t getNumber(const nlohmann::json& body, const char* name);

/// etcd's revision when it answered.
std::int64_t getRevision(const nlohmann::json& body);

/// Whether a transaction's comparisons have held.
bool succeeded(const nlohmann::json& body);

struct KeyValue {
    std::string key;
    std::string value;
    std::int64_t createRevision = 0;
};

/// What a range has found.
std::vector<KeyValue> getKeyValues(const nlohmann::json& body);
/// Whether a range has found more than its limit.
bool hasMore(const nlohmann::json& body);
/// What a transaction's operation with that number, counted from 0, has found: a range.
std::vector<KeyValue> getKeyValues(const nlohmann::json& body, std::size_t operation);

} // namespace norvane::etcd
