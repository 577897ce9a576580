// The debug heap: tags, guard, list, the "[NDC]" lines, alarms and print-outs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "hw.h"
#include "nucleus.h"
#include "runtime/clibndc.h"

namespace {

// One call of the alarm hook. The level is recorded because a test checks that the alarm goes out
// after the heap's interrupt guard has ended.
struct Alarm {
    unsigned code;
    const void *caller;
    int level;  // interrupt level while the hook ran
};
// Filled by the mail hook below. The tests' counts, such as one alarm after a broken guard, take
// it as empty when the test starts.
std::vector<Alarm> alarms;

const void *at(uintptr_t address) { return reinterpret_cast<const void *>(address); }

std::string hex(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "%XH", v);
    return text;
}

// Reads a tag field as big-endian whatever the host's byte order: the bytes 00 0C AF E0 give
// 0xCAFE0.
uint32_t get32(const unsigned char *p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The tag is the 32 bytes just before the pointer the caller holds, so this must be given a block
// allocated in debug mode.
unsigned char *tag_of(void *data) { return static_cast<unsigned char *>(data) - 32; }

// Switches the debug heap on before each test. PlainHeap does without this fixture, so it sees the
// heap with no tags and no list.
class DebugHeap : public testing::Test {
protected:
    void SetUp() override { ndc::set_debug_mode(1); }
    void *take(size_t size, ndc::Type type = ndc::TYPE_NEW, uintptr_t caller = 0x1000)
    {
        void *p = ndc::alloc(size, type, at(caller));
        EXPECT_NE(p, nullptr);
        return p;
    }
};

}  // namespace

// This definition takes the place of the system's mail sending in the test program: the heap calls
// it and the report ends up in the list above.
void ndc::AlarmReport::mail(unsigned code, const void *caller) const
{
    alarms.push_back({code, caller, fake::level});
}

namespace {

TEST(PlainHeap, IsThePlatformAllocator)
{
    void *p = ndc::alloc(10, ndc::TYPE_NEW, at(0x10));
    ASSERT_NE(p, nullptr);
    // Ten bytes are asked for and ten reach the platform: without debug mode nothing is added for
    // a tag or guard.
    EXPECT_EQ(fake::requests.back(), 10u);
    EXPECT_FALSE(ndc::is_entried(p));
    ndc::dealloc(p, ndc::TYPE_NEW_ARRAY, at(0x20));  // no list, no complaint
    ndc::dealloc(nullptr, ndc::TYPE_NEW, at(0x20));
    // Two releases but one platform call: the null pointer is dropped before it gets there.
    ASSERT_EQ(fake::freed.size(), 1u);
    EXPECT_EQ(fake::freed[0], p);
    EXPECT_TRUE(fake::comText.empty());
    EXPECT_EQ(fake::level, NU_ENABLE_INTERRUPTS);
}

TEST_F(DebugHeap, TagsABlockOfZeroBytesAsFour)
{
    static NU_THREAD_HEADER boot = {{'b', 'o', 'o', 't', 0, 0, 0, 0}, 1};
    TCD_Current_Thread = &boot;
    TMD_System_Clock = 1234;
    auto *data = static_cast<unsigned char *>(take(0, ndc::TYPE_NEW, 0xCAFE0));
    // A size of 0 is raised to 4, and the platform is asked for 32 bytes of tag + 4 of data + 8 of
    // guard = 44.
    EXPECT_EQ(fake::requests.back(), 44u);
    const unsigned char *tag = tag_of(data);
    EXPECT_EQ(get32(tag + 0), 0xCAFE0u);
    EXPECT_EQ(get32(tag + 4), 4u);
    // The oldest block links to the address of a fixed end tag, not to zero, so a walk ends by
    // meeting that address.
    EXPECT_EQ(get32(tag + 8), ndc::tag_null_address());
    EXPECT_EQ(get32(tag + 12), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(tag + 16)), "boot");
    EXPECT_EQ(get32(tag + 28), 1234u);
    // The guard starts right behind the rounded size, hence at data + 4 although the caller asked
    // for no bytes.
    EXPECT_EQ(std::memcmp(data + 4, "FOOTER\0\0", 8), 0);

    ndc::Info info = ndc::information();
    EXPECT_EQ(info.entryCount, 1);
    EXPECT_EQ(info.brokenCount, 0);
    EXPECT_EQ(info.effectiveSize, 4);
    // The total counts tag and guard as well, the effective size just the 4 data bytes.
    EXPECT_EQ(info.totalUsingSize, 44);
    EXPECT_EQ(info.listBroken, 0);

