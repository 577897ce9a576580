/*
 * Checks the image builder at two levels: the library calls directly, then the command-line
 * program run through the shell. Images are built in memory from a Spec and a generated body, and
 * compared by offset, by inflating them again, or with a second build. The program's test relies
 * on the library as its reference, so its output file must equal what build gives for the same
 * settings.
 */
#include "imgbuild.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Reads the header's words independently of the host's byte order.
uint32_t be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

TEST(ImageBuilder, PlainImageHasHeaderThenBody) {
    imgbuild::Spec spec;
    spec.magic = "KZTLOAD";
    spec.load = 0x12345678;
    auto body = imgbuild::pattern(100);
    auto file = imgbuild::build(spec, body);
    // 32 header bytes and 100 body bytes.
    ASSERT_EQ(file.size(), 132u);
    // Reading the field as a C string works because its seven letters leave the eighth byte as the
    // NUL.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(file.data())), "KZTLOAD");
    for (int i = 8; i < 16; ++i) EXPECT_EQ(file[i], 0) << i;
    EXPECT_EQ(file[16], 0x12);  // big-endian, byte by byte
    EXPECT_EQ(be32(&file[16]), 0x12345678u);
    EXPECT_EQ(be32(&file[20]), 0x12345678u + 132);  // default last: load + file size
    for (int i = 24; i < 32; ++i) EXPECT_EQ(file[i], 0) << i;
    EXPECT_TRUE(std::equal(body.begin(), body.end(), file.begin() + 32));
}

TEST(ImageBuilder, CompressedFileIsOneStreamOfThePlainImage) {
    imgbuild::Spec spec;
    spec.last = 0x02000000;
    auto body = imgbuild::pattern(300000, 7);
    auto plain = imgbuild::build(spec, body);
    spec.compress = true;
    auto packed = imgbuild::build(spec, body);
    // The body must be long and regular enough to shrink; otherwise this fails without any fault
    // in the stream.
    ASSERT_LT(packed.size(), plain.size());
    // The loader tells the kinds apart by bytes 8-15: a zlib stream has some non-zero there.
    EXPECT_TRUE(std::any_of(packed.begin() + 8, packed.begin() + 16, [](uint8_t b) { return b; }));
    auto inflated = imgbuild::inflate_all(packed);
    ASSERT_TRUE(inflated);
    EXPECT_EQ(*inflated, plain);
}

TEST(ImageBuilder, MalformedVariants) {
    auto body = imgbuild::pattern(64);
    imgbuild::Spec no_nul;
    no_nul.raw_magic = std::array<uint8_t, 8>{'K', 'Z', 'T', 'E', 'X', 'E', 'C', 'X'};
    // With raw_magic all eight bytes are taken as given, so no NUL ends the field.
    EXPECT_EQ(imgbuild::build(no_nul, body)[7], 'X');

    imgbuild::Spec reserved;
    reserved.reserved[7] = 1;
    // The reserved bytes start at offset 24, so index 7 is the header's last byte, 31.
    EXPECT_EQ(imgbuild::build(reserved, body)[31], 1);

    imgbuild::Spec cut;
    cut.compress = true;
    cut.truncate = 10;
    imgbuild::Spec packed;
    packed.compress = true;
    auto whole = imgbuild::build(packed, body);
    auto truncated = imgbuild::build(cut, body);
    // Truncation cuts the finished, compressed file, which leaves an incomplete stream that cannot
    // be inflated.
    EXPECT_EQ(truncated.size(), whole.size() - 10);
    EXPECT_FALSE(imgbuild::inflate_all(truncated));

    imgbuild::Spec over;
    // More than the whole file of 96 bytes (32 + 64): the result is empty rather than a wrapped
    // size.
    over.truncate = 1000;
    EXPECT_TRUE(imgbuild::build(over, body).empty());
}

TEST(ImageBuilder, FailedWriteNamesTheFile) {
    std::string error;
    EXPECT_FALSE(imgbuild::write_file("/nonexistent-dir/x.bin", std::vector<uint8_t>{1}, error));
    EXPECT_NE(error.find("/nonexistent-dir/x.bin"), std::string::npos) << error;
}

TEST(ImageBuilderProgram, WritesWhatTheLibraryBuildsAndRefusesBadInput) {
    auto dir = std::filesystem::path(testing::TempDir()) / ("imgbuild_prog_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto out = (dir / "MAIN.BIN").string();
    std::string cmd = std::string(IMGBUILD_PROGRAM) + " --load 0x1000000 --pattern 5000 -z -o " + out;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::vector<uint8_t> file;
    std::string error;
    ASSERT_TRUE(imgbuild::read_file(out, file, error));
    imgbuild::Spec spec;
    spec.compress = true;
    // The load address is left at the Spec's default here, so equality also needs that default to
    // match the 0x1000000 given to the program.
    EXPECT_EQ(file, imgbuild::build(spec, imgbuild::pattern(5000)));

    // One case each for an unreadable number, a magic too long for its field and a payload that
    // cannot be opened; all must exit with status 2.
    for (const char *bad : {" --load nothex -o x", " --load 1 --magic TOOLONGMAGIC -o x",
                            " --load 1 -o x /no/such/payload"}) {
        int status = std::system((std::string(IMGBUILD_PROGRAM) + bad + " 2>/dev/null").c_str());
        EXPECT_EQ(WEXITSTATUS(status), 2) << bad;
    }
}

}  // namespace
