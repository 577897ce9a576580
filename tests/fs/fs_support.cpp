/*
 * Makes FAT images on the host, mounts them for the file system under test, and reads or changes
 * their raw bytes. Images come from mkfs.fat or from the host's own formatter and lie in one
 * scratch directory per process; mtools and fsck.fat work on them through the shell. The usual
 * path is to build an image, take its bytes, find the layout and a directory entry, alter a field,
 * write the bytes back and mount the result with a Drive. The raw helpers count in sectors of 512
 * bytes and rely on the layout from layout_of.
 */
#include "fs_support.h"

#include "host/media.h"
#include "registry.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fstest {

// The directory is made on the first call and reused after that. If mkdtemp fails, files go
// straight into /tmp and no removal is registered, so /tmp itself is never deleted.
std::string scratch() {
    static std::string dir;
    static pid_t owner = 0;
    if (dir.empty()) {
        char tmpl[] = "/tmp/tarn-fs-XXXXXX";
        const char *d = mkdtemp(tmpl);
        dir = d ? d : "/tmp";
        // The images go with the process that made them (not with a forked child).
        owner = getpid();
        // The handler is registered after dir was constructed, so at exit it runs before dir is
        // destroyed. It captures nothing, as atexit takes a plain function pointer.
        if (d) std::atexit([] {
            if (getpid() == owner) std::filesystem::remove_all(dir);
        });
    }
    return dir;
}

