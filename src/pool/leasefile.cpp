#include "pool/leasefile.h"

#include "base/tokenexception.h"
#include "pool/idsource.h"

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Transaction.h>
#include <algorithm>
#include <boost/algorithm/string/replace.hpp>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sqlite3.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace norvane {

namespace {

/// Marks a database as a lease file: "NTok".
constexpr int applicationId = 0x4e546f6b;

/// In pages: how large the log may grow where there is never a moment to tidy(). 40 MB.
const char* const longestLog = "10000";

[[noreturn]] void refuse(const std::string& name, const std::string& reason) {
    throw TokenException(__FILE__, __LINE__, "LeaseFile",
                         "Cannot use the lease file [" + name + "]: " + reason);
}

/// Makes the file where it is missing, sees that it is one of its kind, and returns its name
/// without links. Before the database has it: the lock of a file is lost when anybody in the
/// process closes it.
std::string prepare(const std::string& name) {
    // The ids in it are not everybody's business.
    const int descriptor = open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    struct stat file {};
    if (descriptor < 0 || fstat(descriptor, &file) != 0)
        refuse(name, std::generic_category().message(errno));
    close(descriptor);
    if (!S_ISREG(file.st_mode))
        refuse(name, "it is no file");
    // A lock holds for the file, but what belongs to it is found by its name.
    if (file.st_nlink > 1)
        refuse(name, "it has several names (hard links)");
    return std::filesystem::canonical(name);
}

void keepAsItIs(SQLite::Database& database, bool keep) {
    sqlite3_db_config(database.getHandle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, keep ? 1 : 0,
                      nullptr);
}

void mark(SQLite::Database& database) {
    database.exec("PRAGMA application_id = " + std::to_string(applicationId));
}

void claim(SQLite::Database& database) {
    // In this order: under an exclusive lock the log of writes needs no memory shared with others.
    database.exec("PRAGMA locking_mode = EXCLUSIVE");
    // Takes the lock, before anything is read that somebody else may be changing.
    database.exec("BEGIN EXCLUSIVE; COMMIT");
    const int id = database.execAndGet("PRAGMA application_id").getInt();
    const int tables = database.execAndGet("SELECT count(*) FROM sqlite_master").getInt();
    if (id != applicationId && (id != 0 || tables != 0))
        throw SQLite::Exception("it is the database of another program");
    const std::string damage = database.execAndGet("PRAGMA quick_check(1)").getString();
    if (damage != "ok")
        throw SQLite::Exception("it is damaged: " + boost::replace_all_copy(damage, "\n", " "));
    // With FULL each transaction is flushed to the disk before it counts as done.
    if (database.execAndGet("PRAGMA journal_mode = WAL").getString() != "wal")
        throw SQLite::Exception("it cannot keep a log of writes");
    database.exec("PRAGMA synchronous = FULL; PRAGMA wal_autocheckpoint = " +
                  std::string(longestLog));
    // Nothing is written to a file that is a lease file already: the disk may be full.
    if (id != applicationId)
        database.exec("BEGIN; PRAGMA application_id = " + std::to_string(applicationId) +
                      "; CREATE TABLE lease (id INTEGER PRIMARY KEY, since TEXT NOT NULL, "
                      "address TEXT NOT NULL); COMMIT");
}

SQLite::Database openDatabase(const std::string& name) {
    SQLite::Database database(name, SQLite::OPEN_READWRITE);
    keepAsItIs(database, true);
    claim(database);
    keepAsItIs(database, false);
    return database;
}

using LeaseEntry = std::pair<const TokenId, LeaseChange>;

bool hasLabel(const LeaseEntry& change) {
    const auto* const record = std::get_if<LeaseRecord>(&change.second);
    return record == nullptr || !record->label.empty();
}

/// Binds the values in their order.
template <typename... Values>
void execute(SQLite::Statement& statement, const Values&... values) {
    // Not thrown: how the statement failed that a write ended with has been told.
    statement.tryReset();
    int index = 0;
    (statement.bind(++index, values), ...);
    statement.exec();
}

bool hasName(const LeaseEntry& change) {
    const auto* const record = std::get_if<LeaseRecord>(&change.second);
    return record != nullptr && !record->name.empty();
}

bool hasColumn(SQLite::Database& database, const std::string& column) {
    return database
               .execAndGet("SELECT count(*) FROM pragma_table_info('lease') WHERE name = '" +
                           column + "'")
               .getInt() != 0;
}

/// What reads the column, or nothing where it is missing.
std::string readingOf(SQLite::Database& database, const std::string& column) {
    return hasColumn(database, column) ? column : "''";
}

std::vector<LeaseRecord> readLeases(SQLite::Database& database) {
    std::vector<LeaseRecord> leases;
    SQLite::Statement query(database, "SELECT id, address, since, " + readingOf(database, "label") +
                                          ", " + readingOf(database, "name") + " FROM lease");
    while (query.executeStep()) {
        const auto id = query.getColumn(0).getInt64();
        if (id < 0 || id >= std::int64_t(idLimit))
            throw SQLite::Exception("it has a lease whose id is none");
        leases.push_back({static_cast<TokenId>(id), query.getColumn(1).getString(),
                          parseTime(query.getColumn(2).getString()), query.getColumn(3).getString(),
                          query.getColumn(4).getString()});
    }
    return leases;
}

} // namespace

