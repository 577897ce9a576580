/*
 * Builds a disk image from a byte string, runs the file services over it and aborts if they touch
 * a sector outside the volume or cannot unmount. The string is a 4-byte header followed by sector
 * records; encode() makes one from an image and run() plays it. A run fills the image, mounts it
 * once just to learn the volume's bounds, then mounts it for the services, walks the tree, changes
 * it, walks it again, unmounts and compares. All runs share one memory file and the global file
 * system state, so each empties the first before use and resets the second at the end.
 */
#include "fs_case.h"

#include "host/media.h"
#include "le.h"
#include "registry.h"
#include "volume.h"

#include "nu_file.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace fsfuzz {

namespace {

// A record is a 4-byte sector number and the sector's bytes: 516 bytes for 512-byte sectors.
constexpr size_t kRecord = 4 + fs::kSectorSize;

// The image file, made once: a memory file whose path the device opens like any image.
struct ImageFile {
    int fd = -1;
    std::string path;
    ImageFile() {
        fd = memfd_create("fs-fuzz-image", 0);
        if (fd < 0) std::abort();
        // This path names the descriptor within this process, so the file must stay open as long
        // as anything opens the image by name.
        path = "/proc/self/fd/" + std::to_string(fd);
    }
};

ImageFile &image_file() {
    static ImageFile f;
    return f;
}

// The tree as the walk found it (bounded, so that a damaged directory cannot make it long).
struct Tree {
    std::vector<std::string> files, dirs;
    // Counts over the whole walk, including dot entries and names that are skipped later.
    int entries = 0;
};

// Lists a directory completely and ends the search before opening files or descending, so no
// search stays open across the recursion. The dir argument must end in a backslash. Depths 0 to 6
// are walked, and the depth limit also stops a directory that contains itself.
void walk(const std::string &dir, int depth, Tree &t) {
    if (depth > 6) return;
    DSTAT ds;
    std::vector<std::pair<std::string, uint8_t>> found;
    if (NU_Get_First(&ds, (dir + "*.*").c_str()) != 0) return;
    do {
        // Once 400 entries are counted, any further directory gives up at its first entry, but
        // what was already found here is still visited.
        if (++t.entries > 400) break;
        found.push_back({ds.lfname, ds.fattribute});
    } while (NU_Get_Next(&ds) == 0);
    NU_Done(&ds);
    for (auto &[name, attr] : found) {
        if (name.empty() || name == "." || name == "..") continue;
        std::string path = dir + name;
        if (path.size() > 200) continue;
        if (attr & ADIRENT) {
            t.dirs.push_back(path);
            NU_Set_Current_Dir(path.c_str());
            walk(path + "\\", depth + 1, t);
        } else if (!(attr & AVOLUME)) {
            t.files.push_back(path);
            INT fd = NU_Open(path.c_str(), PO_RDONLY, 0);
            if (fd < 0) continue;
            // Static to keep 16 KiB per recursion level off the stack; the contents are never
            // looked at.
            static char buf[16384];
            // At most 16 reads of 16 KiB, so a damaged size costs no more than 256 KiB of reading.
            for (int k = 0; k < 16 && NU_Read(fd, buf, sizeof buf) > 0; k++) {}
            NU_Seek(fd, 0, PSEEK_END);
            NU_Seek(fd, 100, PSEEK_SET);
            // After the jump to the end and back, this asks for bytes 100 to 699, which cross a
            // sector boundary.
            NU_Read(fd, buf, 600);
            NU_Close(fd);
        }
    }
}

std::string pick(const std::vector<std::string> &v, size_t i, const std::string &otherwise) {
    return v.empty() ? otherwise : v[i % v.size()];
}

void write_file(const std::string &path, UINT16 flags, size_t bytes, char fill) {
    INT fd = NU_Open(path.c_str(), UINT16(PO_WRONLY | flags), PS_IREAD | PS_IWRITE);
    if (fd < 0) return;
    std::string data(bytes, fill);
    NU_Write(fd, data.data(), INT32(data.size()));
    NU_Close(fd);
}

// What the services do to the volume: writes that grow, cut and append, new names and
// directories, renames, deletes and attribute changes, on what the walk found.
void work(const std::string &root, const Tree &t, uint8_t choice) {
    std::string file = pick(t.files, choice, root + "NONE.TXT");
    // Usually a different file from the one above: with 4 files and choice 10, file is index 2 and
    // other is index 0. With a single file both are the same.
    std::string other = pick(t.files, choice / 3u + 1, root + "OTHER.TXT");
    std::string dir = pick(t.dirs, choice, root + "NODIR");
    write_file(root + "NEW FILE WITH A LONG NAME.BIN", PO_CREAT | PO_TRUNC, 5000, 'n');
    write_file(file, PO_APPEND, 3000, 'a');
    INT fd = NU_Open(other.c_str(), PO_RDWR, 0);
    if (fd >= 0) {
        INT32 size = NU_Seek(fd, 0, PSEEK_END);
        // A 1000-byte file is cut to 500 and then overwritten at its start; a 10-byte one is cut
        // to 5 and grows again to 11.
        if (size > 0) NU_Truncate(fd, size / 2);
        NU_Seek(fd, 0, PSEEK_SET);
        NU_Write(fd, "overwritten", 11);
        NU_Close(fd);
    }
    write_file(dir + "\\made in a subdirectory.txt", PO_CREAT, 700, 's');
    NU_Make_Dir((root + "Made Here").c_str());
    NU_Rename(other.c_str(), (root + "Made Here\\moved.txt").c_str());
    // The tree was listed before this rename, so later picks below the old name try paths that no
    // longer exist. Results are ignored throughout, as a damaged volume may refuse any step.
    NU_Rename(dir.c_str(), (root + "Renamed Directory").c_str());
    NU_Set_Attributes(file.c_str(), ARDONLY);
    NU_Set_Attributes(file.c_str(), 0);
    DSTAT ds;
    if (NU_Get_First(&ds, file.c_str()) == 0) NU_Utime(&ds, 0x5000, 0, 0x5000, 0x1234, 0xFFFF, 0xFFFF);
    NU_Done(&ds);
    NU_Delete(file.c_str());
    NU_Delete((pick(t.dirs, choice / 5u, root + "NODIR") + "\\*.*").c_str());
    // The emptied and the removed directory may differ: with 3 directories, choice 40 gives index
    // 2 for both, choice 35 gives 1 and 2.
    NU_Remove_Dir(pick(t.dirs, choice / 7u, root + "NODIR").c_str());
    NU_Delete((root + "*.TXT").c_str());
    UINT8 spc;
    UINT16 bps;
    UINT32 free_clusters, total;
    NU_FreeSpace(root.substr(0, 2).c_str(), &spc, &bps, &free_clusters, &total);
}

using Sectors = std::map<uint64_t, std::array<uint8_t, fs::kSectorSize>>;

// The image's sectors outside the volume (where the volume is: as the mount sees it) must
// be what the case put there. Only pages that hold data can differ from the zero they
// started as, so the check walks the file's data, not its holes.
void check_outside(int fd, uint64_t bytes, uint64_t first, uint64_t end, const Sectors &put) {
    std::array<uint8_t, fs::kSectorSize> sector, zero{};
    // SEEK_DATA fails with a negative result when no data is left, which ends the loop.
    for (off_t at = lseek(fd, 0, SEEK_DATA); at >= 0 && uint64_t(at) < bytes;) {
        off_t hole = lseek(fd, at, SEEK_HOLE);
        if (hole < 0) hole = off_t(bytes);
        for (uint64_t lba = uint64_t(at) / fs::kSectorSize; lba * fs::kSectorSize < uint64_t(hole); lba++) {
            // If the volume could not be mounted, first and end are both 0, nothing is skipped and
            // the whole image must be unchanged.
            if (lba >= first && lba < end) continue;
            if (pread(fd, sector.data(), sector.size(), off_t(lba * fs::kSectorSize)) != ssize_t(sector.size()))
                std::abort();
            auto p = put.find(lba);
            if (sector != (p != put.end() ? p->second : zero)) {
                std::fprintf(stderr, "sector %llu outside the volume [%llu, %llu) changed\n",
                             static_cast<unsigned long long>(lba), static_cast<unsigned long long>(first),
                             static_cast<unsigned long long>(end));
                std::abort();
            }
        }
        at = lseek(fd, hole, SEEK_DATA);
    }
}

}  // namespace