    TCD_Current_Thread = nullptr;
    void *other = take(8);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(tag_of(other) + 16)), "*NULL*");
    EXPECT_EQ(get32(tag_of(other) + 8), hw_card_address(tag));  // newest first
}

TEST_F(DebugHeap, ReleasesUnlinkFromAnywhereInTheList)
{
    // New blocks go to the front, so the list reads c, b, a. Releasing b, c, a then covers the
    // middle, the head and the last remaining entry.
    void *a = take(1), *b = take(2), *c = take(3);
    ndc::dealloc(b, ndc::TYPE_NEW, at(0x2000));
    EXPECT_FALSE(ndc::is_entried(b));
    EXPECT_TRUE(ndc::is_entried(a));
    // With b gone, c's link must lead straight to a; otherwise the next walk would step into
    // released memory.
    EXPECT_EQ(get32(tag_of(c) + 8), hw_card_address(tag_of(a)));
    ndc::dealloc(c, ndc::TYPE_NEW, at(0x2000));
    ndc::dealloc(a, ndc::TYPE_NEW, at(0x2000));
    ASSERT_EQ(fake::freed.size(), 3u);
    EXPECT_EQ(fake::freed[0], tag_of(b));  // the platform gets the block's start
    ndc::Info info = ndc::information();
    EXPECT_EQ(info.entryCount + info.effectiveSize + info.totalUsingSize + info.listBroken, 0);
    EXPECT_TRUE(fake::comText.empty());
    EXPECT_TRUE(alarms.empty());
}

TEST_F(DebugHeap, ReleaseOfTheWrongKindIsReportedAndReleased)
{
    void *p = take(16, ndc::TYPE_NEW_ARRAY, 0x1111);
    ndc::dealloc(p, ndc::TYPE_NEW, at(0x2222));
    // The line gives the caller's data address, not the tag's, and then both sites: where the
    // block was allocated and where it was released.
    EXPECT_EQ(fake::comText, "\r\n[NDC] (W) Type mismatch(" + hex(hw_card_address(p)) +
                                 "). new[](1111H)->delete(2222H) [*NULL*]\r\n\a");
    ASSERT_EQ(fake::freed.size(), 1u);
    EXPECT_TRUE(alarms.empty());
}

TEST_F(DebugHeap, AnOverwrittenGuardIsReportedReleasedAndAlarmed)
{
    auto *p = static_cast<unsigned char *>(take(16, ndc::TYPE_MALLOC, 0x1111));
    // For 16 bytes the guard occupies p[16] to p[23], so this replaces its first letter, the F.
    p[16] = 'X';  // one byte past the end
    ndc::dealloc(p, ndc::TYPE_MALLOC, at(0x3333));
    EXPECT_EQ(fake::comText, "\r\n[NDC] (E) Memory broken(" + hex(hw_card_address(p)) +
                                 "). malloc(1111H)->free(3333H) [*NULL*]\r\n\a");
    ASSERT_EQ(fake::freed.size(), 1u);
    ASSERT_EQ(alarms.size(), 1u);
    // A broken guard and a broken list share code 943; an unknown pointer has 942.
    EXPECT_EQ(alarms[0].code, 943u);
    EXPECT_EQ(alarms[0].caller, at(0x3333));
    EXPECT_EQ(alarms[0].level, NU_ENABLE_INTERRUPTS);  // sent after the guard
    // The damaged block still leaves the list, so it can't be reported a second time.
    EXPECT_EQ(ndc::information().entryCount, 0);
}

TEST_F(DebugHeap, TheGuardRestoresTheLevelItFound)
{
    // The heap must put back the level it saved. Enabling interrupts unconditionally at the end
    // would open the caller's own masked section.
    fake::level = 0;  // an operator called with interrupts already masked
    void *p = take(4);
    ndc::information();
    ndc::dealloc(p, ndc::TYPE_NEW, at(1));
    EXPECT_EQ(fake::level, 0);
    fake::level = NU_ENABLE_INTERRUPTS;
    ndc::entry_list(1, 5);
    EXPECT_EQ(fake::level, NU_ENABLE_INTERRUPTS);
}

