// The binding: system code reaches the runtime's functions and operators, while this test
// program (GoogleTest and the host's C++ library) keeps the host's own.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "hw.h"
#include "system_side.h"

namespace {

// hw_card_address answers 0 for a pointer outside the arena, so a non-zero answer proves where a
// block came from. The list in fake::requests also fixes the order and the exact sizes: the array
// asks for 16 bytes with nothing added.
TEST(Binding, SystemAllocationsComeFromCardRam)
{
    void *block = sys_malloc(24);
    char *array = sys_new_array(16);
    int *object = sys_new_object();
    EXPECT_NE(hw_card_address(block), 0u);
    EXPECT_NE(hw_card_address(array), 0u);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(*object, 7);
    EXPECT_EQ(fake::requests, (std::vector<size_t>{24, 16, sizeof(int)}));
    sys_delete_object(object);
    sys_delete_array(array);
    sys_free(block);
    EXPECT_EQ(fake::freed.size(), 3u);
}

TEST(Binding, HostCodeKeepsTheHostsHeap)
{
    // This allocates both the vector object and its hundred strings through the test program's own
    // operator new. The empty request list below shows that none of it strayed into the runtime.
    auto host = std::make_unique<std::vector<std::string>>(100, "host side");
    char *raw = new char[64];
    EXPECT_EQ(hw_card_address(host.get()), 0u);
    EXPECT_EQ(hw_card_address(raw), 0u);
    delete[] raw;
    EXPECT_TRUE(fake::requests.empty());
}

TEST(Binding, ANewThatFindsNoMemoryAnswersNullWithoutConstructing)
{
    // Only the next allocation fails. Storing the initial 7 through a null pointer would crash, so
    // a plain null answer shows that step was skipped.
    fake::failAllocations = 1;
    EXPECT_EQ(sys_new_object(), nullptr);
    EXPECT_NE(fake::console().find("__wrap_malloc()->NULL"), std::string::npos);
}

TEST(Binding, SystemOutputReachesTheCardsConsole)
{
    // The seven characters of "boot 1\n" are the return value, and they arrive as one card_write
    // call.
    EXPECT_EQ(sys_printf("boot", 1), 7);
    EXPECT_EQ(sys_strlen("four"), 4u);
    ASSERT_EQ(fake::writes.size(), 1u);
    EXPECT_EQ(fake::writes[0].fd, 1);
    EXPECT_EQ(fake::writes[0].bytes, "boot 1\n");
}

}  // namespace
