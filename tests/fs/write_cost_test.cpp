// What a write costs on the disk: the sectors it changes, each written once, however long
// the file already is. The one sector written without a change of its own is FAT32's
// FSInfo, marked unknown while the FAT changes and set right after.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "fs_support.h"
#include "host/media.h"

using namespace fstest;

namespace {

struct CostCase {
    int bits;
    uint64_t bytes;
    uint32_t spc;
};

class WriteCost : public testing::TestWithParam<CostCase> {};

TEST_P(WriteCost, EveryWrittenSectorIsOneTheWriteChanges) {
    const CostCase c = GetParam();
    // Our formatter makes no FAT12: mkfs.fat's, with its 2 KiB clusters for that size.
    std::string img = c.bits == 12 ? mkfs_image(12, uint32_t(c.bytes >> 10), "cost.img")
                                   : our_image(c.bits, c.bytes, "cost.img", c.spc);
    const Layout l = layout_of(file_range(img, 0, 512));
    // The metadata and the file's first clusters: where every write of this test lands.
    const size_t watched = size_t(l.data_lba) * 512 + (1u << 20);
    int fd = open(img.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    auto *disk = static_cast<const char *>(mmap(nullptr, watched, PROT_READ, MAP_SHARED, fd, 0));
    close(fd);
    ASSERT_NE(disk, MAP_FAILED);
    std::string seen(disk, watched);
    // Sectors written by step, and how many of the watched ones it changed.
    auto measure = [&](const std::function<void()> &step, uint64_t &writes, uint64_t &changed) {
        uint64_t before = host::media::sector_writes("sda00");
        step();
        writes = host::media::sector_writes("sda00") - before;
        changed = 0;
        for (size_t off = 0; off < watched; off += 512) {
            if (std::memcmp(disk + off, &seen[off], 512) == 0) continue;
            changed++;
            std::memcpy(&seen[off], disk + off, 512);
        }
    };
    {
        Drive d(img);
        ASSERT_EQ(d.status, 0);
        INT f = NU_Open("C:\\GROW.BIN", PO_RDWR | PO_CREAT, PS_IREAD | PS_IWRITE);
        ASSERT_GE(f, 0);
        const std::string data = pattern(600 * 1024, 7);
        const uint32_t cluster = l.spc * 512;
        uint64_t writes = 0, changed = 0;
        for (size_t at = 0; at < data.size(); at += 1024) {
            SCOPED_TRACE("append at " + std::to_string(at));
            measure([&] { ASSERT_EQ(NU_Write(f, data.data() + at, 1024), 1024); }, writes, changed);
            bool adds = at % cluster == 0 || cluster < 1024;
            ASSERT_EQ(writes, changed + (c.bits == 32 && adds ? 1 : 0));
            if (!adds) {
                ASSERT_EQ(writes, 3u) << "the data's two sectors and the entry's";
            }
        }
        // Rewriting what is there with the same time stamp changes nothing but the data.
        ASSERT_EQ(NU_Seek(f, 0, PSEEK_SET), 0);
        std::string other = pattern(1024, 8);
        measure([&] { ASSERT_EQ(NU_Write(f, other.data(), 1024), 1024); }, writes, changed);
        EXPECT_EQ(writes, 2u);
        EXPECT_EQ(changed, 2u);
        NU_Close(f);
        std::string back = read_all("C:\\GROW.BIN");
        EXPECT_TRUE(back == other + data.substr(1024)) << back.size() << " bytes";
    }
    munmap(const_cast<char *>(disk), watched);
}

INSTANTIATE_TEST_SUITE_P(Fat, WriteCost,
                         testing::Values(CostCase{12, 2u << 20, 4}, CostCase{16, 8u << 20, 1}, CostCase{16, 16u << 20, 8},
                                         CostCase{32, 34u << 20, 1}, CostCase{32, 300u << 20, 8}),
                         [](const testing::TestParamInfo<CostCase> &i) {
                             return "Fat" + std::to_string(i.param.bits) + "Cluster" + std::to_string(i.param.spc * 512);
                         });

}  // namespace
