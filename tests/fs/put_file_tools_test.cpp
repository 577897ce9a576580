// A file put into images that mkfs.fat made, as the real FAT tools see it afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs_support.h"
#include "host/media.h"

using namespace fstest;

namespace {

TEST(PutFileTools, MtoolsReadsWhatWasPutAndFsckFindsNothingToRepair) {
    for (int bits : {12, 16, 32}) {
        SCOPED_TRACE("FAT" + std::to_string(bits));
        std::string img = mkfs_image(bits, bits == 32 ? 40000 : bits == 16 ? 16000 : 4000, "tools" + std::to_string(bits) + ".img");
        // put_file refuses a path whose folder is missing, so DATA has to exist first.
        mt_put(img, "DATA/OLD.TXT", "old");
        std::string data = pattern(300000, 3);
        std::string why;
        ASSERT_TRUE(host::media::put_file(img, "DATA/Put by the host.bin", std::vector<uint8_t>(data.begin(), data.end()),
                                          {uint16_t((2019 - 1980) << 9 | 11 << 5 | 30), uint16_t(23 << 11 | 58 << 5 | 29)},
                                          &why))
            << why;
        std::string report;
        EXPECT_TRUE(fsck_clean(img, &report)) << report;
        std::string back = scratch() + "/back.bin";
        int status = 0;
        // The inner quotes keep the name, with its spaces, one argument.
        mtools("mcopy", img, "'::/DATA/Put by the host.bin' '" + back + "'", &status);
        ASSERT_EQ(status, 0);
        EXPECT_TRUE(file_bytes(back) == data);
        EXPECT_NE(mtools("mdir", img, "::/DATA").find("2019-11-30  23:58"), std::string::npos)
            << mtools("mdir", img, "::/DATA");
        // Each round uses this same path, so a leftover could pass for the next round's copy.
        std::remove(back.c_str());
    }
}

}  // namespace
