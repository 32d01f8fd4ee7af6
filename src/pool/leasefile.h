#pragma once

#include "pool/leaserecord.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <utility>
#include <variant>
#include <vector>

namespace norvane {

/// What is to become of a lease's record: it is to be this one, or to have this label if there is
/// one.
using LeaseChange = std::variant<LeaseRecord, std::string>;

/// What is to become of the records. First those that have ended go: an id of theirs may be one of
/// a new lease.
struct LeaseChanges {
    std::set<TokenId> ended{};
    std::map<TokenId, LeaseChange> leases{};
};

/// An SQLite database with a record for each lease of a pool. Beside it, under its name and "-wal",
/// lies what has been written last: the two belong together. To be used by one thread at a time.
class LeaseFile {
public:
    /// Opens the file, or makes it, and locks it for as long as this object lives: not for a child
    /// that is forked, and once a process only. Throws TokenException that names the file and says
    /// what is wrong, with the file as it was: another server has it, it has several names, it is
    /// damaged or no lease file, it cannot be read or written.
    explicit LeaseFile(const std::string& name);

    /// The leases that it held when it was opened; none when called again.
    std::vector<LeaseRecord> takeRecovered() { return std::move(recovered); }

    /// Makes the changes in one transaction; when it returns they survive a power cut. Throws
    /// std::exception if that cannot be: then they have not been made, but for what was recorded
    /// just before the process ends, which may be found again. The next write ends that, whatever
    /// its changes: it always writes, so that its success proves that the file takes records.
    void write(const LeaseChanges& changes);

    /// Brings the file itself up to date, which takes flushes of the disk: for when nobody waits.
    void tidy();

private:
    /// The device and the number of a file, or of a link to one; nothing if there is none.
    using FileId = std::optional<std::pair<dev_t, ino_t>>;

    static FileId identify(const std::string& name);
    /// Throws if the name has come to stand for another file: this one would be lost.
    void checkInPlace();
    void put(const LeaseRecord& record);
    void label(TokenId id, const std::string& text);
    /// The table has labels, and names, only from the first one on: until then it is what servers
    /// know that have none.
    void prepareExtra(std::optional<SQLite::Statement>& statement, const std::string& column);

    const std::string name; ///< without links
    const FileId file;
    FileId log;             ///< once there is one
    bool hasFailed = false; ///< the last write
    SQLite::Database database;
    std::vector<LeaseRecord> recovered;
    SQLite::Statement putStatement;
    SQLite::Statement dropStatement;
    std::optional<SQLite::Statement> labelStatement; ///< once there are labels
    std::optional<SQLite::Statement> nameStatement;  ///< likewise
};

} // namespace norvane
