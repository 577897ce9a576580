// Entries into a piece of system code, for the tests of the binding.
#ifndef TARN_TESTS_RUNTIME_SYSTEM_SIDE_H
#define TARN_TESTS_RUNTIME_SYSTEM_SIDE_H

#include <stddef.h>

void *sys_malloc(size_t size);
void sys_free(void *block);
char *sys_new_array(size_t size);
void sys_delete_array(char *block);
int *sys_new_object();  // a constructed object's field, or null
void sys_delete_object(int *value);
size_t sys_strlen(const char *s);
int sys_printf(const char *text, int number);
int sys_puts(const char *text);
// fopen(path, "w"), fprintf "%s=%d\n", fclose: fprintf's answer, or -2 / -3 for the open / close.
int sys_fprintf_file(const char *path, const char *text, int number);
[[noreturn]] void sys_abort();

#endif
