// Boot sectors whose geometry does not fit the image or contradicts itself are refused at
// mount, on the SD card's device and the USB stick's alike; a FAT larger than its clusters
// need is read only as far as they go.
#include <gtest/gtest.h>

#include <functional>

#include "fs_support.h"
#include "host/media.h"
#include "le.h"
#include "registry.h"

using namespace fstest;

namespace {

uint8_t *boot(std::string &image) { return reinterpret_cast<uint8_t *>(&image[0]); }

struct BadGeometry {
    const char *name;
    int bits;  // 0: every type
    std::function<void(uint8_t *)> patch;
};

void PrintTo(const BadGeometry &g, std::ostream *os) { *os << g.name; }

class Geometry : public testing::TestWithParam<BadGeometry> {};

TEST_P(Geometry, IsRefusedAtMountOnEitherDevice) {
    const BadGeometry &g = GetParam();
    for (int bits : {16, 32}) {
        if (g.bits && g.bits != bits) continue;
        SCOPED_TRACE("FAT" + std::to_string(bits));
        std::string img = our_image(bits, bits == 32 ? (34u << 20) : (8u << 20), "geometry.img");
        std::string bytes = file_bytes(img);
        g.patch(boot(bytes));
        put_file(img, bytes);
        {
            Drive sd(img);
            EXPECT_EQ(sd.status, NUF_FORMAT);
        }
        {
            Drive stick(img, 'A', "UMA00");
            EXPECT_EQ(stick.status, NUF_FORMAT);
        }
        host::media::insert_stick(img);
        host::media::poll_media();
        EXPECT_EQ(read_all("A:\\X"), "<err -3001>");  // A: is not mounted
        host::media::pull_stick();
        host::media::poll_media();
        fs::reset_file_system();
        EXPECT_TRUE(file_is(img, bytes));
    }
}

// The sizes of the two images above, in sectors.
uint32_t total_of(const uint8_t *b) { return fs::ld16(b + 19) ? fs::ld16(b + 19) : fs::ld32(b + 32); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Geometry,
    testing::Values(
        BadGeometry{"FatsPastTheEnd", 32, [](uint8_t *b) { fs::st32(b + 36, total_of(b) / 2); }},
        BadGeometry{"RootPastTheEnd", 16, [](uint8_t *b) { fs::st16(b + 17, 0xFFF0); fs::st16(b + 22, uint16_t(total_of(b) / 2 - 8)); }},
        BadGeometry{"VolumePastTheImage", 32, [](uint8_t *b) { fs::st32(b + 32, total_of(b) + 1); }},
        BadGeometry{"NoSectorsPerCluster", 0, [](uint8_t *b) { b[13] = 0; }},
        BadGeometry{"SectorsPerClusterNotAPowerOfTwo", 0, [](uint8_t *b) { b[13] = 3; }},
        BadGeometry{"NoReservedSectors", 0, [](uint8_t *b) { fs::st16(b + 14, 0); }},
        BadGeometry{"NoFat", 0, [](uint8_t *b) { b[16] = 0; }},
        BadGeometry{"NoFatSectors", 32, [](uint8_t *b) { fs::st32(b + 36, 0); }},
        BadGeometry{"FatTooSmallForTheClusters", 32, [](uint8_t *b) { fs::st32(b + 36, 1); }},
        BadGeometry{"NoTotalSectors", 32, [](uint8_t *b) { fs::st32(b + 32, 0); }},
        BadGeometry{"SectorSizeNot512", 0, [](uint8_t *b) { fs::st16(b + 11, 4096); }},
        BadGeometry{"Fat16CountWithTheFat32SizeField", 16, [](uint8_t *b) {
            fs::st32(b + 36, fs::ld16(b + 22));
            fs::st16(b + 22, 0);
        }},
        BadGeometry{"Fat32CountWithAFixedRoot", 32, [](uint8_t *b) { fs::st16(b + 17, 512); }},
        BadGeometry{"Fat32RootClusterOutside", 32, [](uint8_t *b) { fs::st32(b + 44, 0x0FFFFFF0); }}),
    [](const testing::TestParamInfo<BadGeometry> &i) { return std::string(i.param.name); });

// A FAT32 boot sector on a sparse 40 GiB image whose one FAT says 36 GiB: the clusters after
// it need 4 MiB of FAT, and only that is ever read.
TEST(GeometryLarge, AFatFarLargerThanItsClustersNeedIsReadOnlyAsFarAsTheyGo) {
    if (sizeof(void *) < 8) GTEST_SKIP() << "a 40 GiB image does not map into 32 bits";
    std::string img = oversized_fat_image("sparse.img");
    const uint32_t spc = 8, clusters = uint32_t(((40ull << 30) / 512 - 32 - (36ull << 30) / 512) / spc);
    Drive d(img);
    ASSERT_EQ(d.status, 0);
    const std::string data = pattern(100000, 3);
    ASSERT_EQ(write_all("C:\\MAIN.BIN", data), 0);
    EXPECT_TRUE(read_all("C:\\MAIN.BIN") == data);
    UINT8 per_cluster = 0;
    UINT16 sector = 0;
    UINT32 free_clusters = 0, total = 0;
    ASSERT_EQ(NU_FreeSpace("C:", &per_cluster, &sector, &free_clusters, &total), 0);
    EXPECT_EQ(per_cluster, spc);
    EXPECT_EQ(total, clusters);
    EXPECT_EQ(free_clusters, clusters - 1 - (data.size() + spc * 512 - 1) / (spc * 512));  // the root and the file
}

}  // namespace
