// The number syntax and the memory commands on the card's RAM, typed at the console.
#include <gtest/gtest.h>

#include <cstdio>

#include "session.h"

using namespace monitor_test;

namespace {

std::string crlf(const std::string &text) { return text + "\r\n"; }

// The value goes in twice, for the hex field and for the decimal in brackets, so a format needs
// exactly three unsigned conversions: address, value, value. With "%08XH << %02XH (%u)", 0x100 and
// 0x5A give "00000100H << 5AH (90)".
std::string unit(const char *format, unsigned address, unsigned value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, address, value, value);
    return crlf(text);
}

const std::string kUsage = "R{B|W|D} address      -- Read  {Byte|Word|DWord}\r\n"
                           "W{B|W|D} address data -- Write {Byte|Word|DWord}\r\n";

// Digits are hex unless a suffix says otherwise, and the suffix counts only where the digits suit
// it: 101.B is 5 but 12.B is 0x12, 100T is 100 but 1AT is 0x1A. Values keep their low 32 bits, so
// 123456789 becomes 0x23456789 and 4294967297T becomes 1. Input without a leading hex digit gives
// 0, and so does 0x10.
TEST(MonitorNumbers, EverySyntaxThroughA32BitWrite)
{
    const struct {
        const char *typed;
        uint32_t value;
    } cases[] = {
        {"100", 0x100}, {"100T", 100}, {"100t", 100}, {"100.D", 100}, {"100.d", 100}, {"100.T", 100},
        {"100.t", 100}, {"10H", 0x10}, {"10h", 0x10}, {"10X", 0x10}, {"101.B", 5}, {"101.b", 5},
        {"0010.b", 2}, {"12.B", 0x12}, {"1AT", 0x1A}, {"1A.D", 0x1A}, {"7F.X", 0x7F}, {"1000.", 0x1000},
        {"200Z", 0x200}, {"0x10", 0}, {"-1", 0}, {"T", 0}, {".B", 0}, {"FFFFFFFF", 0xFFFFFFFF},
        {"ffffffff", 0xFFFFFFFF}, {"123456789", 0x23456789}, {"4294967297T", 1}, {"4294967295T", 0xFFFFFFFF},
    };
    // One session serves the whole table: the value in the monitor's answer shows how the number
    // was read, so nothing has to be read back.
    std::vector<Step> steps;
    for (const auto &c : cases) steps.push_back(line(std::string("WD 100000 ") + c.typed));
    Session s = run(steps);
    EXPECT_EQ(s.status, 0) << s.console << s.err;
    // The loop indexes replies by case, so a session that broke off early has to stop here. A full
    // session has one reply more, the echo of EXIT after the last prompt.
    ASSERT_GE(s.replies.size(), std::size(cases)) << s.console;
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].typed);
        EXPECT_EQ(s.replies[i], std::string("WD 100000 ") + cases[i].typed + "\r\n" +
                                    unit("%08XH << %08XH (%u)", 0x100000, cases[i].value));
    }
}

// A value too wide for the unit is refused, not cut: 100 is 256, one above the byte limit FF, and
// 10000 is one above the word limit FFFF. A DWord has no such case, since the number syntax
// already wraps at 32 bits.
TEST(MonitorMemory, UnitWritesAndTheirLimits)
{
    Session s = run({line("WB 100 5A"), line("wb 101 100"), line("WB 101 FF"), line("WW 102 FFFF"),
                     line("WW 102 10000"), line("WD 104 FFFFFFFF"), line("WB 100"), line("RD")});
    EXPECT_EQ(s.status, 0) << s.console << s.err;
    ASSERT_GE(s.replies.size(), 8u) << s.console;
    EXPECT_EQ(s.replies[0], "WB 100 5A\r\n" + unit("%08XH << %02XH (%u)", 0x100, 0x5A));
    EXPECT_EQ(s.replies[1], "wb 101 100\r\n" + kUsage);
    EXPECT_EQ(s.replies[2], "WB 101 FF\r\n" + unit("%08XH << %02XH (%u)", 0x101, 0xFF));
    EXPECT_EQ(s.replies[3], "WW 102 FFFF\r\n" + unit("%08XH << %04XH (%u)", 0x102, 0xFFFF));
    EXPECT_EQ(s.replies[4], "WW 102 10000\r\n" + kUsage);
    EXPECT_EQ(s.replies[5], "WD 104 FFFFFFFF\r\n" + crlf("00000104H << FFFFFFFFH (4294967295)"));
    EXPECT_EQ(s.replies[6], "WB 100\r\n" + kUsage);
    EXPECT_EQ(s.replies[7], "RD\r\n" + kUsage);
}

