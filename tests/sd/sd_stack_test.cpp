/*
 * Checks what the SD driver reports as images are put into and taken out of the simulated slot.
 * Each image is an empty file stretched to the wanted size, inserted through host::sd and then
 * read back through the driver's identification call. The slot is shared state, so the last test
 * empties it again.
 */
#include <gtest/gtest.h>

#include <host/sd.h>
#include <sd_card.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// Stretching the file writes no data, so even 8 GiB needs hardly any disk space where the file
// system supports holes.
std::string sparse_image(uint64_t size) {
    std::string path = ::testing::TempDir() + "/sd_" + std::to_string(getpid()) + "_" + std::to_string(size);
    std::filesystem::remove(path);
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fclose(f);
    std::filesystem::resize_file(path, size);
    return path;
}

TEST(SdStack, NoCardInTheSlotIsNotPresent) {
    SD_CARD_IDENTIFICATION r;
    EXPECT_EQ(SD_Get_Card_Identification(&r), NU_NOT_PRESENT);
    EXPECT_EQ(SD_Get_Card_Identification(nullptr), NU_INVALID_POINTER);
    std::string why;
    // A failed insert names the path in its reason and leaves the slot empty.
    EXPECT_FALSE(host::sd::insert_card("/nonexistent/sd.img", &why));
    EXPECT_NE(why.find("/nonexistent/sd.img"), std::string::npos);
    EXPECT_EQ(SD_Get_Card_Identification(&r), NU_NOT_PRESENT);
}

TEST(SdStack, CapacityFollowsTheImageAndAboveTwoGibibytesTheCardIsHighCapacity) {
    struct Case {
        // Exactly 2 GiB is still standard capacity; one 512-byte block more makes it high.
        uint64_t size;
        bool high;
    } cases[] = {{64ULL << 20, false}, {2ULL << 30, false}, {(2ULL << 30) + 512, true}, {8ULL << 30, true}};
    for (const Case &c : cases) {
        std::string path = sparse_image(c.size);
        ASSERT_TRUE(host::sd::insert_card(path));
        SD_CARD_IDENTIFICATION r;
        ASSERT_EQ(SD_Get_Card_Identification(&r), NU_SUCCESS);
        EXPECT_EQ(r.capacity, c.size);
        EXPECT_EQ(r.high_capacity != 0, c.high) << c.size;
        EXPECT_EQ(r.read_block_length, 512u);
        EXPECT_STREQ(r.product_name, "TARNSD");
        std::filesystem::remove(path);
    }
    host::sd::remove_card();
    SD_CARD_IDENTIFICATION r;
    EXPECT_EQ(SD_Get_Card_Identification(&r), NU_NOT_PRESENT);
}

}  // namespace
