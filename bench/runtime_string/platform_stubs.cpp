// The platform entries the string functions' unit refers to; the benchmark calls none of them.
#include <cstdlib>

#include "card_stdio.h"
#include "nucleus.h"

extern "C" {
int card_write(int, const void *, unsigned n) { return static_cast<int>(n); }
VOID *RTL_malloc(size_t) { std::abort(); }
VOID *RTL_calloc(size_t, size_t) { std::abort(); }
VOID *RTL_realloc(VOID *, size_t) { std::abort(); }
VOID RTL_free(VOID *) { std::abort(); }
INT ESAL_GE_INT_Global_Set(INT level) { return level; }
INT NU_Control_Interrupts(INT level) { return level; }
}