// Inverse of run() for whole sectors: the size is rounded up to units, a trailing part of a sector
// is dropped, and zero sectors are left out because run() starts from zeros.
std::vector<uint8_t> encode(const std::vector<uint8_t> &image, bool stick) {
    uint32_t units = uint32_t(std::min<uint64_t>((image.size() + kUnit - 1) / kUnit, kMaxUnits));
    std::vector<uint8_t> out = {uint8_t(stick ? 1 : 0), uint8_t(units), uint8_t(units >> 8), uint8_t(units >> 16)};
    for (size_t off = 0; off + fs::kSectorSize <= image.size() && off < uint64_t(units) * kUnit; off += fs::kSectorSize) {
        const uint8_t *s = &image[off];
        if (std::all_of(s, s + fs::kSectorSize, [](uint8_t b) { return b == 0; })) continue;
        uint8_t lba[4];
        fs::st32(lba, uint32_t(off / fs::kSectorSize));
        out.insert(out.end(), lba, lba + 4);
        out.insert(out.end(), s, s + fs::kSectorSize);
    }
    return out;
}

void run(const uint8_t *data, size_t size) {
    if (size < 4) return;
    const bool stick = data[0] & 1;
    // A size of 0 becomes one unit, so the image is never empty.
    uint32_t units = std::clamp<uint32_t>(uint32_t(data[1] | data[2] << 8 | data[3] << 16), 1, kMaxUnits);
    const uint64_t bytes = uint64_t(units) * kUnit;
    ImageFile &img = image_file();
    // Cutting to 0 first throws away the last run's data; growing again leaves only holes that
    // read as zero, which check_outside() relies on.
    if (ftruncate(img.fd, 0) != 0 || ftruncate(img.fd, off_t(bytes)) != 0) std::abort();
    // Later records of a sector win; a short last one keeps the rest of the sector.
    Sectors put;
    for (size_t off = 4; off + 4 < size; off += kRecord) {
        uint64_t lba = fs::ld32(data + off);
        size_t n = std::min<size_t>(fs::kSectorSize, size - off - 4);
        if (lba >= bytes / fs::kSectorSize) continue;
        // A sector's first record starts from a zeroed array, so a short record leaves zeros, or
        // an earlier record's bytes, after its own.
        std::memcpy(put[lba].data(), data + off + 4, n);
    }
    for (auto &[lba, sector] : put)
        if (pwrite(img.fd, sector.data(), sector.size(), off_t(lba * fs::kSectorSize)) != ssize_t(sector.size()))
            std::abort();

    // Where the mount will find the volume (the mount only reads).
    uint64_t first = 0, end = 0;
    {
        auto dev = fs::Device::open_image(img.path, nullptr);
        if (!dev) std::abort();
        fs::Volume v;
        if (v.mount(dev.get()) == 0) {
            first = v.geometry().base;
            end = first + v.geometry().total_sectors;
        }
    }

    const std::string device = stick ? host::media::kUsbDevice : host::media::kSdDevice;
    const char letter = stick ? 'A' : 'C';
    if (host::media::attach_and_mount(device, img.path, letter) == 0) {
        const std::string root = std::string(1, letter) + ":\\";
        Tree t;
        walk(root, 0, t);
        // The choice depends only on the input's size and the entries found, so a case repeats
        // exactly: size 520 with 10 entries gives 68130, cut to 8 bits 34.
        work(root, t, uint8_t(size * 131 + t.entries));
        Tree again;
        walk(root, 0, again);
        if (NU_Unmount_File_System(std::string(1, letter).c_str()) != 0) std::abort();
    }
    fs::reset_file_system();
    // Compared last, so that writes made by the unmount are covered as well.
    check_outside(img.fd, bytes, first, end, put);
}

}  // namespace fsfuzz
