#include "tools/descendants.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>
#include <utility>

// The header does not say that its functions are C's.
extern "C" {
#include <sys/pidfd.h>
}

namespace norvane::tools {

// The guardian calls this, forked off a process with threads: nothing here may allocate, or call
// what is not async-signal-safe.

namespace {

/// What is to be known of a process.
struct Look {
    char name[64] = "";
    char state = 'X';
    pid_t parent = 0;
    pid_t group = 0;
    int nbThreads = 0;
    std::uint64_t start = 0;

    /// The others may live on where the first of several threads has ended.
    bool isDead() const { return state == 'Z' && nbThreads <= 1; }
};

/// The text as a number; 0 if it is none.
template <typename Number>
Number parse(const char* text) {
    Number number = 0;
    std::from_chars(text, text + std::strlen(text), number);
    return number;
}

/// What /proc/ID/stat says, up to the field of the start at least; nothing if it cannot be read.
ssize_t readStat(pid_t id, char* text, std::size_t size) {
    char path[32] = "/proc/";
    static constexpr char file[] = "/stat";
    std::memcpy(std::to_chars(path + std::strlen(path), std::end(path) - sizeof file, id).ptr, file,
                sizeof file);
    const int descriptor = open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return 0;
    const ssize_t length = read(descriptor, text, size);
    close(descriptor);
    return length;
}

/// Whether the process could be looked at: "ID (NAME) STATE PARENT GROUP ...", the start is the
/// 22nd field.
bool lookAt(pid_t id, Look& look) {
    char text[1024];
    const ssize_t length = readStat(id, text, sizeof text - 1);
    if (length <= 0)
        return false;
    text[length] = '\0';
    char* const name = std::strchr(text, '(');
    char* const nameEnd = std::strrchr(text, ')'); // a name may hold any byte
    if (name == nullptr || nameEnd == nullptr)
        return false;
    const auto size = std::min(static_cast<std::size_t>(nameEnd - name) - 1, sizeof look.name - 1);
    std::memcpy(look.name, name + 1, size);
    look.name[size] = '\0';
    char* rest = nameEnd + 1;
    for (int field = 3; field <= 22 && rest != nullptr; ++field) {
        char* const value = rest + 1;
        rest = std::strchr(value, ' ');
        if (rest != nullptr)
            *rest = '\0';
        if (field == 3)
            look.state = *value;
        else if (field == 4)
            look.parent = parse<pid_t>(value);
        else if (field == 5)
            look.group = parse<pid_t>(value);
        else if (field == 20)
            look.nbThreads = parse<int>(value);
        else if (field == 22)
            look.start = parse<std::uint64_t>(value);
    }
    return look.start != 0;
}

/// Whether the process that was looked at descends from the ancestor.
bool descends(const Descendants& family, pid_t id, Look look) {
    while (id != family.spared && look.start >= family.since) {
        if (look.parent == family.ancestor)
            return true;
        const auto start = look.start;
        id = look.parent;
        // Who began later than its child is another process, with the id of one that has ended.
        if (id <= 1 || !lookAt(id, look) || look.start > start)
            return false;
    }
    return false;
}

/// errno if it says that the system is short of what a file takes, rather than that a process is
/// gone or is hidden from this user; else 0.
int findShortage() { return errno == EMFILE || errno == ENFILE || errno == ENOMEM ? errno : 0; }

/// Opens a process that belongs to the family; whether it does. Its id may be another's at any
/// moment: what the descriptor stands for is what was looked at only if the start is the same. The
/// error, where there is one, is the reason why it cannot be told or opened.
bool openMember(const Descendants& family, pid_t id, Look& look, int& descriptor, int& error) {
    errno = 0;
    if (!lookAt(id, look) || look.isDead() || look.group == family.group ||
        !descends(family, id, look)) {
        error = findShortage();
        return false;
    }
    descriptor = pidfd_open(id, 0);
    if (descriptor < 0) {
        error = errno == ESRCH ? 0 : errno;
        return false;
    }
    errno = 0;
    if (startOf(id) == look.start)
        return true;
    error = findShortage();
    close(descriptor);
    return false;
}

/// Opens /proc; fails with ENOTSUP where its ids are those of another namespace than this
/// process's, or where it did not tell when the family began.
int openProcesses(const Descendants& family) {
    const int directory = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        return directory;
    char self[16] = "";
    if (family.since != 0 && readlinkat(directory, "self", self, sizeof self - 1) > 0 &&
        parse<pid_t>(self) == getpid())
        return directory;
    close(directory);
    errno = ENOTSUP;
    return -1;
}

} // namespace

Descendants::Found Descendants::visit(Visit visit, void* context) const {
    Found found;
    const int directory = openProcesses(*this);
    if (directory < 0) {
        found.error = errno;
        return found;
    }
    alignas(dirent64) char entries[4096];
    for (ssize_t size = 0; (size = getdents64(directory, entries, sizeof entries)) > 0;) {
        for (ssize_t at = 0; at < size;) {
            const auto* const entry = reinterpret_cast<const dirent64*>(entries + at);
            at += entry->d_reclen;
            const auto id = parse<pid_t>(entry->d_name);
            Look look;
            int descriptor = -1;
            int error = 0;
            if (id > 0 && openMember(*this, id, look, descriptor, error)) {
                visit({id, descriptor, look.name}, context);
                close(descriptor);
                found.any = true;
            }
            if (error != 0)
                found.error = error;
        }
    }
    close(directory);
    return found;
}

Descendants::Found Descendants::signal(int number) const {
    const auto send = [](const Member& member, void* context) {
        const int wanted = *static_cast<int*>(context);
        if (wanted != 0)
            pidfd_send_signal(member.descriptor, wanted, nullptr, 0);
    };
    return visit(send, &number);
}

DescriptorReserve::DescriptorReserve() : descriptors() {
    for (int& descriptor : descriptors)
        descriptor = open("/", O_PATH | O_CLOEXEC);
}

void DescriptorReserve::release() {
    for (int& descriptor : descriptors)
        if (const int kept = std::exchange(descriptor, -1); kept >= 0)
            close(kept);
}

std::uint64_t startOf(pid_t id) {
    Look look;
    return lookAt(id, look) ? look.start : 0;
}

} // namespace norvane::tools
