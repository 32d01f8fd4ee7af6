#include "pool/leasefile.h"

#include "base/tokenexception.h"

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <boost/algorithm/string/replace.hpp>
#include <cerrno>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace norvane {

namespace {

/// Marks a database as a lease file: "NTok".
constexpr int applicationId = 0x4e546f6b;

[[noreturn]] void refuse(const std::string& name, const std::string& reason) {
    throw TokenException(__FILE__, __LINE__, "LeaseFile",
                         "Cannot use the lease file [" + name + "]: " + reason);
}

/// Makes the file where it is missing, and sees that it is one of its kind. Before the database has
/// it: the lock of a file is lost when anybody in the process closes it.
void check(const std::string& name) {
    const int descriptor = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    struct stat file {};
    if (descriptor < 0 || fstat(descriptor, &file) != 0)
        refuse(name, std::generic_category().message(errno));
    close(descriptor);
    // A lock holds for the file, but what belongs to it is found by its name.
    if (file.st_nlink > 1)
        refuse(name, "it has several names (hard links)");
}

SQLite::Database open(const std::string& name) {
    check(name);
    try {
        return {name, SQLite::OPEN_READWRITE};
    } catch (const SQLite::Exception& failure) {
        refuse(name, failure.what());
    }
}

void setUp(SQLite::Database& database) {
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
    database.exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL");
    database.exec("BEGIN; PRAGMA application_id = " + std::to_string(applicationId) +
                  "; CREATE TABLE IF NOT EXISTS lease (id INTEGER PRIMARY KEY, since TEXT NOT "
                  "NULL, address TEXT NOT NULL); COMMIT");
}

} // namespace

LeaseFile::LeaseFile(const std::string& name) : database(open(name)) {
    try {
        setUp(database);
    } catch (const SQLite::Exception& failure) {
        if (failure.getErrorCode() == SQLITE_BUSY)
            refuse(name, "another server has it");
        refuse(name, failure.what());
    }
}

std::vector<TokenId> LeaseFile::read() {
    std::vector<TokenId> ids;
    SQLite::Statement query(database, "SELECT id FROM lease");
    while (query.executeStep())
        ids.push_back(query.getColumn(0).getUInt());
    return ids;
}

void LeaseFile::write(const LeaseChanges& changes) {
    SQLite::Statement put(database, "INSERT OR REPLACE INTO lease VALUES (?, ?, ?)");
    SQLite::Statement drop(database, "DELETE FROM lease WHERE id = ?");
    SQLite::Transaction transaction(database);
    for (const auto& [id, record] : changes) {
        auto& statement = record ? put : drop;
        statement.bind(1, id);
        if (record) {
            statement.bindNoCopy(2, record->since);
            statement.bindNoCopy(3, record->address);
        }
        statement.exec();
        statement.reset();
    }
    transaction.commit();
}

} // namespace norvane