TEST(MonitorMemory, ReadListingPagesOnLineFeedAndBlank)
{
    // Big-endian units; line feed and blank show the next unit, Return and any other key end.
    Session s = run({line("WD 100 A1B2C3D4"), line("WD 104 00FF7F80"),
                     Step{"RB 100\r", "- more -"}, Step{" ", "- more -"}, Step{"\n", "- more -"}, Step{"\r"},
                     Step{"rw 102\r", "- more -"}, Step{"q"},
                     Step{"RD 100\r", "- more -"}, Step{" ", "- more -"}, Step{"x"}});
    EXPECT_EQ(s.status, 0) << s.console << s.err;
    ASSERT_GE(s.replies.size(), 5u) << s.console;
    // The two WD lines took replies 0 and 1. Steps that wait for "- more -" bring no prompt, so RB
    // and its three keys make one reply. A key that goes on returns only the carriage, so the next
    // unit overwrites "- more -"; a key that ends adds the line feed.
    EXPECT_EQ(s.replies[2], "RB 100\r\n" + unit("%08XH >> %02XH (%u)", 0x100, 0xA1) + "- more -\r" +
                                unit("%08XH >> %02XH (%u)", 0x101, 0xB2) + "- more -\r" +
                                unit("%08XH >> %02XH (%u)", 0x102, 0xC3) + "- more -\r\n");
    EXPECT_EQ(s.replies[3], "rw 102\r\n" + unit("%08XH >> %04XH (%u)", 0x102, 0xC3D4) + "- more -\r\n");
    EXPECT_EQ(s.replies[4], "RD 100\r\n" + unit("%08XH >> %08XH (%u)", 0x100, 0xA1B2C3D4) + "- more -\r" +
                                unit("%08XH >> %08XH (%u)", 0x104, 0x00FF7F80) + "- more -\r\n");
}

const std::string kDumpHeading = "Address. +0 +1 +2 +3 +4 +5 +6 +7 +8 +9 +A +B +C +D +E +F : 0123456789ABCDEF\r\n";

// The length appears in decimal and hex: 0x1000 and 20 give "Target = 00001000H, Length = 20
// (14H)". With the column heading this is all a page prints before its rows.
std::string target(unsigned address, unsigned length)
{
    char text[64];
    std::snprintf(text, sizeof text, "Target = %08XH, Length = %u (%XH)", address, length, length);
    return crlf(text) + kDumpHeading;
}

TEST(MonitorMemory, DumpRowsPagesAndWhereItGoesOn)
{
    // 0x1000-0x100F hold "0123456789:;<=>?", 0x1010 on 0x00, 0x1013 a 0x7F.
    Session s = run({line("FILL 1000 30 1"), line("MEMSET 1001 31 1"), line("FILL 1010 0 20"), line("WB 1013 7F"),
                     line("WD 1000 30313233"), line("WD 1004 34353637"), line("WD 1008 38393A3B"),
                     line("WD 100C 3C3D3E3F"),
                     Step{"DUMP 1003 5\r", "- more -"}, Step{"q"},
                     Step{"DUMP 1000 20T\r", "- more -"}, Step{"\r"},
                     Step{"dump 2000 0\r"},
                     Step{"DUMP\r", "- more -"}, Step{" ", "- more -"}, Step{"\r"},
                     Step{"DUMP\r", "- more -"}, Step{"\r"}});
    EXPECT_EQ(s.status, 0) << s.console << s.err;
    ASSERT_GE(s.replies.size(), 13u) << s.console;
    // Columns keep their place when a dump starts inside a row: the 3 skipped bytes leave 9 blanks
    // in the hex part and 3 in the text, and the 8 unused columns after the fifth byte leave 24.
    EXPECT_EQ(s.replies[8], "DUMP 1003 5\r\n" + target(0x1003, 5) + "00001003 " + std::string(9, ' ') +
                                "33 34 35 36 37 " + std::string(24, ' ') + ": " + std::string(3, ' ') + "34567\r\n" +
                                "- more -\r\n");
    // 20T is decimal, so 16 bytes fill the first row and 4 start the second, padded by 12 columns
    // of 3 blanks. 00 and 7F are not printable and show as dots.
    EXPECT_EQ(s.replies[9], "DUMP 1000 20T\r\n" + target(0x1000, 20) +
                                "00001000 30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F : 0123456789:;<=>?\r\n" +
                                "00001010 00 00 00 7F " + std::string(36, ' ') + ": ....\r\n- more -\r\n");
    // A length of 0 prints nothing but keeps the address; a DUMP without arguments starts
    // there with 256 bytes, and every further page prints its headings again.
    EXPECT_EQ(s.replies[10], "dump 2000 0\r\n");
    // Nothing in this session writes to 0x2000-0x21FF, so both pages rest on the card's RAM
    // reading as zero there.
    std::string zeros = "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 : ................\r\n";
    std::string page1, page2;
    for (unsigned row = 0; row < 16; row++) {
        char address[16];
        std::snprintf(address, sizeof address, "%08X ", 0x2000 + 16 * row);
        page1 += address + zeros;
        std::snprintf(address, sizeof address, "%08X ", 0x2100 + 16 * row);
        page2 += address + zeros;
    }
    EXPECT_EQ(s.replies[11], "DUMP\r\n" + target(0x2000, 256) + page1 + "- more -\r" + target(0x2100, 256) + page2 +
                                 "- more -\r\n");
    // This DUMP goes on at 0x2200, behind the two pages of the one before. Only its echo and
    // headings are compared: 6 is the length of "DUMP\r\n".
    EXPECT_EQ(s.replies[12].substr(0, 6 + target(0x2200, 256).size()), "DUMP\r\n" + target(0x2200, 256));
}

