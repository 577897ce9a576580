// Damaged volumes: seeded mutations of the boot sector, the FAT and the directories (cycles,
// cross links, clusters out of range, sizes beyond the chain, garbage long-name slots). The
// drive either refuses to mount or answers codes; walking, reading and writing it never
// crashes or hangs and never touches a byte outside its partition.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "fs_support.h"
#include "host/media.h"
#include "le.h"
#include "registry.h"

using namespace fstest;

namespace {

constexpr uint32_t kGuard = 64;  // sectors before and after the partition

// A partitioned image holding a populated volume; the guard sectors carry a pattern.
std::string build_base(int bits, uint64_t volume_bytes) {
    std::string vol_path = our_image(bits, volume_bytes, "mut-vol.img", bits == 16 ? 2 : 1);
    std::string vol = file_bytes(vol_path);
    std::string img(kGuard * 512, char(0xA5));
    img += vol;
    img += std::string(kGuard * 512, char(0x5A));
    uint8_t *mbr = reinterpret_cast<uint8_t *>(&img[0]);
    std::memset(mbr, 0, 512);
    uint8_t *e = mbr + 446;
    e[4] = bits == 32 ? 0x0C : 0x06;
    fs::st32(e + 8, kGuard);
    fs::st32(e + 12, uint32_t(vol.size() / 512));
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    std::string path = scratch() + "/mut-base.img";
    put_file(path, img);
    Drive d(path);
    EXPECT_EQ(d.status, 0);
    NU_Make_Dir("C:\\DIR");
    NU_Make_Dir("C:\\DIR\\Sub Folder With A Long Name");
    for (int k = 0; k < 20; k++)
        write_all("C:\\DIR\\file number " + std::to_string(k) + ".txt", pattern(size_t(k) * 700, uint32_t(k)));
    write_all("C:\\DIR\\Sub Folder With A Long Name\\deep.bin", pattern(30000, 99));
    write_all("C:\\ROOT.TXT", "root");
    return file_bytes(path);
}

struct Walker {
    int entries = 0;
    void walk(const std::string &dir, int depth) {
        if (depth > 12 || entries > 4000) return;
        DSTAT ds;
        std::vector<std::pair<std::string, uint8_t>> found;
        if (NU_Get_First(&ds, (dir + "*.*").c_str()) != 0) return;
        do {
            if (++entries > 4000) break;
            found.push_back({ds.lfname, ds.fattribute});
        } while (NU_Get_Next(&ds) == 0);
        NU_Done(&ds);
        for (auto &[name, attr] : found) {
            if (name == "." || name == ".." || name.empty()) continue;
            std::string path = dir + name;
            if (path.size() > 200) continue;
            if (attr & ADIRENT) {
                walk(path + "\\", depth + 1);
            } else if (!(attr & AVOLUME)) {
                INT fd = NU_Open(path.c_str(), PO_RDONLY, 0);
                if (fd < 0) continue;
                static char buf[65536];
                for (int k = 0; k < 64 && NU_Read(fd, buf, sizeof buf) > 0; k++) {}
                NU_Seek(fd, 0, PSEEK_END);
                NU_Close(fd);
            }
        }
    }
};

void mutate(std::string &img, std::mt19937 &rng, int bits) {
    auto *v = reinterpret_cast<uint8_t *>(&img[kGuard * 512]);
    uint32_t reserved = fs::ld16(v + 14);
    uint32_t fat_sectors = bits == 32 ? fs::ld32(v + 36) : fs::ld16(v + 22);
    uint32_t meta = reserved + 2 * fat_sectors;  // the root directory or the first cluster follows
    auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    int edits = 1 + int(pick(6));
    for (int k = 0; k < edits; k++) {
        switch (pick(5)) {
        case 0:  // the boot sector
            v[pick(90)] = uint8_t(rng());
            break;
        case 1: {  // a FAT entry: a cycle, a cross link, out of range, free, the end
            uint32_t entries = bits == 32 ? 600 : 600;
            uint32_t c = 2 + pick(entries);
            uint32_t values[] = {c, 2 + pick(entries), 0xFFFFFFF, 0, uint32_t(rng()), 1, 0xFFF7};
            uint32_t val = values[pick(7)];
            for (uint32_t copy = 0; copy < 2; copy++) {
                uint8_t *f = v + (reserved + copy * fat_sectors) * 512;
                if (bits == 32) fs::st32(f + c * 4, val);
                else fs::st16(f + c * 2, uint16_t(val));
            }
            break;
        }
        case 2: {  // a directory slot field
            uint8_t *slot = v + (meta + pick(40)) * 512 + pick(16) * 32;
            uint32_t field = pick(6);
            if (field == 0) slot[0] = uint8_t(rng());                   // name / deleted / end / ordinal
            else if (field == 1) slot[11] = uint8_t(rng());             // attributes (long-name slots)
            else if (field == 2) fs::st32(slot + 28, uint32_t(rng()));  // size
            else if (field == 3) fs::st16(slot + 26, uint16_t(rng()));  // cluster
            else if (field == 4) slot[13] = uint8_t(rng());             // long-name checksum
            else fs::st16(slot + 20, uint16_t(rng() & 0x0FFF));
            break;
        }
        case 3:  // a stray byte anywhere in the metadata
            v[(reserved * 512) + pick((meta + 40 - reserved) * 512)] ^= uint8_t(1u << pick(8));
            break;
        default: {  // a directory slot made a long-name slot with garbage
            uint8_t *slot = v + (meta + pick(40)) * 512 + pick(16) * 32;
            slot[0] = uint8_t(0x40 | (1 + pick(25)));
            slot[11] = 0x0F;
            for (int b = 1; b < 11; b++) slot[b] = uint8_t(rng());
            break;
        }
        }
    }
}

class Mutation : public testing::TestWithParam<int> {};

TEST_P(Mutation, DamagedVolumesAnswerCodesAndStayInsideTheirPartition) {
    int bits = GetParam();
    const std::string base = build_base(bits, bits == 32 ? (34u << 20) : (8u << 20));
    const std::string head = base.substr(0, kGuard * 512);
    const std::string tail = base.substr(base.size() - kGuard * 512);
    std::string path = scratch() + "/mut-work.img";
    put_file(path, base);
    std::mt19937 rng(20261218u + unsigned(bits));
    int mounted = 0;
    std::string img;
    for (int iter = 0; iter < 300; iter++) {
        SCOPED_TRACE("iteration " + std::to_string(iter));
        img = base;
        mutate(img, rng, bits);
        restore_file(path, img);
        {
            Drive d(path);
            if (d.status == 0) {
                mounted++;
                Walker w;
                w.walk("C:\\", 0);
                write_all("C:\\DIR\\new file.bin", pattern(20000, uint32_t(iter)));
                INT fd = NU_Open("C:\\DIR\\file number 7.txt", PO_WRONLY | PO_APPEND, 0);
                if (fd >= 0) {
                    NU_Write(fd, "appended", 8);
                    NU_Close(fd);
                }
                NU_Make_Dir("C:\\DIR\\Made Here");
                NU_Rename("C:\\DIR\\file number 3.txt", "C:\\DIR\\Sub Folder With A Long Name\\moved.txt");
                NU_Delete("C:\\DIR\\file number 1*.txt");
                NU_Remove_Dir("C:\\DIR\\Sub Folder With A Long Name");
                Walker again;
                again.walk("C:\\", 0);
            }
        }
        ASSERT_EQ(file_range(path, 0, kGuard * 512), head);
        ASSERT_EQ(file_range(path, base.size() - kGuard * 512, kGuard * 512), tail);
    }
    EXPECT_GT(mounted, 100);  // most mutations still leave a volume to work on
}

INSTANTIATE_TEST_SUITE_P(Fat, Mutation, testing::Values(16, 32),
                         [](const testing::TestParamInfo<int> &i) { return "Fat" + std::to_string(i.param); });

}  // namespace
