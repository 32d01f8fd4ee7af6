#include "tools/descendants.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>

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
    std::uint64_t start = 0;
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

/// Opens a process that belongs to the family; whether it does. Its id may be another's at any
/// moment: what the descriptor stands for is what was looked at only if the start is the same.
bool openMember(const Descendants& family, pid_t id, Look& look, int& descriptor) {
    if (!lookAt(id, look) || look.state == 'Z' || look.group == family.group ||
        !descends(family, id, look))
        return false;
    descriptor = pidfd_open(id, 0);
    if (descriptor < 0)
        return false;
    if (startOf(id) == look.start)
        return true;
    close(descriptor);
    return false;
}

} // namespace

bool Descendants::visit(Visit visit, void* context) const {
    const int directory = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        return false;
    bool found = false;
    alignas(dirent64) char entries[4096];
    for (ssize_t size = 0; (size = getdents64(directory, entries, sizeof entries)) > 0;) {
        for (ssize_t at = 0; at < size;) {
            const auto* const entry = reinterpret_cast<const dirent64*>(entries + at);
            at += entry->d_reclen;
            const auto id = parse<pid_t>(entry->d_name);
            Look look;
            int descriptor = -1;
            if (id <= 0 || !openMember(*this, id, look, descriptor))
                continue;
            visit({id, descriptor, look.name}, context);
            close(descriptor);
            found = true;
        }
    }
    close(directory);
    return found;
}

bool Descendants::signal(int number) const {
    const auto send = [](const Member& member, void* context) {
        const int wanted = *static_cast<int*>(context);
        if (wanted != 0)
            pidfd_send_signal(member.descriptor, wanted, nullptr, 0);
    };
    return visit(send, &number);
}

std::uint64_t startOf(pid_t id) {
    Look look;
    return lookAt(id, look) ? look.start : 0;
}

} // namespace norvane::tools
