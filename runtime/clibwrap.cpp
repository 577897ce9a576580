// The system's string and memory functions, formatted output and allocation functions.
// Every call of the standard names in the system is bound here (cmake/system.cmake).
#include "runtime/clibwrap.h"

#include <stdint.h>

#include "card_stdio.h"
#include "nucleus.h"

namespace {

// A word access to memory that may hold anything (the word paths run only at aligned
// addresses).
typedef uint32_t __attribute__((may_alias)) Word;

bool aligned(const void *p) { return (reinterpret_cast<uintptr_t>(p) & 3u) == 0; }

// The word as the card's processor reads it: the byte at the lowest address is the most
// significant, so comparing these compares the first differing byte.
uint32_t big_endian(uint32_t w)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return __builtin_bswap32(w);
#else
    return w;
#endif
}

int byte_order(unsigned char a, unsigned char b) { return a > b ? 1 : -1; }

}  // namespace

extern "C" int __wrap_memcmp(const void *a, const void *b, size_t n)
{
    const unsigned char *pa = static_cast<const unsigned char *>(a);
    const unsigned char *pb = static_cast<const unsigned char *>(b);
    if (n > 7 && aligned(pa) && aligned(pb)) {
        for (size_t words = n / 4; words != 0; --words, pa += 4, pb += 4) {
            uint32_t wa = *reinterpret_cast<const Word *>(pa);
            uint32_t wb = *reinterpret_cast<const Word *>(pb);
            if (wa != wb)
                return big_endian(wa) > big_endian(wb) ? 1 : -1;
        }
        n %= 4;
    }
    for (; n != 0; --n, ++pa, ++pb) {
        if (*pa != *pb)
            return byte_order(*pa, *pb);
    }
    return 0;
}

extern "C" void *__wrap_memcpy(void *dst, const void *src, size_t n)
{
    unsigned char *d = static_cast<unsigned char *>(dst);
    const unsigned char *s = static_cast<const unsigned char *>(src);
    if (n > 7 && aligned(d) && aligned(s)) {
        Word *dw = reinterpret_cast<Word *>(d);
        const Word *sw = reinterpret_cast<const Word *>(s);
        for (size_t rounds = n / 16; rounds != 0; --rounds, dw += 4, sw += 4) {
            dw[0] = sw[0];
            dw[1] = sw[1];
            dw[2] = sw[2];
            dw[3] = sw[3];
        }
        for (size_t words = (n / 4) % 4; words != 0; --words)
            *dw++ = *sw++;
        d = reinterpret_cast<unsigned char *>(dw);
        s = reinterpret_cast<const unsigned char *>(sw);
        n %= 4;
    }
    while (n-- != 0)
        *d++ = *s++;
    return dst;
}

extern "C" void *__wrap_memmove(void *dst, const void *src, size_t n)
{
    uintptr_t d = reinterpret_cast<uintptr_t>(dst);
    uintptr_t s = reinterpret_cast<uintptr_t>(src);
    if (s < d && s + n > d) {
        unsigned char *to = static_cast<unsigned char *>(dst) + n;
        const unsigned char *from = static_cast<const unsigned char *>(src) + n;
        while (n-- != 0)
            *--to = *--from;
        return dst;
    }
    // Forward is safe when dst lies below src.
    return __wrap_memcpy(dst, src, n);
}

extern "C" void *__wrap_memset(void *dst, int c, size_t n)
{
    unsigned char *d = static_cast<unsigned char *>(dst);
    const unsigned char byte = static_cast<unsigned char>(c);
    while (n != 0 && !aligned(d)) {
        *d++ = byte;
        --n;
    }
    if (n > 4) {
        const uint32_t word = byte * 0x01010101u;
        for (; n > 3; n -= 4, d += 4)
            *reinterpret_cast<Word *>(d) = word;
    }
    while (n-- != 0)
        *d++ = byte;
    return dst;
}

extern "C" char *__wrap_strcat(char *dst, const char *src)
{
    __wrap_strcpy(dst + __wrap_strlen(dst), src);
    return dst;
}

extern "C" char *__wrap_strchr(const char *s, int c)
{
    const char ch = static_cast<char>(c);
    for (;; ++s) {
        if (*s == ch)
            return const_cast<char *>(s);
        if (*s == '\0')
            return nullptr;
    }
}

extern "C" int __wrap_strcmp(const char *a, const char *b)
{
    const unsigned char *pa = reinterpret_cast<const unsigned char *>(a);
    const unsigned char *pb = reinterpret_cast<const unsigned char *>(b);
    for (; *pa == *pb; ++pa, ++pb) {
        if (*pa == '\0')
            return 0;
    }
    return byte_order(*pa, *pb);
}

extern "C" char *__wrap_strcpy(char *dst, const char *src)
{
    char *d = dst;
    while ((*d++ = *src++) != '\0') {
    }
    return dst;
}

extern "C" size_t __wrap_strlen(const char *s)
{
    const char *p = s;
    while (*p != '\0')
        ++p;
    return static_cast<size_t>(p - s);
}

extern "C" char *__wrap_strncat(char *dst, const char *src, size_t n)
{
    char *d = dst + __wrap_strlen(dst);
    for (; n != 0 && *src != '\0'; --n)
        *d++ = *src++;
    *d = '\0';
    return dst;
}

