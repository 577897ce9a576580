// Buffered files over NU_Open/NU_Read/NU_Seek: a 4 KiB read buffer per file, writes go
// straight through (after the buffered data is dropped).
#include "host/card_stdio.h"

#include "nu_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

namespace {

// Implements stdio-style calls on card files by handing out a CardFile cast to FILE *. Each call
// looks its pointer up in a set of open files, and one that isn't there is refused without being
// dereferenced. Reads copy out of the buffer that fill() loads at pos; writes go to the NU_ layer
// at pos and empty the buffer. pos decides where a transfer starts: the NU_ handle's own offset
// runs ahead of it, so it is set again before each read or write.
struct CardFile {
    INT fd = -1;
    bool readable = false;
    bool writable = false;
    bool eof = false;
    bool error = false;
    uint32_t pos = 0;        // the caller's position
    uint32_t buf_start = 0;  // file offset of buf[0]
    uint32_t buf_len = 0;
    unsigned char buf[4096];
};

std::set<CardFile *> &files() {
    static std::set<CardFile *> s;
    return s;
}

CardFile *card(FILE *f) {
    auto *c = reinterpret_cast<CardFile *>(f);
    return files().count(c) ? c : nullptr;
}

// Makes the buffer hold the byte at pos when the file has one.
bool fill(CardFile *c) {
    // A hit needs no I/O. With buf_start 4096 and buf_len 100, positions 4096 to 4195 hit and 4196
    // reads again; a buf_len of 0 never hits.
    if (c->pos >= c->buf_start && c->pos < c->buf_start + c->buf_len) return true;
    if (NU_Seek(c->fd, INT32(c->pos), PSEEK_SET) < 0) {
        c->error = true;
        return false;
    }
    INT32 n = NU_Read(c->fd, reinterpret_cast<CHAR *>(c->buf), INT32(sizeof c->buf));
    if (n < 0) {
        c->error = true;
        return false;
    }
    c->buf_start = c->pos;
    c->buf_len = uint32_t(n);
    // A read that reaches the end but returns some bytes leaves eof clear; it is set by the next
    // fill(), which gets none.
    if (n == 0) c->eof = true;
    return n > 0;
}

}  // namespace

extern "C" {

FILE *card_fopen(const char *path, const char *mode) {
    if (!path || !mode) {
        errno = EINVAL;
        return nullptr;
    }
    bool plus = std::strchr(mode, '+') != nullptr;
    UINT16 flags;
    switch (mode[0]) {
    case 'r': flags = plus ? PO_RDWR : PO_RDONLY; break;
    case 'w': flags = UINT16((plus ? PO_RDWR : PO_WRONLY) | PO_CREAT | PO_TRUNC); break;
    case 'a': flags = UINT16((plus ? PO_RDWR : PO_WRONLY) | PO_CREAT | PO_APPEND); break;
    default: errno = EINVAL; return nullptr;
    }
    INT fd = NU_Open(path, UINT16(flags | PO_BINARY), PS_IREAD | PS_IWRITE);
    if (fd < 0) {
        errno = fd == NUF_NOFILE ? ENOENT : EACCES;
        return nullptr;
    }
    auto *c = new (std::nothrow) CardFile;
    if (!c) {
        NU_Close(fd);
        errno = ENOMEM;
        return nullptr;
    }
    c->fd = fd;
    c->readable = mode[0] == 'r' || plus;
    c->writable = mode[0] != 'r' || plus;
    files().insert(c);
    return reinterpret_cast<FILE *>(c);
}

size_t card_fread(void *buffer, size_t size, size_t count, FILE *file) {
    CardFile *c = card(file);
    if (!c || !buffer || size == 0 || count == 0) return 0;
    if (!c->readable) {
        c->error = true;
        return 0;
    }
    size_t want = size * count;
    if (count != 0 && want / count != size) return 0;
    auto *out = static_cast<unsigned char *>(buffer);
    size_t got = 0;
    // Each pass copies what the buffer holds from pos on. Ten bytes at pos 4090 with bytes 0 to
    // 4095 buffered take 6, refill at 4096, then take 4.
    while (got < want) {
        if (!fill(c)) break;
        uint32_t off = c->pos - c->buf_start;
        size_t k = std::min<size_t>(want - got, c->buf_len - off);
        std::memcpy(out + got, c->buf + off, k);
        got += k;
        c->pos += uint32_t(k);
    }
    // A partial last item isn't counted, though pos has moved past its bytes: 10 bytes with size 4
    // return 2.
    return got / size;
}

size_t card_file_write(const void *buffer, size_t size, size_t count, FILE *file) {
    CardFile *c = card(file);
    if (!c || !buffer || size == 0 || count == 0) return 0;
    size_t want = size * count;
    if (!c->writable || want > 0x7FFFFFFF) {
        c->error = true;
        return 0;
    }
    // Buffered bytes may overlap the ones about to change, so a later read must fetch them again.
    c->buf_len = 0;
    INT32 at = NU_Seek(c->fd, INT32(c->pos), PSEEK_SET);
    INT32 n = at < 0 ? at : NU_Write(c->fd, static_cast<const CHAR *>(buffer), INT32(want));
    if (n < 0) {
        c->error = true;
        return 0;
    }
    // Appends land at the end: learn where.
    INT32 now = NU_Seek(c->fd, 0, PSEEK_CUR);
    c->pos = now >= 0 ? uint32_t(now) : c->pos + uint32_t(n);
    if (size_t(n) < want) c->error = true;
    return size_t(n) / size;
}

int card_fgetc(FILE *file) {
    unsigned char b;
    // b is unsigned, so a 0xFF byte returns 255 and stays distinct from EOF.
    return card_fread(&b, 1, 1, file) == 1 ? b : EOF;
}

int card_fseek(FILE *file, long offset, int whence) {
    CardFile *c = card(file);
    if (!c) return -1;
    long base;
    switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = long(c->pos); break;
    case SEEK_END: {
        INT32 end = NU_Seek(c->fd, 0, PSEEK_END);
        if (end < 0) return -1;
        base = end;
        break;
    }
    default: errno = EINVAL; return -1;
    }
    long to = base + offset;
    // Measuring the size moves the handle to the end, but pos is untouched and the next transfer
    // seeks back to it. A target equal to the size is allowed: in a 100-byte file 100 passes and
    // 101 fails.
    INT32 size = NU_Seek(c->fd, 0, PSEEK_END);
    if (to < 0 || size < 0 || to > long(size)) {
        errno = EINVAL;
        return -1;
    }
    c->pos = uint32_t(to);
    c->eof = false;
    return 0;
}

long card_ftell(FILE *file) {
    CardFile *c = card(file);
    return c ? long(c->pos) : -1L;
}

void card_rewind(FILE *file) {
    CardFile *c = card(file);
    if (!c) return;
    c->pos = 0;
    c->eof = false;
    c->error = false;
}

int card_feof(FILE *file) {
    CardFile *c = card(file);
    return c && c->eof;
}

int card_ferror(FILE *file) {
    CardFile *c = card(file);
    return c && c->error;
}

int card_fclose(FILE *file) {
    CardFile *c = card(file);
    if (!c) return EOF;
    STATUS r = NU_Close(c->fd);
    // The CardFile goes away even when NU_Close fails, and erasing it first makes later lookups of
    // this pointer fail.
    files().erase(c);
    delete c;
    return r == 0 ? 0 : EOF;
}

int card_is_file(FILE *file) { return card(file) != nullptr; }

}  // extern "C"