// Returns the output with stderr mixed in. The status is the exit code, or -1 if the command could
// not be started or was ended by a signal.
std::string sh(const std::string &command, int *status) {
    std::string out;
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    if (!p) {
        if (status) *status = -1;
        return out;
    }
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    int rc = pclose(p);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

// args reaches the shell as written, so callers quote the paths in it themselves.
std::string mtools(const std::string &tool, const std::string &image, const std::string &args, int *status) {
    return sh("LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT= " + tool + " -i '" + image + "' " + args, status);
}

std::string mkfs_image(int bits, uint32_t kib, const std::string &name) {
    std::string path = scratch() + "/" + name;
    // mkfs.fat -C wants to create the file itself and refuses one that exists.
    unlink(path.c_str());
    sh("mkfs.fat -C -F " + std::to_string(bits) + " '" + path + "' " + std::to_string(kib));
    return path;
}

std::string our_image(int bits, uint64_t bytes, const std::string &name, uint32_t spc) {
    std::string path = scratch() + "/" + name;
    host::media::FormatOptions o;
    o.bytes = bytes;
    o.fat_bits = bits;
    o.sectors_per_cluster = spc;
    host::media::format_image(path, o);
    return path;
}

// With -n fsck.fat only reports and leaves the image alone, so the check can be repeated.
bool fsck_clean(const std::string &image, std::string *report) {
    int status = 0;
    std::string out = sh("fsck.fat -n '" + image + "'", &status);
    if (report) *report = out;
    return status == 0;
}

// Accepts a report only if each line is a known harmless one; the first other line goes to *bad,
// which must not be null. An own line excuses the chain-length and truncation lines that follow
// it, and the next unrelated line ends that excuse. The same complaint about another file
// therefore fails.
bool fsck_after_cut_ok(const std::string &report, const std::string &own, std::string *bad) {
    std::istringstream in(report);
    std::string line;
    bool own_excess = false;
    while (std::getline(in, line)) {
        if (line.empty() || line.rfind("fsck.fat", 0) == 0 || line.find(" files, ") != std::string::npos) continue;
        if (!own.empty() && line == own) {
            own_excess = true;
            continue;
        }
        if (own_excess && (line.find("cluster chain length is > ") != std::string::npos ||
                           line.find("  Truncating file to ") == 0))
            continue;
        own_excess = false;
        bool ok = false;
        for (const char *allowed : {"Reclaimed ", "FATs differ but appear to be intact", "  Using first FAT",
                                    "Leaving filesystem unchanged", "Free cluster summary", "  Auto-correcting",
                                    "  Setting free clusters"})
            ok = ok || line.find(allowed) != std::string::npos;
        if (!ok) {
            *bad = line;
            return false;
        }
    }
    return true;
}

std::string file_bytes(const std::string &host_path) {
    std::ifstream in(host_path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Reads a part without loading the whole image. The result is shorter than length at the end of
// the file and empty on an error.
std::string file_range(const std::string &host_path, uint64_t offset, size_t length) {
    std::string out(length, '\0');
    int fd = open(host_path.c_str(), O_RDONLY);
    ssize_t n = fd >= 0 ? pread(fd, &out[0], length, off_t(offset)) : -1;
    if (fd >= 0) close(fd);
    out.resize(n > 0 ? size_t(n) : 0);
    return out;
}

void put_file(const std::string &host_path, const std::string &data) {
    std::ofstream out(host_path, std::ios::binary);
    out << data;
}

bool file_is(const std::string &host_path, const std::string &data) {
    int fd = open(host_path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    struct stat st {};
    // The size is compared first: touching mapped pages beyond the end of a shorter file would
    // raise SIGBUS.
    bool same = fstat(fd, &st) == 0 && uint64_t(st.st_size) == data.size();
    // A mapping of length zero is an error, so for empty data the equal size alone decides.
    void *map = same && !data.empty() ? mmap(nullptr, data.size(), PROT_READ, MAP_SHARED, fd, 0) : nullptr;
    close(fd);
    if (map == MAP_FAILED) return false;
    if (map) {
        same = std::memcmp(map, data.data(), data.size()) == 0;
        munmap(map, data.size());
    }
    return same;
}

// Puts the image back by writing only the 4096-byte blocks that differ, which keeps the many
// restores of a test loop cheap. The file must already be as long as data, because a mapping can't
// change its length; if it can't be opened or mapped, it is written whole.
void restore_file(const std::string &host_path, const std::string &data) {
    int fd = open(host_path.c_str(), O_RDWR);
    void *map = fd >= 0 ? mmap(nullptr, data.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (fd >= 0) close(fd);
    if (map == MAP_FAILED) {
        put_file(host_path, data);
        return;
    }
    auto *p = static_cast<char *>(map);
    for (size_t off = 0; off < data.size(); off += 4096) {
        size_t n = std::min<size_t>(4096, data.size() - off);
        if (std::memcmp(p + off, data.data() + off, n) != 0) std::memcpy(p + off, data.data() + off, n);
    }
    munmap(map, data.size());
}

// A failed mount is only recorded in status, so the test has to check that before it uses the
// drive.
Drive::Drive(const std::string &image, char letter, const std::string &device) {
    status = host::media::attach_and_mount(device, image, letter);
}

Drive::~Drive() { fs::reset_file_system(); }

// Errors come back as text such as "<err -3024>", so a comparison with the expected contents fails
// and shows the code. A read error discards what was read before it.
std::string read_all(const std::string &path) {
    INT fd = NU_Open(path.c_str(), PO_RDONLY, PS_IREAD);
    if (fd < 0) return "<err " + std::to_string(fd) + ">";
    std::string out;
    // 7000 is 13 sectors and 344 bytes, so successive reads begin and end inside sectors.
    char buf[7000];
    INT32 n;
    while ((n = NU_Read(fd, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    NU_Close(fd);
    if (n < 0) return "<err " + std::to_string(n) + ">";
    return out;
}

// The file is closed even when the write failed. The write's error comes before the close's, a
// short write gives -1, and 0 means that all steps succeeded.
int write_all(const std::string &path, const std::string &data, UINT16 extra_flags) {
    INT fd = NU_Open(path.c_str(), UINT16(PO_WRONLY | PO_CREAT | PO_TRUNC | extra_flags), PS_IREAD | PS_IWRITE);
    if (fd < 0) return fd;
    INT32 n = NU_Write(fd, data.data(), INT32(data.size()));
    STATUS c = NU_Close(fd);
    if (n < 0) return n;
    if (size_t(n) != data.size()) return -1;
    return c;
}

// The same seed gives the same bytes, and a shorter pattern is the beginning of a longer one. The
// + 1 keeps seed 0 from giving state 0, which the shifts and XORs would never leave.
std::string pattern(size_t bytes, uint32_t seed) {
    std::string s(bytes, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < bytes; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[i] = char(x);
    }
    return s;
}

}  // namespace fstest

namespace fstest {

namespace {
// Reads low byte first: the bytes 34 12 (hex) give 0x1234. The caller keeps the offset within the
// image.
uint32_t le(const std::string &s, size_t off, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; i--) v = (v << 8) | uint8_t(s[off + size_t(i)]);
    return v;
}
void put_le(std::string &s, size_t off, int bytes, uint32_t v) {
    for (int i = 0; i < bytes; i++) s[off + size_t(i)] = char(v >> (8 * i));
}
void put_le_bytes(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}
}  // namespace

Layout layout_of(const std::string &image) {
    Layout l;
    l.spc = uint8_t(image[13]);
    l.reserved = le(image, 14, 2);
    l.fats = uint8_t(image[16]);
    uint32_t root_entries = le(image, 17, 2);
    // A zero in the 16-bit field means that the count is in the 32-bit one; the FAT size below
    // follows the same rule.
    uint32_t total = le(image, 19, 2) ? le(image, 19, 2) : le(image, 32, 4);
    l.fat_sectors = le(image, 22, 2) ? le(image, 22, 2) : le(image, 36, 4);
    l.root_lba = l.reserved + l.fats * l.fat_sectors;
    // A sector holds 16 entries of 32 bytes, so 512 root entries take 32 sectors. FAT32 has 0
    // here, and its data begins right after the FATs.
    l.data_lba = l.root_lba + root_entries / 16;
    l.clusters = (total - l.data_lba) / l.spc;
    // The cluster count alone decides the width: 4084 is still FAT12, 4085 is FAT16 and 65525 is
    // FAT32.
    l.bits = l.clusters < 4085 ? 12 : l.clusters < 65525 ? 16 : 32;
    return l;
}

// Scans the whole image in 32-byte steps, subdirectories and file data included, and returns the
// first match. The name must therefore be unlike any contents that come earlier.
size_t entry_at(const std::string &image, const char *name11) {
    for (size_t off = 0; off + 32 <= image.size(); off += 32)
        if (image.compare(off, 11, name11, 11) == 0) return off;
    return std::string::npos;
}

uint32_t first_cluster(const std::string &image, size_t entry) {
    return le(image, entry + 26, 2) | (le(image, entry + 20, 2) << 16);
}

void set_first_cluster(std::string &image, size_t entry, uint32_t cluster) {
    put_le(image, entry + 26, 2, cluster & 0xFFFF);
    put_le(image, entry + 20, 2, cluster >> 16);
}

// Reads the first FAT copy only. FAT32 entries use the low 28 bits. FAT12 packs two entries into
// three bytes: cluster 2 is the low 12 bits at offset 3, cluster 3 the high 12 bits at offset 4.
uint32_t fat_entry(const std::string &image, const Layout &l, uint32_t c) {
    size_t fat = size_t(l.reserved) * 512;
    if (l.bits == 32) return le(image, fat + c * 4, 4) & 0x0FFFFFFF;
    if (l.bits == 16) return le(image, fat + c * 2, 2);
    uint32_t v = le(image, fat + c + c / 2, 2);
    return (c & 1) ? v >> 4 : v & 0xFFF;
}

// Changes all copies alike, so the damage is the value itself and not a difference between the
// FATs.
void set_fat_entry(std::string &image, const Layout &l, uint32_t c, uint32_t value) {
    for (uint32_t copy = 0; copy < l.fats; copy++) {
        size_t fat = (size_t(l.reserved) + size_t(copy) * l.fat_sectors) * 512;
        if (l.bits == 32) {
            put_le(image, fat + c * 4, 4, (le(image, fat + c * 4, 4) & 0xF0000000) | (value & 0x0FFFFFFF));
        } else if (l.bits == 16) {
            put_le(image, fat + c * 2, 2, value);
        } else {
            size_t off = fat + c + c / 2;
            uint32_t v = le(image, off, 2);
            // The two bytes also hold four bits of the neighbouring entry, which must survive: the
            // low four for an odd cluster, the high four for an even one.
            v = (c & 1) ? (v & 0x000F) | ((value & 0xFFF) << 4) : (v & 0xF000) | (value & 0xFFF);
            put_le(image, off, 2, v);
        }
    }
}

void mt_put(const std::string &image, const std::string &path, const std::string &data) {
    std::string host = scratch() + "/mt_put.tmp";
    put_file(host, data);
    // For A/B/C.TXT the loop makes A and then A/B, since mmd needs the parent first; -D s skips a
    // directory that is already there. The search starts at index 1, so a leading slash names no
    // directory.
    size_t slash = 0;
    while ((slash = path.find('/', slash + 1)) != std::string::npos)
        mtools("mmd", image, "-D s '::/" + path.substr(0, slash) + "'");
    mtools("mcopy", image, "-D o '" + host + "' '::/" + path + "'");
}

// Only the boot sector is altered: it claims a single FAT of 36 GiB, 75497472 sectors, on a 40 GiB
// volume, so byte offsets within the FAT no longer fit in 32 bits.
std::string oversized_fat_image(const std::string &name) {
    std::string img = our_image(32, 40ull << 30, name);
    int fd = open(img.c_str(), O_RDWR);
    uint8_t b[512] = {};
    if (fd < 0 || pread(fd, b, 512, 0) != 512) return img;
    b[16] = 1;
    put_le_bytes(b + 36, uint32_t((36ull << 30) / 512));
    pwrite(fd, b, 512, 0);
    close(fd);
    return img;
}

std::string tools_card(int bits, const std::string &name, const std::string &main) {
    // The sizes suit the widths: 2000 KiB is 4000 sectors, below 4085 clusters at any cluster
    // size, while the 80000 sectors of the FAT32 card reach 65525 clusters only with one sector
    // per cluster.
    std::string img = mkfs_image(bits, bits == 32 ? 40000 : bits == 16 ? 20000 : 2000, name);
    mt_put(img, "MAIN.BIN", main);
    mt_put(img, "KEEP.TXT", "keep");
    mt_put(img, "DATA/LOG.TXT", "log");
    return img;
}

}  // namespace fstest
