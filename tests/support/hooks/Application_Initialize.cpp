// Default application entry of the tests: the test's own entry when it set one, else nothing.
#include "host/kernel.h"
#include "nucleus.h"

extern "C" STATUS Application_Initialize(NU_MEMORY_POOL *mem_pool, NU_MEMORY_POOL *uncached_mem_pool) {
    const auto &entry = host::test_application();
    return entry ? entry(mem_pool, uncached_mem_pool) : NU_SUCCESS;
}