LeaseFile::LeaseFile(const std::string& name) try
    : name(prepare(name)), file(identify(this->name)), database(openDatabase(this->name)),
      recovered(readLeases(database)),
      putStatement(database, "INSERT OR REPLACE INTO lease (id, since, address) VALUES (?, ?, ?)"),
      dropStatement(database, "DELETE FROM lease WHERE id = ?") {
} catch (const SQLite::Exception& failure) {
    if (failure.getErrorCode() == SQLITE_BUSY)
        refuse(name, "another server has it, or somebody reads it");
    refuse(name, failure.what());
}

void LeaseFile::write(const LeaseChanges& changes) {
    const bool isProof = std::exchange(hasFailed, true);
    checkInPlace();
    if (sqlite3_get_autocommit(database.getHandle()) == 0)
        database.exec("ROLLBACK"); // which has failed before, for want of memory
    const auto& leases = changes.leases;
    if (!labelStatement && std::any_of(leases.begin(), leases.end(), hasLabel))
        prepareExtra(labelStatement, "label");
    if (!nameStatement && std::any_of(leases.begin(), leases.end(), hasName))
        prepareExtra(nameStatement, "name");
    SQLite::Transaction transaction(database);
    if (isProof)
        mark(database); // as it is: what drops no record writes nothing else
    for (const TokenId id : changes.ended)
        execute(dropStatement, id);
    for (const auto& [id, change] : leases) {
        if (const auto* const record = std::get_if<LeaseRecord>(&change))
            put(*record);
        else
            label(id, std::get<std::string>(change));
    }
    transaction.commit();
    hasFailed = false;
}

void LeaseFile::put(const LeaseRecord& record) {
    execute(putStatement, record.id, formatTime(record.takenAt), record.address);
    if (!record.label.empty())
        label(record.id, record.label);
    if (!record.name.empty())
        execute(*nameStatement, record.name, record.id);
}

void LeaseFile::label(TokenId id, const std::string& text) { execute(*labelStatement, text, id); }

void LeaseFile::prepareExtra(std::optional<SQLite::Statement>& statement,
                             const std::string& column) {
    if (!hasColumn(database, column))
        database.exec("ALTER TABLE lease ADD COLUMN " + column + " TEXT NOT NULL DEFAULT ''");
    statement.emplace(database, "UPDATE lease SET " + column + " = ? WHERE id = ?");
}

void LeaseFile::tidy() {
    // Where it fails the log stays as long as it is, and the next write tells what is wrong.
    sqlite3_wal_checkpoint_v2(database.getHandle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr,
                              nullptr);
}

LeaseFile::FileId LeaseFile::identify(const std::string& name) {
    // Not what a link leads to: what belongs to the file lies where its own name is.
    struct stat found {};
    if (lstat(name.c_str(), &found) != 0)
        return std::nullopt;
    return std::make_pair(found.st_dev, found.st_ino);
}

void LeaseFile::checkInPlace() {
    const FileId found = identify(name + "-wal");
    if (!log)
        log = found;
    if (identify(name) != file || found != log)
        throw SQLite::Exception("the lease file was moved or replaced");
}

} // namespace norvane
