// The C library's buffered files on a card drive: what the FPGA update reads its files with.
#include <gtest/gtest.h>

#include "fs_support.h"
#include "host/card_stdio.h"

using namespace fstest;

namespace {

// Takes one file through the card_ calls in sequence, each check relying on the position the one
// before left. The bytes come from write_all, so the expected values are slices of data. After the
// first fgetc the position is 1, and the 6000-byte read takes it to 6001. Seeking to the end,
// hitting EOF and rewinding then show that the EOF state is cleared, and a small written file is
// read back through read_all.
TEST(CardStdio, ReadsSeeksAndRewindsABufferedFile) {
    std::string img = our_image(16, 8 << 20, "stdio.img");
    Drive d(img);
    ASSERT_EQ(d.status, 0);
    std::string data = pattern(10000, 5);
    ASSERT_EQ(write_all("C:\\FPGA.BIN", data), 0);
    EXPECT_EQ(card_fopen("C:\\NONE.BIN", "rb"), nullptr);
    EXPECT_EQ(card_fopen("C:\\FPGA.BIN", "x"), nullptr);
    FILE *f = card_fopen("C:\\FPGA.BIN", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(card_is_file(f));
    EXPECT_FALSE(card_is_file(stdout));
    EXPECT_EQ(card_fgetc(f), uint8_t(data[0]));
    char buf[6000];
    EXPECT_EQ(card_fread(buf, 1, sizeof buf, f), sizeof buf);  // across the 4 KiB buffer
    EXPECT_EQ(std::string(buf, sizeof buf), data.substr(1, sizeof buf));
    EXPECT_EQ(card_ftell(f), 6001);
    EXPECT_EQ(card_fseek(f, -10, SEEK_END), 0);
    // Ten bytes are left, which makes two items of 4. The odd two bytes are consumed as well,
    // which is why the next fgetc already meets EOF.
    EXPECT_EQ(card_fread(buf, 4, 10, f), 2u);  // whole items only
    EXPECT_EQ(card_fgetc(f), EOF);
    EXPECT_TRUE(card_feof(f));
    // Stricter than the standard library's fseek: a position past the end is refused.
    EXPECT_EQ(card_fseek(f, 1, SEEK_END), -1);
    card_rewind(f);
    EXPECT_FALSE(card_feof(f));
    EXPECT_EQ(card_ftell(f), 0);
    EXPECT_EQ(card_fgetc(f), uint8_t(data[0]));
    EXPECT_EQ(card_fseek(f, 4096, SEEK_SET), 0);
    EXPECT_EQ(card_fgetc(f), uint8_t(data[4096]));
    EXPECT_EQ(card_fclose(f), 0);
    EXPECT_FALSE(card_is_file(f));
    FILE *w = card_fopen("C:\\OUT.TXT", "wb");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(card_file_write("hello", 1, 5, w), 5u);
    EXPECT_EQ(card_fclose(w), 0);
    EXPECT_EQ(read_all("C:\\OUT.TXT"), "hello");
}

}  // namespace
