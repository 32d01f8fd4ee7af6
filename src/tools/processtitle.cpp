#include "tools/processtitle.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace norvane::tools {

namespace {

// The kernel shows what stands in the memory of the arguments, which follow each other.
char* room = nullptr;
std::size_t roomSize = 0;

} // namespace

void keepTitle(int argc, char* argv[]) {
    if (argc <= 0)
        return;
    room = argv[0];
    roomSize = static_cast<std::size_t>(argv[argc - 1] - argv[0]) + std::strlen(argv[argc - 1]);
}

void setTitle(const char* title) {
    if (room == nullptr)
        return;
    std::memset(room, 0, roomSize);
    std::copy_n(title, std::min(roomSize, std::strlen(title)), room);
}

} // namespace norvane::tools
