// The test program's own operator new, which can be told to fail: memory
// that runs out while the program copies a large text.
#include "test_support.h"

#include <cstdlib>
#include <new>

std::size_t g_fail_new_from = 0;

void* operator new(std::size_t size)
{
    if (g_fail_new_from != 0 && size >= g_fail_new_from) {
        throw std::bad_alloc();
    }
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}