extern "C" int __wrap_strncmp(const char *a, const char *b, size_t n)
{
    const unsigned char *pa = reinterpret_cast<const unsigned char *>(a);
    const unsigned char *pb = reinterpret_cast<const unsigned char *>(b);
    for (; n != 0; --n, ++pa, ++pb) {
        if (*pa != *pb)
            return byte_order(*pa, *pb);
        if (*pa == '\0')
            break;
    }
    return 0;
}

extern "C" char *__wrap_strncpy(char *dst, const char *src, size_t n)
{
    char *d = dst;
    for (; n != 0 && *src != '\0'; --n)
        *d++ = *src++;
    for (; n != 0; --n)
        *d++ = '\0';
    return dst;
}

extern "C" char *__wrap_strrchr(const char *s, int c)
{
    const char ch = static_cast<char>(c);
    const char *last = nullptr;
    for (;; ++s) {
        if (*s == ch)
            last = s;
        if (*s == '\0')
            return const_cast<char *>(last);
    }
}

// ---- formatted output -------------------------------------------------------------------

namespace {

// Writes formatted text to a stream: the console streams by descriptor, any other stream
// (a file opened on a card drive) through the C library's fwrite. Answers whether all of it
// went.
bool write_out(FILE *stream, const char *text, unsigned n)
{
    if (stream == stdout || stream == stderr)
        return card_write(stream == stdout ? 1 : 2, text, n) >= 0;
    return n == 0 || card_fwrite(text, 1, n, stream) == n;
}

// Formats onto a stream. The host's formatter writes into memory, so the text is formatted
// into a local buffer, or into a block of the card's pool when it is longer, and then written
// whole; the console is unbuffered, so it has left when this returns. Formatting and writing
// run under the console lock. A stream that takes less than the text answers -1.
int format_onto(FILE *stream, const char *format, va_list ap)
{
    _clib_io_lock();
    char local[256];
    va_list again;
    va_copy(again, ap);
    int n = vsnprintf(local, sizeof local, format, ap);
    bool written = true;
    if (n >= 0) {
        if (static_cast<size_t>(n) < sizeof local) {
            written = write_out(stream, local, static_cast<unsigned>(n));
        } else if (char *whole = static_cast<char *>(RTL_malloc(static_cast<size_t>(n) + 1))) {
            n = vsnprintf(whole, static_cast<size_t>(n) + 1, format, again);
            if (n > 0)
                written = write_out(stream, whole, static_cast<unsigned>(n));
            RTL_free(whole);
        } else {
            // No room for the whole text: what fitted is written and counted.
            n = static_cast<int>(sizeof local) - 1;
            written = write_out(stream, local, static_cast<unsigned>(n));
        }
    }
    va_end(again);
    _clib_io_unlock();
    return written ? n : -1;
}

}  // namespace

extern "C" int __wrap_printf(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int result = format_onto(stdout, format, ap);
    va_end(ap);
    return result;
}

extern "C" int __wrap_fprintf(FILE *stream, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int result = format_onto(stream, format, ap);
    va_end(ap);
    return result;
}

extern "C" int __wrap_sprintf(char *buffer, const char *format, ...)
{
    // No length limit, as on the card: the caller's buffer must hold the text and its NUL.
    va_list ap;
    va_start(ap, format);
    _clib_io_lock();
    int result = vsprintf(buffer, format, ap);
    _clib_io_unlock();
    va_end(ap);
    return result;
}

// ---- allocation -------------------------------------------------------------------------

namespace {

const char kMallocFailed[] = "\r\n\x1b[31;1m__wrap_malloc()->NULL\x1b[0m\r\n";
const char kMallocRFailed[] = "\r\n\x1b[31;1m__wrap__malloc_r()->NULL\x1b[0m\r\n";
const char kCallocRFailed[] = "\r\n\x1b[31;1m__wrap__calloc_r()->NULL\x1b[0m\r\n";
const char kReallocRFailed[] = "\r\n\x1b[31;1m__wrap__realloc_r()->NULL\x1b[0m\r\n";

template <size_t N>
void *report_null(void *block, const char (&line)[N])
{
    if (block == nullptr)
        card_write(2, line, N - 1);
    return block;
}

}  // namespace

extern "C" void *__wrap_malloc(size_t size) { return report_null(RTL_malloc(size), kMallocFailed); }

extern "C" void *__wrap_calloc(size_t count, size_t size) { return RTL_calloc(count, size); }

extern "C" void *__wrap_realloc(void *block, size_t size) { return RTL_realloc(block, size); }

extern "C" void __wrap_free(void *block) { RTL_free(block); }

extern "C" void *__wrap__malloc_r(void *, size_t size)
{
    return report_null(__wrap_malloc(size), kMallocRFailed);
}

extern "C" void *__wrap__calloc_r(void *, size_t count, size_t size)
{
    return report_null(__wrap_calloc(count, size), kCallocRFailed);
}

extern "C" void *__wrap__realloc_r(void *, void *block, size_t size)
{
    return report_null(__wrap_realloc(block, size), kReallocRFailed);
}

extern "C" void __wrap__free_r(void *, void *block) { __wrap_free(block); }
