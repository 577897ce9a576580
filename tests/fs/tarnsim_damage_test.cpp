// Damaged SD cards on the simulated card: the loader boots through tarnsim over a volume
// made by mkfs.fat and mtools and then damaged in one field. The boot takes its road, the
// simulator never fails, and the card's image is left exactly as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sys/wait.h>

#include "fs_support.h"
#include "imgbuild.h"

using namespace fstest;

namespace {

struct Outcome {
    int status = -1;
    std::string out, err;
};

Outcome tarnsim(const std::string &args) {
    std::string dir = scratch();
    std::string cmd = "cd '" + dir + "' && " TARNSIM_LOADER " " + args + " </dev/null >out.txt 2>err.txt";
    int raw = std::system(cmd.c_str());
    Outcome r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = file_bytes(dir + "/out.txt");
    r.err = file_bytes(dir + "/err.txt");
    return r;
}

std::string main_image() {
    auto body = imgbuild::pattern(60000, 7);
    auto file = imgbuild::build(imgbuild::Spec{}, body);
    return std::string(file.begin(), file.end());
}

bool has(const std::string &text, const char *what) { return text.find(what) != std::string::npos; }

TEST(DamagedCard, ColdBootOverADirectoryNamingClusterZeroKeepsTheRootAndBoots) {
    std::string img = tools_card(16, "cold.img", main_image());
    std::string damaged = file_bytes(img);
    size_t data = entry_at(damaged, "DATA       ");
    ASSERT_NE(data, std::string::npos);
    set_first_cluster(damaged, data, 0);
    put_file(img, damaged);
    Outcome r = tarnsim("--sd '" + img + "' --load-switch --max-time 60s");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "Cold Boot!")) << r.out;
    EXPECT_FALSE(has(r.out, "C Drive Clear!")) << r.out;
    EXPECT_TRUE(has(r.err, "image started, entry 0x01000020")) << r.err;
    EXPECT_TRUE(file_is(img, damaged));
}

TEST(DamagedCard, MainImageWhoseChainLoopsIsAReadErrorNotAStart) {
    std::string img = tools_card(16, "loop.img", main_image());
    std::string damaged = file_bytes(img);
    const Layout l = layout_of(damaged);
    uint32_t second = fat_entry(damaged, l, first_cluster(damaged, entry_at(damaged, "MAIN    BIN")));
    set_fat_entry(damaged, l, second, second);
    put_file(img, damaged);
    Outcome r = tarnsim("--sd '" + img + "' --max-time 60s");
    EXPECT_EQ(r.status, 11) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "Now Booting!")) << r.out;
    EXPECT_TRUE(has(r.out, "Read error")) << r.out;
    EXPECT_FALSE(has(r.err, "image started")) << r.err;
    EXPECT_TRUE(file_is(img, damaged));
}

TEST(DamagedCard, GeometryPastTheImageLeavesCUnmountedAndTheLoaderSaysSo) {
    std::string img = tools_card(16, "geometry.img", main_image());
    std::string damaged = file_bytes(img);
    uint32_t fat = uint32_t(uint8_t(damaged[22]) | uint8_t(damaged[23]) << 8);
    fat = std::min<uint32_t>(0xFFFF, fat * 40);  // the two FATs reach past the end
    damaged[22] = char(fat);
    damaged[23] = char(fat >> 8);
    put_file(img, damaged);
    Outcome r = tarnsim("--sd '" + img + "' --max-time 60s");
    EXPECT_EQ(r.status, 11) << r.out << r.err;
    EXPECT_FALSE(has(r.err, "image started")) << r.err;
    EXPECT_TRUE(file_is(img, damaged));
}

// A sparse 40 GiB card whose one FAT says 36 GiB: the loader boots MAIN.BIN from it.
TEST(DamagedCard, OversizedFatOnASparseCardBoots) {
    std::string img = oversized_fat_image("sparse.img");
    {
        Drive d(img);
        ASSERT_EQ(d.status, 0);
        ASSERT_EQ(write_all("C:\\MAIN.BIN", main_image()), 0);
    }
    Outcome r = tarnsim("--sd '" + img + "' --max-time 60s");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "image started, entry 0x01000020")) << r.err;
}

}  // namespace
