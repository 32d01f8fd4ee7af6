#pragma once

#include "base/protocol.h"

#include <SQLiteCpp/Database.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace norvane {

/// What a lease file knows of a lease besides its id.
struct LeaseRecord {
    std::string address; ///< where it was taken from
    std::string since;   ///< when, in UTC, as people write it
};

/// The change of each id's record: what it is to be, or nothing if it is to go.
using LeaseChanges = std::map<TokenId, std::optional<LeaseRecord>>;

/// An SQLite database with a record for each lease of a pool. To be used by one thread at a time.
class LeaseFile {
public:
    /// Opens the file, or makes it, and locks it for as long as this object lives: also against a
    /// child that is forked, so fork before. Throws TokenException that names the file and says
    /// what is wrong, with the file as it was: another server has it, it has several names, it is
    /// damaged or no lease file, it cannot be read or written.
    explicit LeaseFile(const std::string& name);

    /// The ids of all records.
    std::vector<TokenId> read();

    /// Makes the changes in one transaction; when it returns they survive a power cut. Throws
    /// std::exception, with the file as it was, if that cannot be.
    void write(const LeaseChanges& changes);

private:
    SQLite::Database database;
};

} // namespace norvane