TEST(MonitorMemory, FillCopyAndCompare)
{
    Session s = run({line("FILL 3000 1AB 10"), line("MEMCPY 4000 3000 10"), line("MEMCMP 3000 4000 10"),
                     line("WB 400A 0"), line("MEMCMP 3000 4000 10"), line("FILL 5000 77 0"), Step{"RB 5000\r", "- more -"}, Step{"q"},
                     line("MEMCMP 100 200 0"), line("FILL 1 2"), line("MEMSET 1 2 3 4"), line("MEMCPY 1 2"),
                     line("MEMCMP 1")});
    EXPECT_EQ(s.status, 0) << s.console << s.err;
    ASSERT_GE(s.replies.size(), 13u) << s.console;
    // Data is cut to its low byte, so 1AB fills with AB (171), unlike WB, which refuses data above
    // FF. Size 10 is hex: 16 bytes, ending at 0x300F.
    EXPECT_EQ(s.replies[0], "FILL 3000 1AB 10\r\n" + crlf("00003000H-0000300FH(00000010H) <= 171 (ABH)"));
    EXPECT_EQ(s.replies[1], "MEMCPY 4000 3000 10\r\n" + crlf("00004000H <= 00003000H Size:00000010H"));
    EXPECT_EQ(s.replies[2],
              "MEMCMP 3000 4000 10\r\n" + crlf("00003000H-0000300FH are same as 00004000H-0000400FH (Size:00000010H)"));
    EXPECT_EQ(s.replies[4], "MEMCMP 3000 4000 10\r\n" + crlf("0000300AH is not same as 0000400AH"));
    // Size 0 writes nothing; its end address is the one before the start.
    EXPECT_EQ(s.replies[5], "FILL 5000 77 0\r\n" + crlf("00005000H-00004FFFH(00000000H) <= 119 (77H)"));
    // The 00 shows that the fill with 77 left the byte alone; this needs RAM that starts out as
    // zero.
    EXPECT_EQ(s.replies[6], "RB 5000\r\n" + crlf("00005000H >> 00H (0)") + "- more -\r\n");
    EXPECT_EQ(s.replies[7],
              "MEMCMP 100 200 0\r\n" + crlf("00000100H-000000FFH are same as 00000200H-000001FFH (Size:00000000H)"));
    EXPECT_EQ(s.replies[8], "FILL 1 2\r\n" + crlf("Usage) FILL address data size"));
    EXPECT_EQ(s.replies[9], "MEMSET 1 2 3 4\r\n" + crlf("Usage) MEMSET address data size"));
    EXPECT_EQ(s.replies[10], "MEMCPY 1 2\r\n" + crlf("Usage) MEMCPY destination source  size"));
    EXPECT_EQ(s.replies[11], "MEMCMP 1\r\n" + crlf("Usage) MEMCMP address1 address2  size"));
}

// The pattern crosses the bus both ways: FILL writes it at 0xF9000010, then MEMCPY reads it back
// into RAM for RD to show.
TEST(MonitorMemory, BatteryBackedSramIsReachedThroughTheBus)
{
    Session s = run({line("FILL F9000010 C3 4"), line("MEMCPY 6000 F9000010 4"), Step{"RD 6000\r", "- more -"}, Step{"q"},
                     line("MEMCMP 6000 F9000010 4")});
    EXPECT_EQ(s.status, 0) << s.console << s.err;
    ASSERT_GE(s.replies.size(), 4u) << s.console;
    EXPECT_EQ(s.replies[2], "RD 6000\r\n" + crlf("00006000H >> C3C3C3C3H (3284386755)") + "- more -\r\n");
    EXPECT_EQ(s.replies[3],
              "MEMCMP 6000 F9000010 4\r\n" + crlf("00006000H-00006003H are same as F9000010H-F9000013H (Size:00000004H)"));
}

// The read does not come back to a prompt, so the step waits for nothing and EXIT is not typed.
// The run is judged by its trace line and by tarnsim's exit status, 10 here instead of 0.
TEST(MonitorMemory, UnmappedAddressIsTheCardsMachineCheck)
{
    Session s = run({Step{"RB 50000000\r", ""}}, [] {
        Card card;
        card.exit = false;
        return card;
    }());
    EXPECT_NE(s.trace.find("machine-check read8 0x50000000"), std::string::npos) << s.trace;
    EXPECT_EQ(s.status, 10) << s.console << s.err;
}

}  // namespace
