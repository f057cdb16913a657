// The block sizes where the program does not see its allocator: the
// allocator's usable size, which can be more than the module asked for.
// Under AddressSanitizer the usable size is the size asked for.
#include "os_services.h"

#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
const char BLOCK_SIZE_KIND[] = "exact";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
const char BLOCK_SIZE_KIND[] = "exact";
#else
const char BLOCK_SIZE_KIND[] = "usable";
#endif
#else
const char BLOCK_SIZE_KIND[] = "usable";
#endif

void block_sizes_keep(bool)
{
}

bool block_size_asked(const void* block, std::size_t& size)
{
    if (block == nullptr || BLOCK_SIZE_KIND[0] != 'e') {
        return false;
    }
    size = malloc_usable_size(const_cast<void*>(block));
    return true;
}

bool block_freed_in_call(const void*)
{
    return false;
}
