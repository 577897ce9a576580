// Descriptors: opening a file, reading and writing it (the lamp around each transfer, the
// write inhibit before a write), seeking, truncating and closing.
#include "api.h"
#include "names.h"

using namespace fs;
using namespace fs::api;

extern "C" {

// Returns the index of the descriptor taken. Whatever can be refused from the flags, the name or
// the descriptor table is refused before create_file or truncate changes the disk.
INT NU_Open(const CHAR *path, UINT16 flag, UINT16 mode) {
    Transfers transfers;
    // A create or a truncate writes the disk: the write inhibit answers first.
    if (flag & (PO_CREAT | PO_TRUNC)) {
        INT inhibit = readInhibitDisk();
        if (inhibit != 0) return inhibit;
    }
    Stamp stamp;
    int slot;
    Parsed p;
    Mount *m;
    int r = prepare(path, slot, p, m);
    if (r != 0) return r;
    // The low two bits hold the access mode; the value 3 names none of them.
    unsigned access = flag & 3;
    if (access == 3) return NUF_BADPARM;
    bool writing = access != 0;
    if ((flag & PO_TRUNC) && !writing) return NUF_ACCES;
    if (p.path.empty()) return NUF_ACCES;
    std::string name = trim_name(p.path.back());
    if (has_wildcard(name)) return NUF_INVNAME;
    int fd = -1;
    for (int i = 0; i < kDescriptors && fd < 0; i++)
        if (!st().descs[i].used) fd = i;
    // Checked before the lookup and the create, so a full table does not leave a new empty file
    // behind.
    if (fd < 0) return NUF_PEMFILE;
    Engine &eng = *m->engine;
    Dir parent;
    Entry e;
    r = eng.lookup(p.path, parent, e);
    if (r < 0) return r;
    if (r == 1) {
        if (e.is_dir() || e.is_volume()) return NUF_ACCES;
        if ((flag & PO_CREAT) && (flag & PO_EXCL)) return NUF_EXIST;
        if (writing && (e.attr() & ARDONLY)) return NUF_ACCES;
    } else {
        if (!(flag & PO_CREAT)) return NUF_NOFILE;
        uint8_t attr = ARCHIVE;
        // Read permission without write permission makes the new file read-only on the disk. The
        // ARDONLY test above covers existing files only, so this descriptor may still write to the
        // file it has just created.
        if ((mode & PS_IREAD) && !(mode & PS_IWRITE)) attr |= ARDONLY;
        r = eng.create_file(parent, name, attr, e);
        if (r != 0) return r;
    }
    // Must be asked before open_node, which enters the node itself and would make the answer true
    // every time.
    bool shared = eng.is_open(parent.cluster(), e.slot);
    Node *n = eng.open_node(parent, e, r);
    if (!n) return r;
    // Exclusion works both ways: an exclusive holder keeps others out, and an exclusive request
    // fails while anyone else has the file open. The reference just taken is given back.
    if ((shared && (n->exclusive || (flag & PO_NOSHAREANY)))) {
        eng.close_node(n);
        return NUF_SHARE;
    }
    if (flag & PO_NOSHAREANY) n->exclusive = true;
    // Comes after the sharing test, so an open that is refused leaves the file's contents alone.
    if (flag & PO_TRUNC) {
        r = eng.truncate(n, 0);
        if (r != 0) {
            eng.close_node(n);
            return r;
        }
    }
    Desc &d = st().descs[fd];
    d.used = true;
    // The generation changes on open and on close. A call that saved the old value can tell that
    // its descriptor number now stands for another open.
    d.gen++;
    d.drive = p.drive;
    d.node = n;
    d.pos = 0;
    d.flags = flag;
    return fd;
}

INT32 NU_Read(INT fd, CHAR *buffer, INT32 count) {
    Transfers transfers;
    Desc *d = descriptor(fd);
    if (!d) return NUF_BADFILE;
    int slot = user_slot(caller());
    Mount *m;
    int r = ready(slot, d->drive, m);
    if (r != 0) return r;
    if ((d->flags & 3) == PO_WRONLY) return NUF_ACCES;
    if (!buffer || count < 0) return NUF_BADPARM;
    uint32_t gen = d->gen;
    access_lamp(1);
    int64_t n = NUF_BADFILE;
    // Looked up again after the lamp call: if the descriptor was closed or reused meanwhile, the
    // generation differs, nothing is transferred and n stays NUF_BADFILE. The lamp is still
    // switched off below.
    d = descriptor(fd);
    if (d && d->gen == gen && (m = mounted(d->drive)) != nullptr) {
        n = m->engine->read(d->node, d->pos, reinterpret_cast<uint8_t *>(buffer), uint32_t(count));
        // The position moves by the bytes really read; at the end of the file or on an error it
        // stays.
        if (n > 0) d->pos += uint32_t(n);
    }
    transfers.settle();
    access_lamp(0);
    return INT32(n);
}

INT32 NU_Write(INT fd, const CHAR *buffer, INT32 count) {
    Transfers transfers;
    Desc *d = descriptor(fd);
    if (!d) return NUF_BADFILE;
    uint32_t gen = d->gen;
    INT inhibit = readInhibitDisk();
    if (inhibit != 0) return inhibit;
    d = descriptor(fd);
    if (!d || d->gen != gen) return NUF_BADFILE;
    int slot = user_slot(caller());
    Mount *m;
    int r = ready(slot, d->drive, m);
    if (r != 0) return r;
    if ((d->flags & 3) == PO_RDONLY) return NUF_ACCES;
    if (!buffer || count < 0) return NUF_BADPARM;
    access_lamp(1);
    int64_t n = NUF_BADFILE;
    {
        Stamp stamp;
        d = descriptor(fd);
        if (d && d->gen == gen && (m = mounted(d->drive)) != nullptr) {
            // Done at each write, not once at open, because another descriptor on the same node
            // may have made the file longer. With a size of 100, writing 20 bytes leaves the
            // position at 120.
            if (d->flags & PO_APPEND) d->pos = d->node->size;
            n = m->engine->write(d->node, d->pos, reinterpret_cast<const uint8_t *>(buffer), uint32_t(count));
            // A disk that fills up gives a count below the one asked for, and the position follows
            // that count.
            if (n > 0) d->pos += uint32_t(n);
        }
    }
    transfers.settle();
    access_lamp(0);
    return INT32(n);
}

INT32 NU_Seek(INT fd, INT32 offset, INT16 origin) {
    Desc *d = descriptor(fd);
    if (!d) return NUF_BADFILE;
    if (d->node->damaged) return NUF_IO_ERROR;
    int64_t base;
    switch (origin) {
    case PSEEK_SET: base = 0; break;
    case PSEEK_CUR: base = d->pos; break;
    case PSEEK_END: base = d->node->size; break;
    default: return NUF_BADPARM;
    }
    // The sum is made in 64 bits, so a large position plus a large offset cannot wrap before the
    // range test.
    int64_t to = base + offset;
    // The position may reach the size but not pass it; Engine::write refuses a start beyond the
    // end. With a size of 100 and a position of 40, PSEEK_CUR with -10 gives 30, and PSEEK_END
    // with 1 is refused.
    if (to < 0 || to > int64_t(d->node->size) || to > INT32_MAX) return NUF_BADPARM;
    d->pos = uint32_t(to);
    return INT32(to);
}

STATUS NU_Close(INT fd) {
    Desc *d = descriptor(fd);
    if (!d) return NUF_BADFILE;
    Mount *m = mounted(d->drive);
    // Without a mounted volume the node is not touched, and the descriptor is still released.
    if (m) {
        if (d->node->exclusive && d->node->refs == 1) d->node->exclusive = false;
        m->engine->close_node(d->node);
    }
    d->used = false;
    d->gen++;
    return NU_SUCCESS;
}

// Descriptors hold back no data: Engine::write hands the data, the FAT links and the entry to the
// volume before it returns.
STATUS NU_Flush(INT fd) { return descriptor(fd) ? NU_SUCCESS : NUF_BADFILE; }

STATUS NU_Truncate(INT fd, INT32 offset) {
    Transfers transfers;
    Desc *d = descriptor(fd);
    if (!d) return NUF_BADFILE;
    uint32_t gen = d->gen;
    INT inhibit = readInhibitDisk();
    if (inhibit != 0) return inhibit;
    Stamp stamp;
    // The hooks may have let another task close the file or open another one.
    d = descriptor(fd);
    if (!d || d->gen != gen) return NUF_BADFILE;
    Mount *m;
    int r = ready(user_slot(caller()), d->drive, m);
    if (r != 0) return r;
    if ((d->flags & 3) == PO_RDONLY) return NUF_ACCES;
    // The call only shortens. An offset equal to the size is accepted, and Engine::truncate then
    // returns without writing.
    if (offset < 0 || uint32_t(offset) > d->node->size) return NUF_BADPARM;
    r = m->engine->truncate(d->node, uint32_t(offset));
    // A position left beyond the new end would make the next write fail with NUF_BADPARM.
    if (r == 0 && d->pos > uint32_t(offset)) d->pos = uint32_t(offset);
    return r;
}

}  // extern "C"
