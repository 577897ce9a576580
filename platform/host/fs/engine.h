// The file system of one mounted volume: paths, open files and the operations on names,
// free of the kernel and of users (the API layer adds those). A path is the list of its
// components below the root, "." and ".." already resolved.
//
// Write order, so that a power cut between two sector writes leaves a sound volume: file
// data first, then the FAT, then the directory entry that refers to it; when something is
// let go, the directory entry first, then the FAT.
#ifndef TARN_FS_ENGINE_H
#define TARN_FS_ENGINE_H

#include "dir.h"
#include "nu_file.h"
#include "volume.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fs {

using Path = std::vector<std::string>;

// An open file, shared by every descriptor on it.
struct Node {
    uint32_t dir_cluster = 0;  // the directory holding its entry
    uint32_t slot = 0;         // its short entry there
    uint32_t entry_lba = 0;    // where that entry lies
    uint32_t entry_offset = 0;
    uint32_t first = 0;
    uint32_t size = 0;
    uint8_t attr = 0;
    std::vector<uint32_t> chain;
    bool damaged = false;      // the chain cannot hold what the size says: no transfer at all
    int refs = 0;
    bool exclusive = false;
};

class Engine {
public:
    int mount(Device *dev);
    Volume &volume() { return vol_; }
    uint32_t root_cluster() const;

    // The directory at path.
    int open_dir(const Path &path, Dir &d);
    // The directory a directory entry names. Its first cluster must start a directory's
    // chain: 0 (which would read as the fixed root), a cluster outside the volume, a free
    // or marked one are damage (NUF_IO_ERROR).
    int open_subdir(const Entry &e, Dir &d);
    // The entry at path (not the root) and the directory that holds it: 1 found, 0 not
    // found (parent still opened when it exists), or a NUF_ code.
    int lookup(const Path &path, Dir &parent, Entry &e);

    int create_file(Dir &parent, const std::string &name, uint8_t attr, Entry &out);
    Node *open_node(const Dir &parent, const Entry &e, int &status);
    void close_node(Node *n);
    bool is_open(uint32_t dir_cluster, uint32_t slot) const;

    // Reads up to count bytes at pos: the count, 0 at the end, or a NUF_ code.
    int64_t read(Node *n, uint32_t pos, uint8_t *buf, uint32_t count);
    // Writes count bytes at pos (at most the size): the count written (fewer when the disk
    // filled up), or a NUF_ code (NUF_NOSPC when nothing fitted).
    int64_t write(Node *n, uint32_t pos, const uint8_t *buf, uint32_t count);
    int truncate(Node *n, uint32_t length);

    // A file's clusters as far as its size needs them (see file_clusters in engine.cpp).
    int file_clusters(const uint8_t raw[32], std::vector<uint32_t> &out) const;
    int remove_file(Dir &parent, const Entry &e);
    int make_dir(Dir &parent, const std::string &name);
    int remove_dir(Dir &parent, const Entry &e);
    int rename(Dir &from, const Entry &e, Dir &to, const std::string &name);
    // Rewrites an entry's short record (attributes, times), found again by its slot.
    int update_entry(Dir &parent, const Entry &e, const uint8_t raw[32]);

private:
    int remove_entry(Dir &parent, const Entry &e, const std::vector<uint32_t> &clusters);
    int write_entry_of(Node *n, bool stamp);
    int write_data(Node *n, uint32_t pos, const uint8_t *buf, uint32_t count);
    Volume vol_;
    std::map<std::pair<uint32_t, uint32_t>, std::unique_ptr<Node>> nodes_;
    std::vector<uint32_t> fresh_;  // the clusters a write adds, kept for the next one
};

// Fills the create/write/access stamps of a short entry: from the stamp held for the
// running call, else from pc_getsysdate.
void stamp_entry(uint8_t raw[32], bool created, bool written);
// The API takes the call's stamp before it enters the engine (the hook may switch tasks),
// and lets it go after (null).
void hold_stamp(const FS_DATESTAMP *stamp);
// Holds a stamp for the engine work done while it lives, and lets it go after.
class HeldStamp {
public:
    explicit HeldStamp(const FS_DATESTAMP &stamp) { hold_stamp(&stamp); }
    ~HeldStamp() { hold_stamp(nullptr); }
    HeldStamp(const HeldStamp &) = delete;
    HeldStamp &operator=(const HeldStamp &) = delete;
};

}  // namespace fs

#endif
