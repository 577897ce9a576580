// The system's own string, formatted-output and allocation functions. Every call of the
// standard name in the system's code is bound to the __wrap_ form (cmake/system.cmake), so
// the system calls them by their standard names; this header is for code that must name
// them directly (the host's tests and benchmarks).
#ifndef TARN_RUNTIME_CLIBWRAP_H
#define TARN_RUNTIME_CLIBWRAP_H

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

// Sizes and lengths are size_t so that a renamed call keeps the caller's calling convention.
int __wrap_memcmp(const void *a, const void *b, size_t n);
void *__wrap_memcpy(void *dst, const void *src, size_t n);
void *__wrap_memmove(void *dst, const void *src, size_t n);
void *__wrap_memset(void *dst, int c, size_t n);
char *__wrap_strcat(char *dst, const char *src);
char *__wrap_strchr(const char *s, int c);
int __wrap_strcmp(const char *a, const char *b);
char *__wrap_strcpy(char *dst, const char *src);
size_t __wrap_strlen(const char *s);
char *__wrap_strncat(char *dst, const char *src, size_t n);
int __wrap_strncmp(const char *a, const char *b, size_t n);
char *__wrap_strncpy(char *dst, const char *src, size_t n);
char *__wrap_strrchr(const char *s, int c);

int __wrap_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
int __wrap_fprintf(FILE *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));
int __wrap_sprintf(char *buffer, const char *format, ...) __attribute__((format(printf, 2, 3)));

void *__wrap_malloc(size_t size);
void *__wrap_calloc(size_t count, size_t size);
void *__wrap_realloc(void *block, size_t size);
void __wrap_free(void *block);
// The reentrant forms: the C library's context is ignored.
void *__wrap__malloc_r(void *context, size_t size);
void *__wrap__calloc_r(void *context, size_t count, size_t size);
void *__wrap__realloc_r(void *context, void *block, size_t size);
void __wrap__free_r(void *context, void *block);

// The console lock of the formatted-output functions and the memory lock. Neither nests:
// each keeps the saved level in one static word.
int _clib_io_lock(void);
int _clib_io_unlock(void);
int _clib_mem_lock(void);
int _clib_mem_unlock(void);

#ifdef __cplusplus
}
#endif

#endif
