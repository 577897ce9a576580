// The FAT as the volume keeps it: a sector a flush wrote stays in memory as the device holds
// it, for its next change; a write into the FAT by any other way leaves no such copy standing.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "device.h"
#include "fs_support.h"
#include "volume.h"

using namespace fstest;

namespace {

TEST(VolumeFat, AWriteIntoTheFatIsNotUndoneByTheNextChange) {
    for (int bits : {16, 32}) {
        SCOPED_TRACE("FAT" + std::to_string(bits));
        std::string img = our_image(bits, bits == 16 ? (8u << 20) : (34u << 20), "volume.img");
        std::string why;
        std::unique_ptr<fs::Device> dev = fs::Device::open_image(img, &why);
        ASSERT_TRUE(dev) << why;
        fs::Volume v;
        ASSERT_EQ(v.mount(dev.get()), 0);
        const fs::Geometry &g = v.geometry();
        const uint8_t *first_sector = v.view(g.reserved, 1);
        std::vector<uint8_t> before(first_sector, first_sector + fs::kSectorSize);
        std::vector<uint32_t> got;
        ASSERT_EQ(v.allocate(1, got, 10), 1u);
        ASSERT_EQ(v.flush_fat(), 0);
        uint32_t a = got[0];
        // The FAT's first sector put back as it was, in every copy: a free again.
        for (uint32_t copy = 0; copy < g.fats; copy++)
            ASSERT_EQ(v.write(g.reserved + copy * g.fat_sectors, 1, before.data()), 0);
        ASSERT_EQ(v.next(a), 0u);
        // The next cluster's entry lies in the same sector; its change starts from the device.
        ASSERT_EQ(v.allocate(1, got, a + 1), 1u);
        ASSERT_EQ(v.flush_fat(), 0);
        EXPECT_EQ(v.next(a), 0u);
        EXPECT_EQ(v.next(got[0]), fs::Volume::kEnd);
    }
}

}  // namespace
