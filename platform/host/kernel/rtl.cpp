// The run-time library's heap: blocks of the cached system pool, never waiting.
#include <cstdint>

#include "core.h"

extern "C" {

using namespace host::kernel;

VOID *RTL_malloc(size_t size) {
    if (size == 0 || size > UINT32_MAX) return nullptr;
    void *p = nullptr;
    if (NU_Allocate_Memory(host::cached_pool(), &p, static_cast<UNSIGNED>(size), NU_NO_SUSPEND) !=
        NU_SUCCESS) {
        return nullptr;
    }
    return p;
}

VOID *RTL_calloc(size_t count, size_t size) {
    if (count == 0 || size == 0 || count > SIZE_MAX / size) return nullptr;
    void *p = RTL_malloc(count * size);
    if (p) std::memset(p, 0, count * size);
    return p;
}

VOID *RTL_realloc(VOID *block, size_t size) {
    if (!block) return RTL_malloc(size);
    size_t have = block_capacity(block);
    if (have == 0) return nullptr;  // not one of ours: left alone
    if (size == 0) {
        RTL_free(block);
        return nullptr;
    }
    if (size <= have) return block;
    void *p = RTL_malloc(size);
    if (!p) return nullptr;  // the old block stays valid
    std::memcpy(p, block, have);
    RTL_free(block);
    return p;
}

VOID RTL_free(VOID *block) {
    if (block) NU_Deallocate_Memory(block);
}

}  // extern "C"
