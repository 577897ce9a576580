// A file put into an image by the host's media layer, without a card: what the card then
// reads, and the puts it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs_support.h"
#include "host/media.h"
#include "registry.h"

using namespace fstest;

namespace {

// Puts files into FAT images through host::media::put_file, then mounts each image with Drive to
// check the result through the card's own NU_ calls. Accepted puts must show the right bytes,
// stamp and attribute; refused ones must return false and leave the image, or its free count, as
// it was. Where a Drive is needed before a put it lives in its own scope, so it is gone when the
// host writes. The stamp is 17 May 2020, 10:20:30: FAT counts years from 1980 and seconds in twos,
// so 15 stands for 30.
constexpr host::media::FileTime kStamp{uint16_t((2020 - 1980) << 9 | 5 << 5 | 17), uint16_t(10 << 11 | 20 << 5 | 15)};

std::vector<uint8_t> bytes_of(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

bool put(const std::string &image, const std::string &path, const std::string &data, std::string *why = nullptr) {
    return host::media::put_file(image, path, bytes_of(data), kStamp, why);
}

struct Case {
    int bits;
    uint32_t spc;
    const char *path;     // as put
    const char *card;     // as the card names it
    size_t bytes;
};

class PutFile : public testing::TestWithParam<Case> {};

TEST_P(PutFile, TheCardReadsTheFileWithItsStamp) {
    const Case &c = GetParam();
    std::string img = our_image(c.bits, 40ull << 20, "put.img", c.spc);
    {
        Drive d(img);
        ASSERT_EQ(d.status, 0);
        ASSERT_EQ(NU_Make_Dir("C:\\DATA"), NU_SUCCESS);
    }
    std::string data = pattern(c.bytes, 7);
    std::string why;
    ASSERT_TRUE(put(img, c.path, data, &why)) << why;
    // Nothing of the put stays in the process: no device, and the card's own stamp again.
    EXPECT_EQ(fs::find_device("sda00"), nullptr);
    Drive d(img);
    ASSERT_EQ(d.status, 0);
    // Compared inside EXPECT_TRUE so that a mismatch does not print up to 70000 bytes.
    EXPECT_TRUE(read_all(c.card) == data);
    DSTAT s{};
    ASSERT_EQ(NU_Get_First(&s, c.card), NU_SUCCESS);
    EXPECT_EQ(s.fupdate, kStamp.date);
    EXPECT_EQ(s.fuptime, kStamp.time);
    EXPECT_EQ(s.fcrdate, kStamp.date);
    EXPECT_EQ(s.fattribute, ARCHIVE);
    NU_Done(&s);
    ASSERT_EQ(write_all("C:\\LATER.TXT", "later"), 0);
    ASSERT_EQ(NU_Get_First(&s, "C:\\LATER.TXT"), NU_SUCCESS);
    EXPECT_EQ(s.fupdate, uint16_t((2013 - 1980) << 9 | 1 << 5 | 1));
    NU_Done(&s);
}

// With 4 sectors a cluster, 70000 bytes fill 34 clusters of 2048 and part of a 35th. The other
// cases bring a long name behind a leading slash and a file with no data at all.
INSTANTIATE_TEST_SUITE_P(Images, PutFile,
                         testing::Values(Case{16, 4, "MAIN.BIN", "C:\\MAIN.BIN", 70000},
                                         Case{32, 1, "/DATA/A long name.bin", "C:\\DATA\\A long name.bin", 5000},
                                         Case{16, 8, "DATA\\EMPTY.TXT", "C:\\DATA\\EMPTY.TXT", 0}));

TEST(PutFileRefused, ARefusedPutLeavesTheImageAsItWas) {
    std::string img = our_image(16, 8ull << 20, "refused.img");
    ASSERT_TRUE(put(img, "KEEP.TXT", "kept"));
    std::string before = file_bytes(img);
    // In turn: a name already taken, a missing folder, a file used as a folder, a wildcard, a step
    // to the parent, and a path without a file name.
    const char *refused[] = {"KEEP.TXT", "NOFOLDER\\X.TXT", "KEEP.TXT\\X.TXT", "A*B.TXT", "..\\X.TXT", "\\"};
    for (const char *path : refused) {
        std::string why;
        EXPECT_FALSE(put(img, path, "new", &why)) << path;
        EXPECT_FALSE(why.empty()) << path;
        EXPECT_TRUE(file_is(img, before)) << path;
    }
    // The reason is optional: a null pointer must not change the refusal.
    EXPECT_FALSE(put(img, "KEEP.TXT", "x", nullptr));
    std::string why;
    EXPECT_FALSE(host::media::put_file(scratch() + "/none.img", "X.TXT", {}, kStamp, &why));
    EXPECT_NE(why.find("none.img"), std::string::npos) << why;
}

TEST(PutFileRefused, AFileThatDoesNotFitLeavesNothingBehind) {
    std::string img = our_image(16, 8ull << 20, "full.img");
    UINT32 free_before = 0, free_after = 0;
    {
        Drive d(img);
        ASSERT_EQ(NU_FreeSpace("C:", nullptr, nullptr, &free_before, nullptr), NU_SUCCESS);
    }
    std::string why;
    // 9 MiB can never fit an 8 MiB image, whatever the cluster size.
    EXPECT_FALSE(put(img, "HUGE.BIN", std::string(9u << 20, 'h'), &why));
    EXPECT_NE(why.find("no room"), std::string::npos) << why;
    Drive d(img);
    ASSERT_EQ(d.status, 0);
    EXPECT_EQ(read_all("C:\\HUGE.BIN").substr(0, 4), "<err");
    ASSERT_EQ(NU_FreeSpace("C:", nullptr, nullptr, &free_after, nullptr), NU_SUCCESS);
    // Equal counts show that the refused put left no cluster marked as used.
    EXPECT_EQ(free_after, free_before);
}

}  // namespace
