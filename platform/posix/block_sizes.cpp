// The native checker's view of its own allocator. A module's answer is a
// heap block, and the allocator's usable size can be more than the module
// asked for: judged by it, a length could pass that runs past the block the
// module made, or bytes could be taken for a breach that are the module's
// own. So while the module is called, every block made is noted with the
// size asked for, and the answer is judged by that, as on Windows.
//
// Only the checker program itself has this file: it puts its own malloc,
// calloc, realloc, free and every other entry of the C library that makes a
// block (the aligned ones, reallocarray) in front of the C library's, which
// the module's calls reach too. An entry left out would make blocks unseen:
// a block freed in the call and made again through it would be taken for
// the freed one.
#include "os_services.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include <unistd.h>

extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* block, std::size_t size);
extern "C" void __libc_free(void* block);
extern "C" void* __libc_memalign(std::size_t alignment, std::size_t size);
extern "C" void* __libc_valloc(std::size_t size);
extern "C" void* __libc_pvalloc(std::size_t size);

namespace {

// Open addressing; a slot counts only in the generation it was filled in,
// so that each call starts with an empty table at no cost.
const std::size_t SLOTS = 8192;
const std::size_t MOST_USED = SLOTS / 2;

struct Slot {
    const void* block;
    std::size_t size;
    unsigned long generation;
};

Slot g_slots[SLOTS];
unsigned long g_generation = 1;
std::size_t g_used = 0;
bool g_keeping = false;
// A module with threads may allocate beside its call.
std::atomic_flag g_lock = ATOMIC_FLAG_INIT;

struct Locked {
    Locked()
    {
        while (g_lock.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~Locked()
    {
        g_lock.clear(std::memory_order_release);
    }
};

std::size_t first_slot(const void* block)
{
    std::uint64_t key = reinterpret_cast<std::uintptr_t>(block) >> 4;
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 40) & (SLOTS - 1);
}

bool live(const Slot& slot)
{
    return slot.generation == g_generation && slot.block != nullptr;
}

// The slot that holds the block, or the empty one where it would go.
std::size_t find_slot(const void* block)
{
    std::size_t at = first_slot(block);
    while (live(g_slots[at]) && g_slots[at].block != block) {
        at = (at + 1) & (SLOTS - 1);
    }
    return at;
}

// The blocks freed during the call that were made before it (the request's
// block the program handed over, say): the last few, while no new block
// has taken their place.
const std::size_t FREED_KEPT = 64;
struct Freed {
    const void* block;
    unsigned long generation;
};
Freed g_freed[FREED_KEPT];
std::size_t g_freed_next = 0;

void freed_made_again(const void* block)
{
    for (Freed& freed : g_freed) {
        if (freed.block == block) {
            freed.block = nullptr;
        }
    }
}

void note(const void* block, std::size_t size)
{
    if (!g_keeping || block == nullptr) {
        return;
    }
    Locked locked;
    freed_made_again(block);
    std::size_t at = find_slot(block);
    if (!live(g_slots[at])) {
        if (g_used >= MOST_USED) {
            return; // too many at once: such blocks are not known
        }
        ++g_used;
    }
    g_slots[at] = Slot{block, size, g_generation};
}

void forget(const void* block)
{
    if (!g_keeping || block == nullptr) {
        return;
    }
    Locked locked;
    std::size_t at = find_slot(block);
    if (!live(g_slots[at])) {
        g_freed[g_freed_next] = Freed{block, g_generation};
        g_freed_next = (g_freed_next + 1) % FREED_KEPT;
        return;
    }
    // Close the gap, so that no later entry of the same run is cut off.
    std::size_t gap = at;
    for (std::size_t next = (at + 1) & (SLOTS - 1); live(g_slots[next]); next = (next + 1) & (SLOTS - 1)) {
        std::size_t home = first_slot(g_slots[next].block);
        bool between = gap <= next ? (home > gap && home <= next) : (home > gap || home <= next);
        if (!between) {
            g_slots[gap] = g_slots[next];
            gap = next;
        }
    }
    g_slots[gap].block = nullptr;
    --g_used;
}

} // namespace

extern "C" void* malloc(std::size_t size)
{
    void* block = __libc_malloc(size);
    note(block, size);
    return block;
}

extern "C" void* calloc(std::size_t count, std::size_t size)
{
    void* block = __libc_calloc(count, size);
    note(block, count * size);
    return block;
}

extern "C" void* realloc(void* block, std::size_t size)
{
    forget(block);
    void* moved = __libc_realloc(block, size);
    note(moved, size);
    return moved;
}

// The aligned blocks all come from the C library's memalign, as its own
// aligned_alloc and posix_memalign do.
extern "C" void* memalign(std::size_t alignment, std::size_t size)
{
    void* block = __libc_memalign(alignment, size);
    note(block, size);
    return block;
}

extern "C" void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    void* block = __libc_memalign(alignment, size);
    note(block, size);
    return block;
}

extern "C" int posix_memalign(void** result, std::size_t alignment, std::size_t size)
{
    // The alignment must be a power of two and a multiple of a pointer's size.
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0 || alignment == 0) {
        return EINVAL;
    }
    void* block = __libc_memalign(alignment, size);
    if (block == nullptr) {
        return ENOMEM;
    }
    note(block, size);
    *result = block;
    return 0;
}

extern "C" void* valloc(std::size_t size)
{
    void* block = __libc_valloc(size);
    note(block, size);
    return block;
}

// A whole number of pages, as many as the size needs (one for none): the
// block is that long, by the function's own promise.
extern "C" void* pvalloc(std::size_t size)
{
    void* block = __libc_pvalloc(size);
    std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    note(block, size == 0 ? page : (size + page - 1) / page * page);
    return block;
}

extern "C" void* reallocarray(void* block, std::size_t count, std::size_t size)
{
    if (size != 0 && count > SIZE_MAX / size) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(block, count * size);
}

extern "C" void free(void* block)
{
    forget(block);
    __libc_free(block);
}

const char BLOCK_SIZE_KIND[] = "exact";

void block_sizes_keep(bool on)
{
    Locked locked;
    ++g_generation;
    g_used = 0;
    g_keeping = on;
}

bool block_size_asked(const void* block, std::size_t& size)
{
    Locked locked;
    std::size_t at = find_slot(block);
    if (block == nullptr || !live(g_slots[at])) {
        return false;
    }
    size = g_slots[at].size;
    return true;
}

bool block_freed_in_call(const void* block)
{
    Locked locked;
    for (const Freed& freed : g_freed) {
        if (block != nullptr && freed.block == block && freed.generation == g_generation) {
            return true;
        }
    }
    return false;
}
