#include "boot.h"
#include "script.h"

#include <gtest/gtest.h>

namespace sim {
namespace {

using host::kMillisecond;
using host::kSecond;

// The 16 lines hold a comment and a blank, which produce no command, so 14 remain. Backslashes are
// doubled for C++: the parser itself sees \r and \x41 and has to decode them.
TEST(Script, ParsesEveryCommand) {
    const char *text =
        "# a scenario\n"
        "\n"
        "expect \"Kestrane 2nd boot\" 5s\n"
        "expect 3 >>>\n"
        "expect Loading 2500ms\n"
        "send M\\r\n"
        "send \"dir \\x41:\\r\"\n"
        "wait 1.5s\n"
        "set load-switch on\n"
        "set power-switch off\n"
        "set mains fail\n"
        "set system-battery alarm\n"
        "set backup-battery ok\n"
        "usb insert stick.img\n"
        "usb remove\n"
        "quit\n";
    Script s;
    std::string error;
    ASSERT_TRUE(parse_script("t.txt", text, s, error)) << error;
    ASSERT_EQ(s.commands.size(), 14u);
    const auto &c = s.commands;
    EXPECT_EQ(c[0].kind, Command::Expect);
    EXPECT_EQ(c[0].text, "Kestrane 2nd boot");
    EXPECT_EQ(c[0].duration, 5 * kSecond);
    EXPECT_EQ(c[0].line, 3);
    // Unquoted text keeps its inner spaces, and its leading 3 is not taken for a duration.
    EXPECT_EQ(c[1].text, "3 >>>");
    EXPECT_EQ(c[1].duration, kDefaultExpectTimeout);
    EXPECT_EQ(c[2].text, "Loading");
    EXPECT_EQ(c[2].duration, 2500 * kMillisecond);
    EXPECT_EQ(c[3].kind, Command::Send);
    EXPECT_EQ(c[3].text, "M\r");
    // \x41 is the letter A. The quotes are dropped and the space inside them stays.
    EXPECT_EQ(c[4].text, "dir A:\r");
    EXPECT_EQ(c[5].kind, Command::Wait);
    EXPECT_EQ(c[5].duration, 1500 * kMillisecond);
    EXPECT_EQ(c[6].kind, Command::Set);
    EXPECT_EQ(c[6].text, "load-switch");
    // The flag is true for on, fail and alarm and false for off and ok, so for mains and the
    // batteries true means trouble.
    EXPECT_TRUE(c[6].on);
    EXPECT_FALSE(c[7].on);  // power switch off
    EXPECT_TRUE(c[8].on);   // mains fail
    EXPECT_TRUE(c[9].on);   // battery alarm
    EXPECT_FALSE(c[10].on);
    EXPECT_EQ(c[11].kind, Command::UsbInsert);
    EXPECT_EQ(c[11].text, "stick.img");
    EXPECT_EQ(c[12].kind, Command::UsbRemove);
    EXPECT_EQ(c[13].kind, Command::Quit);
}

TEST(Script, BadLinesNameTheFileAndLine) {
    // Each pair is a bad line and a fragment its message must contain. The fragment leaves the
    // rest of the wording free to change.
    const std::pair<const char *, const char *> cases[] = {
        {"fly away", "unknown command"},
        {"wait", "wait needs a duration"},
        {"wait 3 parsecs", "wait needs a duration"},
        {"expect", "needs a text"},
        {"expect \"open", "missing closing quote"},
        {"expect \"x\" soon", "unexpected"},
        {"expect \"x\" 5", "a time-out has its unit"},
        {"send \\q", "unknown escape"},
        {"send \\x4", "two hex digits"},
        {"set mains maybe", "bad value"},
        {"set gravity on", "unknown input"},
        {"usb insert", "usage"},
        {"usb remove now", "usage"},
        {"quit now", "unknown command"},
    };
    for (const auto &[line, why] : cases) {
        Script s;
        std::string error;
        EXPECT_FALSE(parse_script("s.txt", std::string("send ok\n") + line + "\n", s, error)) << line;
        EXPECT_EQ(error.rfind("s.txt:2: ", 0), 0u) << error;
        EXPECT_NE(error.find(why), std::string::npos) << line << " -> " << error;
    }
    Script s;
    std::string error;
    EXPECT_FALSE(load_script("/no/such/script", s, error));
    EXPECT_NE(error.find("/no/such/script"), std::string::npos);
}

// In unquoted text a trailing word is a time-out only if it has a unit: "boot 2" stays whole with
// the default time-out, while "boot 2s" splits into "boot" and two seconds. After a closing quote
// the same bare number is an error, as the bad-line cases show with "x" 5.
TEST(Script, ExpectTimeOutNeedsItsUnit) {
    const struct {
        const char *line, *text;
        host::Nanoseconds timeout;
    } cases[] = {
        {"expect boot 2", "boot 2", kDefaultExpectTimeout},
        {"expect boot 2s", "boot", 2 * kSecond},
        {"expect \"boot\" 2s", "boot", 2 * kSecond},
        {"expect 0.5", "0.5", kDefaultExpectTimeout},
    };
    for (const auto &c : cases) {
        Script s;
        std::string error;
        ASSERT_TRUE(parse_script("s.txt", std::string(c.line) + "\n", s, error)) << c.line << ": " << error;
        EXPECT_EQ(s.commands[0].text, c.text) << c.line;
        EXPECT_EQ(s.commands[0].duration, c.timeout) << c.line;
    }
}

TEST(Script, Durations) {
    // No unit means seconds, and m means minutes, so 2m is 120 seconds; milliseconds are ms.
    const std::pair<const char *, host::Nanoseconds> good[] = {
        {"3", 3 * kSecond}, {"3s", 3 * kSecond}, {"250ms", 250 * kMillisecond},
        {"10us", 10 * host::kMicrosecond}, {"7ns", 7}, {"2m", 120 * kSecond}, {"0.5s", 500 * kMillisecond}};
    for (const auto &[text, ns] : good) EXPECT_EQ(parse_duration(text), ns) << text;
    // Refused are an empty text, a unit without a number, a negative value, a space before the
    // unit, an unknown unit and a value too large for 64-bit nanoseconds.
    for (const char *bad : {"", "s", "-1s", "3 s", "3h", "1e30s"}) EXPECT_FALSE(parse_duration(bad)) << bad;
}

TEST(BootReport, SurvivesTheTripBetweenProcesses) {
    BootReport r;
    r.outcome = host::Outcome::Watchdog;
    r.entry = 0x01000020;
    r.time = 123456789;
    r.command = 4;
    r.command_left = 99;
    r.expect_timed_out = true;
    r.expect_text = "a b\n\xff";
    r.console_tail = "line 1\r\nline 2\r\n";
    r.power.mains_fail = true;
    r.power.backup_battery_alarm = true;
    r.load_switch = true;
    r.usb = "/tmp/stick one.img";
    r.unsent = "DIR\r\x1d";
    r.input_lost = 3;
    BootReport back;
    ASSERT_TRUE(decode_report(encode_report(r), back));
    EXPECT_EQ(back.outcome, r.outcome);
    EXPECT_EQ(back.entry, r.entry);
    EXPECT_EQ(back.time, r.time);
    EXPECT_EQ(back.command, 4u);
    EXPECT_EQ(back.command_left, 99u);
    EXPECT_TRUE(back.expect_timed_out);
    EXPECT_EQ(back.expect_text, r.expect_text);
    EXPECT_EQ(back.console_tail, r.console_tail);
    EXPECT_TRUE(back.power.mains_fail);
    EXPECT_TRUE(back.power.backup_battery_alarm);
    EXPECT_FALSE(back.power.switch_off);
    EXPECT_TRUE(back.load_switch);
    EXPECT_EQ(back.usb, r.usb);
    EXPECT_EQ(back.unsent, r.unsent);
    EXPECT_EQ(back.input_lost, 3u);
    EXPECT_TRUE(back.error.empty());
    // A report cut short (a boot process that died) is refused.
    std::string text = encode_report(r);
    EXPECT_FALSE(decode_report(text.substr(0, text.size() / 2), back));
}

}  // namespace
}  // namespace sim
