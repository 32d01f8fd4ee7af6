#include "allocations.h"

#include <cstdlib>
#include <new>

namespace norvane {

thread_local Allocations allocations;

namespace {

bool mustFail(std::size_t size) {
    allocations.bytes += size;
    if (allocations.good < 0 || allocations.good-- > 0)
        return false;
    allocations.good = --allocations.bad > 0 ? 0 : -1;
    return true;
}

} // namespace
} // namespace norvane

void* operator new(std::size_t size) {
    void* const memory = norvane::mustFail(size) ? nullptr : std::malloc(size);
    if (memory == nullptr)
        throw std::bad_alloc();
    return memory;
}

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
