// Names: which names stay 8.3 (and with which case flags), generated short names, and the
// wildcard match of the search and delete calls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "names.h"

namespace {

// Feeds tables of names and expected answers to the fs name functions; no drive is mounted. A
// short name is checked both ways: short_form packs it into 11 raw bytes plus case flags, and
// short_display must turn those back into the same text. Names that don't fit 8.3 take the other
// road, short_basis first and then apply_tail for the number. The checks in the loops are EXPECTs
// that print the name, so one bad row doesn't hide the rows after it.
struct ShortCase {
    const char *name;
    bool is_short;
    const char *raw;  // 11 bytes when short
    uint8_t flags;
};

TEST(Names, ShortFormsAndCaseFlags) {
    const ShortCase cases[] = {
        {"README.TXT", true, "README  TXT", 0},
        {"readme.txt", true, "README  TXT", fs::kCaseLowerBase | fs::kCaseLowerExt},
        {"README.txt", true, "README  TXT", fs::kCaseLowerExt},
        {"Readme.txt", false, "", 0},      // mixed case needs a long name
        {"NOEXT", true, "NOEXT      ", 0},
        {"TOOLONGNAME.TXT", false, "", 0},
        {"A.TEXT", false, "", 0},
        {"A B.TXT", false, "", 0},
        {"A.B.C", false, "", 0},
        {".HIDDEN", false, "", 0},
        {"DOLV_R12.IED", true, "DOLV_R12IED", 0},
        {"X~1.TXT", true, "X~1     TXT", 0},
    };
    for (const auto &c : cases) {
        uint8_t raw[11];
        // Starts at a value no row expects, so a short_form that returns true without setting the
        // flags fails even where 0 is right.
        uint8_t flags = 0xFF;
        EXPECT_EQ(fs::short_form(c.name, raw, &flags), c.is_short) << c.name;
        // A refused name has no raw form to compare, and raw was never initialised here.
        if (!c.is_short) continue;
        // The raw form has no dot and no terminating zero, hence the explicit length: README.TXT
        // is README, two spaces, TXT.
        EXPECT_EQ(std::string(reinterpret_cast<char *>(raw), 11), c.raw) << c.name;
        EXPECT_EQ(flags, c.flags) << c.name;
        EXPECT_EQ(fs::short_display(raw, flags), c.name);
    }
}

TEST(Names, GeneratedShortNames) {
    const struct {
        const char *name;
        // 0 means that the name gets no number and the basis is used as it is.
        unsigned tail;
        const char *raw;
        bool lossy;
    } cases[] = {
        {"A Long File Name.txt", 1, "ALONGF~1TXT", true},
        {"A Long File Name.txt", 12, "ALONG~12TXT", true},
        {"Logs", 0, "LOGS       ", false},
        {"archive.tar.gz", 1, "ARCHIV~1GZ ", true},
        {"..dots", 1, "DOTS~1     ", true},
        {"\xc3\x84pfel.txt", 1, "_PFEL~1 TXT", true},
        {"ab+cd.txt", 1, "AB_CD~1 TXT", true},
    };
    for (const auto &c : cases) {
        uint8_t basis[11], out[11];
        // The return value says whether the basis lost something. Logs only changes to upper case
        // and is not lossy; a dropped space, a second dot, or a character replaced by an
        // underscore is. The two UTF-8 bytes of the first letter in the umlaut row give one
        // underscore, not two.
        EXPECT_EQ(fs::short_basis(c.name, basis), c.lossy) << c.name;
        // The number takes its room from the end of the eight base bytes and leaves the extension
        // alone: ALONGF~1 keeps six letters, ALONG~12 only five.
        if (c.tail) fs::apply_tail(basis, c.tail, out);
        else std::memcpy(out, basis, 11);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 11), c.raw) << c.name;
    }
}

TEST(Names, LongNameValidity) {
    for (const char *bad : {"", ".", "..", "a*b", "a?b", "a/b", "a\\b", "a:b", "a<b", "a>b", "a|b", "a\"b", "\x01"})
        EXPECT_FALSE(fs::valid_long_name(bad, nullptr)) << bad;
    // 255 characters is the longest name accepted; one more is refused.
    EXPECT_TRUE(fs::valid_long_name(std::string(255, 'x'), nullptr));
    EXPECT_FALSE(fs::valid_long_name(std::string(256, 'x'), nullptr));
    EXPECT_TRUE(fs::valid_long_name("Name with spaces; and [brackets].txt", nullptr));
    EXPECT_EQ(fs::trim_name("name. . "), "name");
}

TEST(Names, WildcardsMatchAsFatToolsDo) {
    // The rows that differ from a plain glob: "*.*" also takes a name without a dot, "*." takes
    // only such names, and case is ignored. The pattern has to use up the whole name, so "*.TXT"
    // doesn't stop at the .txt inside x.txt.bak.
    const struct {
        const char *pattern, *name;
        bool match;
    } cases[] = {
        {"*.*", "README.TXT", true},  {"*.*", "NOEXT", true},          {"*.*", ".", true},
        {"*", "a.b.c", true},         {"DOLV_R*.ied", "DOLV_R12.ied", true}, {"dolv_r*.IED", "DOLV_R12.ied", true},
        {"DOLV_R*.ied", "DOLV_R12.iea", false}, {"?.TXT", "A.TXT", true}, {"?.TXT", "AB.TXT", false},
        {"*.", "NOEXT", true},        {"*.", "A.TXT", false},          {"A*B", "AxxB", true},
        {"A*B", "AxxC", false},       {"*.TXT", "x.txt.bak", false},
    };
    for (const auto &c : cases) EXPECT_EQ(fs::wildcard_match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(Names, Ucs2RoundTripAndChecksum) {
    std::u16string u;
    ASSERT_TRUE(fs::ucs2_from_utf8("\xc3\x84pfel \xe2\x82\xac", u));
    EXPECT_EQ(u, std::u16string(u"\u00c4pfel \u20ac"));
    EXPECT_EQ(fs::utf8_from_ucs2(u), "\xc3\x84pfel \xe2\x82\xac");
    // A lead byte whose continuation byte is missing is an error, not a shortened result.
    EXPECT_FALSE(fs::ucs2_from_utf8("\xc3", u));
    EXPECT_FALSE(fs::ucs2_from_utf8("\xf0\x9f\x98\x80", u));  // beyond UCS-2
    const uint8_t name[11] = {'R', 'E', 'A', 'D', 'M', 'E', ' ', ' ', 'T', 'X', 'T'};
    uint8_t sum = 0;
    // Rotates the sum right by one bit, then adds the next byte modulo 256. After READM the sum is
    // 0x8D; its low bit moves to the top, giving 0xC6, and adding E (0x45) wraps to 0x0B.
    for (uint8_t b : name) sum = uint8_t(((sum & 1) ? 0x80 : 0) + (sum >> 1) + b);
    EXPECT_EQ(fs::lfn_checksum(name), sum);
}

}  // namespace