TEST_F(DebugHeap, AnUnknownPointerGoesToThePlatformUnlessProtected)
{
    ndc::set_debug_mode(0);
    // Allocated with the mode off, this block has no tag and is in no list, so the release below
    // finds nothing that matches.
    void *plain = ndc::alloc(8, ndc::TYPE_NEW, at(1));
    ndc::set_debug_mode(1);
    ndc::dealloc(plain, ndc::TYPE_NEW, at(0x4444));
    EXPECT_EQ(fake::comText, "\r\n[NDC] (E) Unknown pointer(" + hex(hw_card_address(plain)) +
                                 "). delete(4444H) [*NULL*]\r\n\a");
    ASSERT_EQ(fake::freed.size(), 1u);
    // The pointer goes on as it came. Stepping back 32 bytes, as for a tagged block, would give
    // the platform an address it never handed out.
    EXPECT_EQ(fake::freed[0], plain);
    ASSERT_EQ(alarms.size(), 1u);
    EXPECT_EQ(alarms[0].code, 942u);
    EXPECT_EQ(alarms[0].caller, at(0x4444));

    // With protection on, the pointer is still reported and alarmed but no longer passed to the
    // platform. Here it is a local variable, which no allocator could take back.
    ndc::set_unknown_ptr_protection(1);
    int outside = 0;
    ndc::dealloc(&outside, ndc::TYPE_MALLOC, at(0x5555));
    EXPECT_EQ(fake::freed.size(), 1u);
    EXPECT_EQ(alarms.size(), 2u);
}

TEST_F(DebugHeap, ADamagedLinkReleasesNothing)
{
    void *old = take(4);
    void *newest = take(4);
    // The link fills tag bytes 8 to 11 with the high byte first, so byte 11 holds its lowest bits.
    // The newest block heads the list, so a search for the older one meets the bad link first.
    tag_of(newest)[11] |= 2;  // its link is no longer a multiple of 4
    ndc::dealloc(old, ndc::TYPE_NEW, at(0x6666));
    EXPECT_EQ(fake::comText, "\r\n[NDC] (E) List broken(" + hex(hw_card_address(old)) +
                                 "). delete(6666H) [*NULL*]\r\n\a");
    // Past a bad link the heap can't tell a listed block from an unknown one, so it keeps its
    // hands off both.
    EXPECT_TRUE(fake::freed.empty());
    ASSERT_EQ(alarms.size(), 1u);
    EXPECT_EQ(alarms[0].code, 943u);
    ndc::Info info = ndc::information();
    // The newest entry is counted before its link is followed; the older one can no longer be
    // reached.
    EXPECT_EQ(info.entryCount, 1);
    EXPECT_EQ(info.listBroken, 1);
}

TEST_F(DebugHeap, ALinkThatLoopsIsABrokenListNotAHang)
{
    // The single block's link is pointed at its own tag, written high byte first as the heap
    // stores it. Such an address passes the multiple-of-4 check, so the loop has to be noticed in
    // another way.
    void *p = take(4);
    const uint32_t self = hw_card_address(tag_of(p));
    unsigned char *next = tag_of(p) + 8;
    next[0] = static_cast<unsigned char>(self >> 24);
    next[1] = static_cast<unsigned char>(self >> 16);
    next[2] = static_cast<unsigned char>(self >> 8);
    next[3] = static_cast<unsigned char>(self);
    // A pointer that is not in the list keeps the search from ending early on a match, so it has
    // to go round the loop.
    int outside = 0;
    ndc::dealloc(&outside, ndc::TYPE_NEW, at(0x7777));
    EXPECT_NE(fake::comText.find("List broken"), std::string::npos);
    EXPECT_EQ(ndc::information().listBroken, 1);
}

TEST_F(DebugHeap, CanNotAllocateLine)
{
    fake::failAllocations = 1;
    EXPECT_EQ(ndc::alloc(0, ndc::TYPE_NEW_ARRAY, at(0xABC)), nullptr);
    // The line shows the rounded size, 4 for a request of 0, not the 44 bytes the platform was
    // asked for.
    EXPECT_EQ(fake::comText, "\r\n[NDC] (W) Can't allocate 4 bytes. new[](ABCH) [*NULL*]\r\n\a");
    // A size whose tag and guard do not fit the 32-bit size is refused, not wrapped.
    EXPECT_EQ(ndc::alloc(0xFFFFFFF0u, ndc::TYPE_NEW, at(0xABC)), nullptr);
    // Neither request left an entry. Unchecked, 0xFFFFFFF0 + 40 would wrap to 24 in 32 bits, and
    // the platform could have met that with a far too small block.
    EXPECT_EQ(ndc::information().entryCount, 0);
}

TEST_F(DebugHeap, LinesGoThroughPrintfWhenNotForced)
{
    ndc::set_error_msg_force(0);
    int outside = 0;
    ndc::dealloc(&outside, ndc::TYPE_NEW, at(0x10));
    EXPECT_TRUE(fake::comText.empty());
    // rfind from position 0 asks whether the text starts this way, so the line must come without
    // the leading line break of the forced form.
    EXPECT_EQ(fake::console().rfind("[NDC] (E) Unknown pointer(", 0), 0u);
}

