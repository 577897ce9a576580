// Built as system code (tarn_system_library): its calls of the standard names and of the
// allocation operators must reach the runtime's own versions.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "system_side.h"

void *sys_malloc(size_t size) { return malloc(size); }
void sys_free(void *block) { free(block); }
char *sys_new_array(size_t size) { return new char[size]; }
void sys_delete_array(char *block) { delete[] block; }

struct Counted {
    int value;
    Counted() : value(7) {}
};

int *sys_new_object()
{
    Counted *object = new Counted;
    return object != nullptr ? &object->value : nullptr;
}
void sys_delete_object(int *value) { delete reinterpret_cast<Counted *>(value); }

size_t sys_strlen(const char *s) { return strlen(s); }
int sys_printf(const char *text, int number) { return printf("%s %d\n", text, number); }
int sys_puts(const char *text) { return puts(text); }
void sys_abort() { abort(); }
