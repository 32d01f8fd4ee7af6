#pragma once

#include "base/protocol.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace norvane {

/// What a lease file knows of a lease besides its id.
struct LeaseRecord {
    std::string address; ///< where it was taken from
    std::time_t since;   ///< when
};

/// The change of each id's record: what it is to be, or nothing if it is to go.
using LeaseChanges = std::map<TokenId, std::optional<LeaseRecord>>;

/// An SQLite database with a record for each lease of a pool. Beside it, under its name and "-wal",
/// lies what has been written last: the two belong together. To be used by one thread at a time.
class LeaseFile {
public:
    /// Opens the file, or makes it, and locks it for as long as this object lives: not for a child
    /// that is forked, and once a process only. Throws TokenException that names the file and says
    /// what is wrong, with the file as it was: another server has it, it has several names, it is
    /// damaged or no lease file, it cannot be read or written.
    explicit LeaseFile(const std::string& name);

    /// The ids that it held when it was opened.
    const std::vector<TokenId>& getRecovered() const { return recovered; }

    /// Makes the changes in one transaction; when it returns they survive a power cut. Throws
    /// std::exception if that cannot be: then they have not been made, but for what was recorded
    /// just before the process ends, which may be found again.
    void write(const LeaseChanges& changes);

    /// Brings the file itself up to date, which takes flushes of the disk: for when nobody waits.
    void tidy();

private:
    /// The device and the number of a file; nothing if there is none.
    using FileId = std::optional<std::pair<dev_t, ino_t>>;

    static FileId identify(const std::string& name);
    /// Throws if the name has come to stand for another file: this one would be lost.
    void checkInPlace();

    const std::string name; ///< without links
    const FileId file;
    FileId log; ///< once there is one
    SQLite::Database database;
    const std::vector<TokenId> recovered;
    SQLite::Statement put;
    SQLite::Statement drop;
};

} // namespace norvane
