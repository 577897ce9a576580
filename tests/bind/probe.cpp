// Compiled as system code but outside the system's archives: calls the binding's check must
// refuse, beside calls it must let through.
#include <ctype.h>
#include <exception>
#include <new>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include "nucleus.h"

namespace host::bus {
unsigned machine_checks();  // the host platform's own, not its interface
}

struct alignas(64) Line {
    char bytes[64];
};

// Refused: the host's streams, its heap and its C++ library.
char *probe_refused(const char *format, ...)
{
    static char line[80];
    if (fgets(line, sizeof line, stdin) == nullptr) std::set_terminate(nullptr);
    va_list ap;
    va_start(ap, format);
    vprintf(format, ap);
    va_end(ap);
    delete new Line;
    if (host::bus::machine_checks() != 0) return nullptr;
    return strdup(line);
}

// Let through: the bound names, the platform's interface, zlib and computing C functions.
int probe_allowed(char *buffer, unsigned size, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buffer, size, format, ap);
    va_end(ap);
    buffer[0] = static_cast<char>(toupper(buffer[0]));
    printf("%s\n", buffer);
    NU_Sleep(1);
    z_stream stream;
    memset(&stream, 0, sizeof stream);
    inflateEnd(&stream);
    free(malloc(1));
    delete[] new char[2];
    return n;
}

// Refused: a class whose implicit deleting destructor, an inline definition, frees through the
// card's heap (the loader's vtable here makes it be emitted). Its other destructors free
// nothing and pass.
struct ProbeLoader {
    virtual ~ProbeLoader() = default;
    virtual int load();
};

int ProbeLoader::load() { return 0; }

int probe_loader()
{
    ProbeLoader *loader = new ProbeLoader;
    int r = loader ? loader->load() : 1;
    delete loader;
    return r;
}
