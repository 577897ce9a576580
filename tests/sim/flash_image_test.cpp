// A flash part's image: mapped from its file, erased pages made on first touch, and only
// the pages that changed written back.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "flash_image.h"

namespace sim {
namespace {

// Each test works on one file named by path and may leave it in any state, since TearDown()
// removes it even after a failed assertion. info() looks at the file's metadata, file() at its
// bytes, so the image is checked against the disk and not only against itself.
class FlashImageFile : public ::testing::Test {
protected:
    // The process id keeps test processes running side by side off each other's file.
    std::string path = ::testing::TempDir() + "flash_image_" + std::to_string(getpid()) + ".bin";
    void TearDown() override { std::remove(path.c_str()); }
    struct stat info() {
        struct stat st {};
        stat(path.c_str(), &st);
        return st;
    }
    // A missing file comes back as an empty vector, because info() returns a zeroed struct when
    // stat() fails.
    std::vector<uint8_t> file() {
        std::vector<uint8_t> bytes(static_cast<size_t>(info().st_size));
        FILE *f = std::fopen(path.c_str(), "rb");
        if (f) {
            bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
            std::fclose(f);
        }
        return bytes;
    }
};

TEST_F(FlashImageFile, AnErasedPartReadsFFAndGetsItsFileWhole) {
    // 12388 bytes: offset 5000 lies in the second 4096-byte chunk and offset 12387 is the last
    // byte of the 100-byte tail.
    FlashImage image(3 * 4096 + 100);  // a last chunk shorter than the others
    const FlashImage &read_only = image;
    EXPECT_EQ(read_only[5000], 0xFF);
    EXPECT_EQ(image[3 * 4096 + 99], 0xFF);
    image[5000] = 0x12;
    std::string error;
    ASSERT_TRUE(image.save(path, error)) << error;
    // One byte was written, yet a file that did not exist must come out at full length with 0xFF
    // everywhere else.
    std::vector<uint8_t> expected(image.size(), 0xFF);
    expected[5000] = 0x12;
    EXPECT_EQ(file(), expected);
    EXPECT_EQ(std::vector<uint8_t>(image.begin(), image.end()), expected);

    FlashImage again(image.size());
    ASSERT_TRUE(again.load(path, "test", error)) << error;
    EXPECT_EQ(again, image);
    again[0] = 0;
    EXPECT_FALSE(again == image);
    FlashImage copy(again);
    EXPECT_EQ(copy, again);
}

// A sparse file shows what was written: a whole rewrite would allocate every block.
TEST_F(FlashImageFile, OnlyTheChangedPagesGoBackAndNothingWhenNoneChanged) {
    // ftruncate() gives 4 MiB that read as zero with no blocks allocated, so st_blocks reveals any
    // write, even one of unchanged data.
    constexpr size_t kSize = 4 << 20;
    int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, kSize), 0);
    close(fd);
    ino_t inode = info().st_ino;
    FlashImage image(kSize);
    std::string error;
    ASSERT_TRUE(image.load(path, "test", error)) << error;
    // Zero, not 0xFF, shows the byte came from the file. This read must not mark its page as
    // changed either.
    EXPECT_EQ(image[kSize / 2], 0x00);
    ASSERT_TRUE(image.save(path, error)) << error;
    EXPECT_EQ(info().st_blocks, 0) << "nothing changed, nothing written";

    // 0x1234 is in the second 4 KiB page and kSize - 1 in the last, so two pages far apart change.
    image[0x1234] = 0xA5;
    image[kSize - 1] = 0x5A;
    ASSERT_TRUE(image.save(path, error)) << error;
    EXPECT_EQ(info().st_ino, inode) << "written in place";
    // st_blocks counts 512-byte units. The bound leaves room for larger file system blocks and
    // still sits far below 4 MiB.
    EXPECT_LE(info().st_blocks * 512, 64 * 1024) << "only the two pages";
    auto bytes = file();
    ASSERT_EQ(bytes.size(), kSize);
    EXPECT_EQ(bytes[0x1234], 0xA5);
    EXPECT_EQ(bytes[kSize - 1], 0x5A);
    EXPECT_EQ(bytes[0x1233], 0x00);
}

TEST_F(FlashImageFile, AFileOfAnotherSizeIsRefusedAndTheImageKept) {
    FlashImage image(8192);
    image[1] = 0x01;
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fputs("short", f);
    std::fclose(f);
    std::string error;
    EXPECT_FALSE(image.load(path, "part", error));
    EXPECT_NE(error.find("a part image must hold exactly 8192 bytes"), std::string::npos) << error;
    EXPECT_EQ(image[1], 0x01);
    EXPECT_EQ(file().size(), 5u);
    std::remove(path.c_str());
    // A missing file counts as success and resets the image: byte 1 goes from 0x01 back to 0xFF.
    ASSERT_TRUE(image.load(path, "part", error));  // missing: erased
    EXPECT_EQ(image[1], 0xFF);
}

}  // namespace
}  // namespace sim
