// Card RAM and SRAM through the hw access layer: byte order, lazy backing, host pointers,
// and the SRAM's persistence.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "host/bus.h"
#include "hw.h"

namespace {

using namespace host::bus;

// The parameter is the card address of the four bytes under test.
class ByteOrder : public ::testing::TestWithParam<uint32_t> {};

// A wide store lands most significant byte first, and every width reads it back the same
// way, on any host.
TEST_P(ByteOrder, WideAccessesAreBigEndian) {
    const uint32_t a = GetParam();
    hw_write32(a, 0x11223344);
    EXPECT_EQ(hw_read8(a), 0x11);
    EXPECT_EQ(hw_read8(a + 3), 0x44);
    EXPECT_EQ(hw_read16(a), 0x1122);
    EXPECT_EQ(hw_read16(a + 2), 0x3344);
    EXPECT_EQ(hw_read16(a + 1), 0x2233);  // unaligned
    EXPECT_EQ(hw_read32(a), 0x11223344u);

    // Replaces only the two middle bytes, 22 and 33, so a store that touched its neighbours would
    // spoil the 11 or the 44.
    hw_write16(a + 1, 0xA5B6);
    EXPECT_EQ(hw_read32(a), 0x11A5B644u);
    hw_write8(a + 3, 0xFE);
    EXPECT_EQ(hw_read32(a), 0x11A5B6FEu);
}

// 0x1001 makes even the 32-bit accesses unaligned, and the addresses 4 below each end are the last
// where such an access still fits.
INSTANTIATE_TEST_SUITE_P(Regions, ByteOrder,
                         ::testing::Values(0x00000000u, 0x00001001u, kRamSize - 4,  // RAM
                                           kSramBase, kSramBase + kSramSize - 4));  // SRAM

TEST(Ram, ReservesAGibibyteWithoutBackingIt) {
    // The second field of statm is the number of resident pages; -1 stands for a failed read.
    auto resident_pages = [] {
        long size = 0, resident = 0;
        std::FILE *f = std::fopen("/proc/self/statm", "r");
        if (!f) return -1L;
        if (std::fscanf(f, "%ld %ld", &size, &resident) != 2) resident = -1;
        std::fclose(f);
        return resident;
    };
    ASSERT_EQ(ram_size(), kRamSize);
    long before = resident_pages();
    // One byte in each of 64 places 16 MiB apart: only those pages become resident.
    for (uint32_t a = 0; a < kRamSize; a += 16u << 20) hw_write8(a + 7, 0x5A);
    long after = resident_pages();
    ASSERT_GE(before, 0);
    long page_kib = sysconf(_SC_PAGESIZE) / 1024;
    // 64 pages of 4 KiB are only 256 KiB, so the 8 MiB limit leaves ample room for unrelated
    // allocations while still catching RAM that is backed as a whole.
    EXPECT_LT((after - before) * page_kib, 8 * 1024) << "touching 64 bytes cost over 8 MiB";
    // 0x20000000 is the 32nd step of 16 MiB, so this is one of the bytes written above, and the
    // next address is its untouched neighbour.
    EXPECT_EQ(hw_read8(0x20000007), 0x5A);
    EXPECT_EQ(hw_read8(0x20000008), 0x00);  // untouched RAM reads zero
}

// Pointer and address must name the same byte in both directions, and a range is granted only if
// it lies wholly in RAM.
TEST(Ram, HostPointersAndCardAddressesMatch) {
    auto *p = static_cast<uint8_t *>(hw_ram_pointer(0x37000000, 0x1000));
    ASSERT_NE(p, nullptr);
    p[0x20] = 0x42;
    EXPECT_EQ(hw_read8(0x37000020), 0x42);
    EXPECT_EQ(hw_card_address(p + 0x20), 0x37000020u);
    EXPECT_EQ(p, ram() + 0x37000000);

    // Ends exactly at the last byte of RAM, which is still allowed.
    EXPECT_NE(hw_ram_pointer(kRamSize - 16, 16), nullptr);
    EXPECT_EQ(hw_ram_pointer(kRamSize - 16, 17), nullptr);  // runs past the end
    // In 32 bits the end would come out as 0x10 and seem to be in range, so the check must not
    // rely on a plain sum.
    EXPECT_EQ(hw_ram_pointer(0xFFFFFFF0u, 0x20), nullptr);   // wraps
    EXPECT_EQ(hw_ram_pointer(kSramBase, 4), nullptr);         // SRAM is not RAM
    int on_host_stack = 0;
    // A pointer outside the card's RAM gives 0, and that includes the one just past its end.
    EXPECT_EQ(hw_card_address(&on_host_stack), 0u);
    EXPECT_EQ(hw_card_address(ram() + kRamSize), 0u);
}

// Names the file after the running test so that tests do not share it, and removes it even when an
// ASSERT ends the test early.
class SramFile : public ::testing::Test {
protected:
    std::string path = ::testing::TempDir() + "sram_" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".bin";
    void TearDown() override { std::remove(path.c_str()); }
    // The stream is a temporary that closes at the end of the statement, so the bytes are in the
    // file before the test loads it.
    void write_file(const std::vector<uint8_t> &bytes) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    }
    std::vector<uint8_t> read_file() {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

TEST_F(SramFile, FreshSramIsErasedAndSurvivesSaveAndLoad) {
    EXPECT_EQ(hw_read32(kSramBase + 0x100), 0xFFFFFFFFu);
    ASSERT_TRUE(load_sram(path.c_str()));  // no file yet: erased
    EXPECT_EQ(hw_read8(kSramBase), 0xFF);

    hw_write32(kSramBase + 0x10, 0xDEADBEEF);
    hw_write8(kSramBase + kSramSize - 1, 0x01);
    ASSERT_TRUE(save_sram(path.c_str()));
    // Zero differs from both the erased 0xFF and the saved values, so what is read after the load
    // can only have come from the file.
    erase_sram(0x00);
    EXPECT_EQ(hw_read32(kSramBase + 0x10), 0u);
    ASSERT_TRUE(load_sram(path.c_str()));
    EXPECT_EQ(hw_read32(kSramBase + 0x10), 0xDEADBEEFu);
    EXPECT_EQ(hw_read8(kSramBase + kSramSize - 1), 0x01);
    EXPECT_EQ(read_file().size(), kSramSize);
}

TEST_F(SramFile, FileOfAnotherSizeIsRefusedAndKept) {
    for (size_t size : {size_t(0), size_t(100), size_t(kSramSize + 1)}) {
        write_file(std::vector<uint8_t>(size, 0x00));
        // The 0x12 marks the old contents and the file holds zeros, so reading 0xFF proves that
        // the refused load erased the SRAM and copied nothing from the file.
        hw_write8(kSramBase, 0x12);
        EXPECT_FALSE(load_sram(path.c_str())) << size;
        EXPECT_EQ(hw_read8(kSramBase), 0xFF) << "left erased, size " << size;
        EXPECT_EQ(read_file().size(), size) << "the file is not touched";
    }
}

TEST_F(SramFile, AnUnchangedSramLeavesTheFileAsItWas) {
    hw_write8(kSramBase + 0x20, 0x77);
    ASSERT_TRUE(save_sram(path.c_str()));
    // Sets the file's time far into the past. Any rewrite brings it to the present, so the test
    // needs no sleep to tell a skipped save from a real one.
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
    auto modified = [this] {
        struct stat st {};
        stat(path.c_str(), &st);
        return st.st_mtim.tv_sec;
    };
    ASSERT_TRUE(load_sram(path.c_str()));
    ASSERT_TRUE(save_sram(path.c_str()));
    EXPECT_EQ(modified(), 1000000000);
    hw_write8(kSramBase + 0x21, 0x78);
    ASSERT_TRUE(save_sram(path.c_str()));
    EXPECT_NE(modified(), 1000000000);
    EXPECT_EQ(read_file()[0x21], 0x78);
    // A change in the last byte, and a file a byte too long, are differences as well.
    hw_write8(kSramBase + kSramSize - 1, 0x5A);
    ASSERT_TRUE(save_sram(path.c_str()));
    EXPECT_EQ(read_file().back(), 0x5A);
    // The SRAM has not changed since the last save; only the file has grown. The save must
    // therefore notice the file's length, not just compare the SRAM's bytes.
    if (std::FILE *f = std::fopen(path.c_str(), "ab")) {
        std::fputc(0, f);
        std::fclose(f);
    }
    ASSERT_TRUE(save_sram(path.c_str()));
    EXPECT_EQ(read_file().size(), kSramSize);
}

TEST_F(SramFile, FailedSaveKeepsTheOldFile) {
    hw_write8(kSramBase, 0x34);
    ASSERT_TRUE(save_sram(path.c_str()));
    // The temporary cannot be created: the save fails and the saved SRAM stays whole.
    std::string temp = path + ".tmp";
    // A directory under the temporary's name blocks its creation even for root, whom file
    // permissions would not stop.
    ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
    hw_write8(kSramBase, 0x56);
    EXPECT_FALSE(save_sram(path.c_str()));
    // TearDown removes only the SRAM file itself, so the directory has to go here.
    rmdir(temp.c_str());
    auto saved = read_file();
    ASSERT_EQ(saved.size(), kSramSize);
    EXPECT_EQ(saved[0], 0x34);
}

}  // namespace
