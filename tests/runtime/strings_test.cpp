// The string and memory functions: word and byte paths give the byte-wise answers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/clibwrap.h"

namespace {

// The standard memcmp promises just the sign of its answer, while the wrapped one is held to
// exactly -1, 0 or 1.
int sign(int v) { return (v > 0) - (v < 0); }

// Buffers with room for every alignment and a guard around the used range.
struct Area {
    // The alignment makes at(0) a multiple of 8, so offsets 0 to 3 give each position within a
    // 4-byte word.
    alignas(8) unsigned char bytes[128];
    explicit Area(unsigned char fill = 0xEE) { std::memset(bytes, fill, sizeof bytes); }
    // The 16 bytes in front stay as a guard. Callers must keep offset + length within the 112
    // bytes left.
    unsigned char *at(size_t offset) { return bytes + 16 + offset; }
};

TEST(Memcmp, AnswersTheFirstDifferingByteOnEveryPath)
{
    // Values on both sides of 0x80 expose a comparison of signed bytes, which would put 0x80 below
    // 0x7F.
    const std::pair<unsigned char, unsigned char> pairs[] = {
        {0x80, 0x7F}, {0x7F, 0x80}, {0x00, 0xFF}, {0x12, 0x13}, {0x01, 0x00}};
    // All 16 pairs of alignments, with each length up to 24 and the difference at each position,
    // so it falls into whole words as well as into leading and trailing bytes.
    for (size_t oa = 0; oa < 4; ++oa)
        for (size_t ob = 0; ob < 4; ++ob)
            for (size_t n = 0; n <= 24; ++n) {
                Area a(0x55), b(0x55);
                ASSERT_EQ(__wrap_memcmp(a.at(oa), b.at(ob), n), 0) << oa << ob << n;
                for (size_t diff = 0; diff < n; ++diff)
                    for (auto [x, y] : pairs) {
                        Area c(0x55), d(0x55);
                        c.at(oa)[diff] = x;
                        d.at(ob)[diff] = y;
                        // A later difference must not change the answer.
                        if (diff + 1 < n)
                            c.at(oa)[diff + 1] = static_cast<unsigned char>(y + 1);
                        ASSERT_EQ(__wrap_memcmp(c.at(oa), d.at(ob), n),
                                  sign(std::memcmp(c.at(oa), d.at(ob), n)))
                            << "offsets " << oa << "," << ob << " n " << n << " diff " << diff;
                    }
            }
}

TEST(Memcmp, EightAlignedBytesDifferingFirstMatchSevenBytes)
{
    // Read as big-endian words these begin 0x80010203 and 0x7F010203. A signed word comparison
    // would turn the answer round, and length 7 must agree with length 8.
    alignas(4) unsigned char a[8] = {0x80, 1, 2, 3, 4, 5, 6, 7};
    alignas(4) unsigned char b[8] = {0x7F, 1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(__wrap_memcmp(a, b, 8), 1);
    EXPECT_EQ(__wrap_memcmp(a, b, 7), 1);
    EXPECT_EQ(__wrap_memcmp(b, a, 8), -1);
    // With no bytes to compare the answer is equal, although the first bytes differ.
    EXPECT_EQ(__wrap_memcmp(a, b, 0), 0);
}

TEST(Memcpy, WordAndBytePathsCopyTheSameAndNothingElse)
{
    // Lengths up to 70 run through many whole words and each possible remainder; the furthest byte
    // used is 16 + 3 + 69 = 88, well inside the area.
    for (size_t od = 0; od < 4; ++od)
        for (size_t os = 0; os < 4; ++os)
            for (size_t n = 0; n <= 70; ++n) {
                Area src, dst(0xEE), want(0xEE);
                // Steps of 7 don't repeat within 256 bytes, so a byte copied from the wrong place
                // has the wrong value.
                for (size_t i = 0; i < n; ++i)
                    src.at(os)[i] = static_cast<unsigned char>(i * 7 + 1);
                std::memcpy(want.at(od), src.at(os), n);
                ASSERT_EQ(__wrap_memcpy(dst.at(od), src.at(os), n), dst.at(od));
                // Comparing the whole area, not just the n bytes, also catches writes before or
                // behind the destination.
                ASSERT_EQ(std::memcmp(dst.bytes, want.bytes, sizeof dst.bytes), 0)
                    << od << "," << os << " n " << n;
            }
}

TEST(Memmove, CopiesCorrectlyForEveryOverlap)
{
    struct Case {
        // A positive shift smaller than n needs a copy from the end: with shift 3 and n 17, going
        // forward would overwrite src[3] before it was read. Negative shifts need the opposite
        // order, and the cases of 40 with n 20 don't overlap.
        int shift;  // dst - src
        size_t n;
    } cases[] = {{1, 10}, {-1, 10}, {0, 10}, {3, 17}, {-5, 33}, {40, 20}, {-40, 20}, {8, 64}};
    for (const Case &c : cases) {
        Area area;
        // Each byte holds its own index, so a misplaced one can be told from its neighbours.
        for (size_t i = 0; i < sizeof area.bytes; ++i)
            area.bytes[i] = static_cast<unsigned char>(i);
        Area want = area;
        unsigned char *src = area.bytes + 48;
        unsigned char *dst = src + c.shift;
        // The expected result is made in a separate copy taken before the move, at the same
        // positions, so the two moves can't disturb each other.
        std::memmove(want.bytes + 48 + c.shift, want.bytes + 48, c.n);
        EXPECT_EQ(__wrap_memmove(dst, src, c.n), dst);
        EXPECT_EQ(std::memcmp(area.bytes, want.bytes, sizeof area.bytes), 0)
            << "shift " << c.shift << " n " << c.n;
    }
}

TEST(Memset, FillsWithTheLowByteAtEveryAlignment)
{
    for (size_t offset = 0; offset < 4; ++offset)
        for (size_t n = 0; n <= 21; ++n) {
            Area area, want;
            std::memset(want.at(offset), 0xA5, n);
            // Of 0x1A5 just the low byte 0xA5 may be stored; a word fill built from the full value
            // would spoil neighbouring bytes.
            EXPECT_EQ(__wrap_memset(area.at(offset), 0x1A5, n), area.at(offset));
            ASSERT_EQ(std::memcmp(area.bytes, want.bytes, sizeof area.bytes), 0)
                << offset << " n " << n;
        }
}

TEST(Strncpy, WritesExactlyNBytes)
{
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    __wrap_strncpy(buffer, "abc", 6);
    // Three letters and three zeros make up the 6 bytes; the last two stay untouched.
    EXPECT_EQ(std::string(buffer, 8), std::string("abc\0\0\0xx", 8));

    std::memset(buffer, 'x', sizeof buffer);
    __wrap_strncpy(buffer, "abcdef", 3);
    EXPECT_EQ(std::string(buffer, 8), "abcxxxxx");  // no terminator
}

TEST(Strncat, AppendsAtMostNBytesAndATerminator)
{
    struct Case {
        const char *src;
        size_t n;
        const char *want;
    } cases[] = {{"abcdef", 2, "XYab"}, {"abcdef", 0, "XY"}, {"ab", 5, "XYab"}, {"", 3, "XY"}};
    // The limit applies to the source, not to the whole string: n = 2 turns XY into XYab. With n =
    // 0 the text stays as it is.
    for (const Case &c : cases) {
        char buffer[16];
        std::memset(buffer, 'z', sizeof buffer);
        std::strcpy(buffer, "XY");
        EXPECT_EQ(__wrap_strncat(buffer, c.src, c.n), buffer);
        EXPECT_STREQ(buffer, c.want);
        // One past the terminator: for XYab that is index 5.
        EXPECT_EQ(buffer[std::strlen(c.want) + 1], 'z') << "wrote past n + 1 bytes";
    }
}

TEST(StringCompare, AnswersMinusOneZeroOrOneByUnsignedBytes)
{
    struct Case {
        const char *a;
        const char *b;
        size_t n;
        int cmp;   // strcmp
        int ncmp;  // strncmp over n
    } cases[] = {
        {"abc", "abc", 3, 0, 0},     {"abc", "abd", 3, -1, -1},  {"abd", "abc", 2, 1, 0},
        {"ab", "abc", 3, -1, -1},    {"abc", "ab", 9, 1, 1},     {"\x80", "\x7f", 1, 1, 1},
        {"", "", 5, 0, 0},           {"x", "y", 0, -1, 0},       {"hello", "help", 3, -1, 0},
    };
    // The two answers part where the limit ends before the difference: abd and abc differ in the
    // third byte, so strcmp gives 1 and strncmp over 2 gives 0. The pair \x80 and \x7f needs
    // unsigned bytes, and n = 0 makes any strings equal.
    for (const Case &c : cases) {
        EXPECT_EQ(__wrap_strcmp(c.a, c.b), c.cmp) << c.a << " " << c.b;
        EXPECT_EQ(__wrap_strncmp(c.a, c.b, c.n), c.ncmp) << c.a << " " << c.b << " " << c.n;
    }
}

TEST(StringSearch, UsesTheLowByteAndFindsTheTerminator)
{
    const char text[] = "ABCABC";
    EXPECT_EQ(__wrap_strchr(text, 'B'), text + 1);
    EXPECT_EQ(__wrap_strchr(text, 0x141), text);  // looks for 0x41
    // The terminator counts as part of the string, so a search for 0 answers its address, index 6,
    // and not null.
    EXPECT_EQ(__wrap_strchr(text, 0), text + 6);
    EXPECT_EQ(__wrap_strchr(text, 'Z'), nullptr);
    EXPECT_EQ(__wrap_strrchr(text, 'B'), text + 4);
    EXPECT_EQ(__wrap_strrchr(text, 0x143), text + 5);
    EXPECT_EQ(__wrap_strrchr(text, 0), text + 6);
    EXPECT_EQ(__wrap_strrchr(text, 'Z'), nullptr);
}

TEST(StringCopy, CopiesAndAppendsWithTheTerminator)
{
    char buffer[16];
    std::memset(buffer, 'z', sizeof buffer);
    EXPECT_EQ(__wrap_strcpy(buffer, "ab"), buffer);
    // The fourth byte is still z: the copy stops with the terminator.
    EXPECT_EQ(std::string(buffer, 4), std::string("ab\0z", 4));
    EXPECT_EQ(__wrap_strcat(buffer, "cde"), buffer);
    EXPECT_STREQ(buffer, "abcde");
    EXPECT_EQ(__wrap_strlen(buffer), 5u);
    EXPECT_EQ(__wrap_strlen(""), 0u);
}

}  // namespace