TEST_F(DebugHeap, TheModeStaysWhileTaggedBlocksAreListed)
{
    void *p = take(4);
    // Refused with a message while p is listed: without the mode its release would pass p itself
    // to the platform, which knows the block by its tag's address.
    ndc::set_debug_mode(0);
    EXPECT_EQ(ndc::debug_mode(), 1);
    EXPECT_NE(fake::comText.find("[NDC]"), std::string::npos);
    ndc::dealloc(p, ndc::TYPE_NEW, at(1));
    ndc::set_debug_mode(0);
    EXPECT_EQ(ndc::debug_mode(), 0);
    EXPECT_EQ(debug(), 0);
}

TEST_F(DebugHeap, FreeManualReleasesWithTheBlocksOwnKind)
{
    void *p = take(4, ndc::TYPE_NEW_ARRAY);
    int outside = 0;
    // An unlisted pointer is answered with false and nothing more; the checks at the end show no
    // line, no release and no alarm for it.
    EXPECT_FALSE(ndc::free_manual(&outside));
    // The kind comes from the block's own tag, here new[], so no mismatch is reported.
    EXPECT_TRUE(ndc::free_manual(p));
    EXPECT_FALSE(ndc::is_entried(p));
    EXPECT_TRUE(fake::comText.empty());
    EXPECT_EQ(fake::freed.size(), 1u);
    EXPECT_TRUE(alarms.empty());
}

TEST_F(DebugHeap, EmptyListPrintOuts)
{
    ndc::Info info = ndc::information();
    EXPECT_EQ(info.entryCount + info.brokenCount + info.effectiveSize + info.totalUsingSize +
                  info.listBroken,
              0);
    ndc::pointer_list();
    // Even an empty list prints its end tag, whose own link is 0.
    const std::string null = hex(ndc::tag_null_address());
    EXPECT_EQ(fake::console(), "Start = " + null + "\n" + null + " -> \nEnd = 0H\n");
    fake::writes.clear();
    ndc::entry_list(1, 100);
    ndc::broken_list();
    EXPECT_EQ(fake::console(), "");
    info.dump();
    EXPECT_EQ(fake::console(), "ndc::Info\n\tNumber of entry = 0\n\tNumber of broken memory = 0\n"
                               "\tEffective allocate size = 0 bytes\n"
                               "\tTotal (include NDC module using) size = 0 bytes\n");
}

TEST_F(DebugHeap, PrintOutsHoldTheGuardWhilePrinting)
{
    ndc::Info broken(1, 0, 8, 48, 1);
    broken.dump();
    ndc::pointer_list();
    ASSERT_FALSE(fake::writes.empty());
    // Each single write is checked, so a guard let go between two lines would show up.
    for (const fake::Write &w : fake::writes)
        EXPECT_EQ(w.level, 0) << "printed with interrupts enabled: " << w.bytes;
    EXPECT_EQ(fake::level, NU_ENABLE_INTERRUPTS);
}

TEST_F(DebugHeap, EntryListPrintsTheChosenEntriesNewestFirst)
{
    TMD_System_Clock = 0x10;
    // Entries are numbered from the newest: 40 bytes is 1, 30 is 2, 20 is 3 and 10 is 4. Asking
    // for 2 to 3 therefore prints the third and the second block taken.
    take(10, ndc::TYPE_MALLOC, 0xA1);
    void *second = take(20, ndc::TYPE_NEW, 0xA2);
    void *third = take(30, ndc::TYPE_NEW_ARRAY, 0xA3);
    take(40, ndc::TYPE_NEW, 0xA4);
    static_cast<unsigned char *>(second)[20] = 0;  // broken guard
    ndc::entry_list(2, 3);
    char want[256];
    std::snprintf(want, sizeof want,
                  "   2:  %XH       30 bytes     new[](000000A3H)[00000010]    *NULL*\n"
                  "   3:  %XH       20 bytes       new(000000A2H)[00000010]  *Broken*  *NULL*\n",
                  hw_card_address(third), hw_card_address(second));
    EXPECT_EQ(fake::console(), want);

    fake::writes.clear();
    ndc::broken_list();
    // An entry keeps its number from the full list, 3, although it is the first one printed here.
    EXPECT_EQ(fake::console().rfind("   3:  ", 0), 0u);
    EXPECT_EQ(ndc::information().brokenCount, 1);
}

TEST_F(DebugHeap, PointerListBreaksLinesAfterFive)
{
    for (int i = 0; i < 6; ++i)
        take(4);
    ndc::pointer_list();
    const std::string out = fake::console();
    size_t lines = 0;
    for (char ch : out)
        lines += ch == '\n';
    EXPECT_EQ(lines, 4u);  // start, five tags, two tags (the sixth and tagNull), end
    EXPECT_NE(out.find("End = 0H\n"), std::string::npos);
}

}  // namespace
