// The board class's register accesses: lamps, watchdog, identification and switches, reset
// lines and the console port.
#include <gtest/gtest.h>

#include <cstring>

#include "board/tarn.h"
#include "board_card.h"

using namespace board_test;

namespace {

// The offset 0x46 is also the index into BoardCard::fpga, so a test presets this register through
// fpga[0x46] and finds the writes under this address.
constexpr uint32_t kLamps = kFpga + 0x46;

enum class Op { On, Off, Invert };

// One call and the writes it must cause. lamps and gpio are the register contents before the call;
// the two lists hold the whole register value after each single change, in order. An empty list
// means that the register must not be written at all.
struct LampCase {
    const char *name;
    Op op;
    unsigned char mask;
    uint8_t lamps;
    uint32_t gpio;
    std::vector<uint32_t> lampWrites;
    std::vector<uint32_t> gpioWrites;
};

class BoardLamps : public testing::TestWithParam<LampCase> {};

// Both registers are preset because a lamp call changes single bits of what it reads there.
// Comparing the full write lists pins the order and the one-bit steps as well as the final state.
TEST_P(BoardLamps, ChangeOneLampAtATimeInFixedOrder)
{
    const LampCase &c = GetParam();
    BoardCard card;
    card.fpga[0x46] = c.lamps;
    card.gpio = c.gpio;
    card.run([&] {
        switch (c.op) {
        case Op::On: tarn::lampOn(c.mask); break;
        case Op::Off: tarn::lampOff(c.mask); break;
        case Op::Invert: tarn::lampInvert(c.mask); break;
        }
    });
    ASSERT_TRUE(card.finished());
    EXPECT_EQ(card.valuesWritten(kLamps), c.lampWrites);
    EXPECT_EQ(card.valuesWritten(kGpioData), c.gpioWrites);
}

// OnFront clears 0x08, 0x01, 0x02 and 0x04 in turn: 0xFF, 0xF7, 0xF6, 0xF4, 0xF0. Mask bit 0x20
// belongs to the GPIO register instead, as bit 0x00200000. InvertRunAndUsb therefore splits 0x28
// in two: 0xF0 ^ 0x08 = 0xF8 in the lamp register and 0x00000001 ^ 0x00200000 = 0x00200001 in the
// GPIO register.
INSTANTIATE_TEST_SUITE_P(
    Masks, BoardLamps,
    testing::Values(
        // A lamp is lit while its bit is 0; 0x08 comes first.
        LampCase{"OnFront", Op::On, 0x0F, 0xFF, 0xFFFFFFFF, {0xF7, 0xF6, 0xF4, 0xF0}, {}},
        LampCase{"OnUsbOnly", Op::On, 0x20, 0xFF, 0xFFFFFFFF, {}, {0xFFDFFFFF}},
        LampCase{"OffOneAndFive", Op::Off, 0x11, 0x00, 0, {0x01, 0x11}, {}},
        LampCase{"InvertRunAndUsb", Op::Invert, 0x28, 0xF0, 0x00000001, {0xF8}, {0x00200001}},
        LampCase{"InvertBack", Op::Invert, 0x28, 0xF8, 0x00200001, {0xF0}, {0x00000001}},
        LampCase{"HighBitsIgnored", Op::On, 0xC0, 0xFF, 0xFFFFFFFF, {}, {}}),
    [](const testing::TestParamInfo<LampCase> &info) { return std::string(info.param.name); });

// The millisecond call multiplies by 325, and the product has to fit in 16 bits: 201 and 202 lie
// on either side of the limit 65,535.
TEST(BoardWatchdog, EnableRetriggerDisableAndMillisecondLimit)
{
    BoardCard card;
    card.run([] {
        tarn::watchdogEnable(0xFFFF);
        tarn::watchdogRetrigger();
        tarn::watchdogDisable();
        tarn::watchdogEnableMilliSec(201);  // 65,325: fits
        tarn::watchdogEnableMilliSec(202);  // 65,650: refused
    });
    ASSERT_TRUE(card.finished());
    // The values stem from the enable, the disable and the accepted 201 ms. The refused 202 ms
    // prints its error and leaves the register alone; otherwise a fourth value would follow.
    EXPECT_EQ(card.valuesWritten(kFpga + 0x26), (std::vector<uint32_t>{1, 0, 1}));
    EXPECT_EQ(card.valuesWritten(kFpga + 0x28), (std::vector<uint32_t>{5}));
    EXPECT_EQ(card.console(), "** Error tarn::watchdogEnableMilliSec() overflow **\r\n");
}

TEST(BoardIdentification, RegistersAndNames)
{
    BoardCard card;
    card.fpga[0x3C] = 0xA1;
    card.fpga[0x3E] = 0x37;
    card.fpga[0x08] = 0x0D;
    card.fpga[0x10] = 0x03;
    card.fpga[0x48] = 0x09;  // ISDN on, test mode on, hardware console on
    card.fpga[0x2A] = 0x03;
    card.fpga[0x06] = 0xFE;
    card.fpga[0x5A] = 0x3C;
    card.fpga[0x44] = 0x02;
    card.gpporcr = 0xA0001234;
    card.gpio = 0x00080000;
    // The answers are collected in the task and checked after the run. The list assigned to them
    // is matched by position, so it must keep the order of these members; two swapped int answers
    // would still compile.
    struct Answers {
        int version, board, drel, tarnId, dip, isdn, testMode, hwConsole, load, load2, rotary, fan, voip;
        unsigned revision;
    } a{};
    card.run([&] {
        a = {tarn::fpgaVersion(), tarn::boardId(), tarn::drelID(), tarn::tarnID(), tarn::cpudipsw(),
             tarn::isSpecialIsdnMode(), tarn::testModeSwitchOn(), tarn::comHardWareEnable(), tarn::loadReg(),
             tarn::loadSwitch2(), tarn::cpuRotarysw(), tarn::fanAlerm(), tarn::mountVoipDB(),
             tarn::boardRevision()};
    });
    ASSERT_TRUE(card.finished());
    // 0xA1 gives the 1 and 0x37 the 7, joined as 0x17.
    EXPECT_EQ(a.version, 0x17);  // only the low nibbles count
    EXPECT_EQ(a.board, 5);
    EXPECT_EQ(a.drel, 1);
    EXPECT_EQ(a.tarnId, 1);
    EXPECT_EQ(a.dip, 9);
    EXPECT_EQ(a.isdn, 1);
    EXPECT_EQ(a.testMode, 1);
    EXPECT_EQ(a.hwConsole, 1);
    EXPECT_EQ(a.load, 1);
    EXPECT_EQ(a.load2, 0);
    // The low nibble of the preset 0x3C; the upper 3 is dropped.
    EXPECT_EQ(a.rotary, 0x0C);
    EXPECT_EQ(a.fan, 2);
    EXPECT_EQ(a.voip, 1);
    // The top nibble of GPPORCR plus one: 0xA0001234 gives 10 + 1 = 11. The lower digits are there
    // to show that they don't count.
    EXPECT_EQ(a.revision, 11u);

    // The name look-ups run outside the task, as they need no powered card. An ID without a name,
    // negative ones included, gets the UNKNOWN text rather than a null pointer.
    EXPECT_STREQ(tarn::tarnName(0), "QR5MA-TARN");
    EXPECT_STREQ(tarn::tarnName(2), "UNKNOWN TARN ID");
    EXPECT_STREQ(tarn::drelName(1), "QR5TB-DREL");
    EXPECT_STREQ(tarn::drelName(-1), "UNKNOWN DREL ID");
}

// Revision 4 is the top nibble 3 of GPPORCR plus one. The GPIO register stays 0, which reads as no
// VoIP board, and without withUsbStick() the storage line says DETACHED.
TEST(BoardIdentification, InformationPrintsTheIdentityInFourLines)
{
    BoardCard card;
    card.withSdCard();
    card.fpga[0x10] = 0x01;
    card.fpga[0x08] = 0x07;
    card.gpporcr = 0x30000000;
    card.run([] { tarn::information(); });
    ASSERT_TRUE(card.finished());
    EXPECT_EQ(card.console(), "Board : QR5TB-TARN Revision 4\r\nDREL :QR5MA-DREL\r\nVOIPDB : NOT INSTALL\r\n"
                              "USB Storage : DETACHED\r\n");
}

// The count is exact: 10 pads the six letters with four spaces, 4 cuts them to KOLD. The x bytes
// behind show that neither a terminator nor anything else is written past the count, so a caller
// who wants a C string must add the zero.
TEST(BoardIdentification, PalNameFillsWithoutTerminator)
{
    char buffer[12];
    memset(buffer, 'x', sizeof buffer);
    tarn::palName(buffer, 10);
    // The length is passed because the buffer holds no zero byte to stop at.
    EXPECT_EQ(std::string(buffer, 12), "KOLDEN    xx");
    memset(buffer, 'x', sizeof buffer);
    tarn::palName(buffer, 4);
    EXPECT_EQ(std::string(buffer, 5), "KOLDx");
}

struct ResetLineCase {
    const char *name;
    // A plain function pointer, which the lambdas below convert to because they capture nothing.
    void (*set)(int);
    uint32_t address;
    // Whole register values expected after set(1) and set(0), not just the bit of the line.
    uint32_t on, off;
};

class BoardResetLines : public testing::TestWithParam<ResetLineCase> {};

TEST_P(BoardResetLines, LevelsHaveTheirPolarity)
{
    const ResetLineCase &c = GetParam();
    BoardCard card;
    // Bit 0 belongs to neither GPIO line under test. It must still be set in each GPIO value
    // written, which shows that the other bits are kept.
    card.gpio = 0x00000001;
    card.run([&] {
        c.set(1);
        c.set(0);
    });
    ASSERT_TRUE(card.finished());
    EXPECT_EQ(card.valuesWritten(c.address), (std::vector<uint32_t>{c.on, c.off}));
}

// The lines differ in polarity. Usb sets its bit 0x00010000 to assert the reset, while Phy clears
// 0x00040000 to assert it and sets it to release. Dsp and Highway write a fixed byte for on and
// its complement for off.
INSTANTIATE_TEST_SUITE_P(
    Lines, BoardResetLines,
    testing::Values(ResetLineCase{"Dsp", [](int on) { tarn::dspReset(on); }, kFpga + 0x42, 0xFC, 0x03},
                    ResetLineCase{"Highway", [](int on) { tarn::exdspReset(on); }, kFpga + 0x0C, 0xFE, 0x01},
                    ResetLineCase{"Usb", [](int on) { tarn::usbReset(on); }, kGpioData, 0x00010001, 0x00000001},
                    ResetLineCase{"Phy", [](int on) { tarn::phyReset(on); }, kGpioData, 0x00000001, 0x00040001}),
    [](const testing::TestParamInfo<ResetLineCase> &info) { return std::string(info.param.name); });

TEST(BoardResetLines, DspPulseIsOffOnOffFiveMillisecondsApart)
{
    BoardCard card;
    card.run([] { tarn::dspReset(); });
    ASSERT_TRUE(card.finished());
    std::vector<Write> writes = card.writesTo(kFpga + 0x42);
    // Stops here on another count, since the checks below index three entries.
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].value, 0x03u);
    EXPECT_EQ(writes[1].value, 0xFCu);
    EXPECT_EQ(writes[2].value, 0x03u);
    // The upper bound of 6 ms also catches a wait rounded up to a longer one.
    for (int i = 1; i < 3; i++) {
        host::Nanoseconds gap = writes[i].time - writes[i - 1].time;
        EXPECT_GE(gap, 5 * host::kMillisecond);
        EXPECT_LT(gap, 6 * host::kMillisecond);
    }
}

// The steps build on each other: the software gate is closed first, stays closed for the bad
// arguments, and is then overridden by the hardware switch.
TEST(BoardConsole, GateAndArguments)
{
    BoardCard card;
    card.fpga[0x48] = 0x04;  // hardware console switch off
    struct {
        int closed, nullData, negative, open;
        std::string afterClosed;
    } r;
    card.run([&] {
        tarn::comSoftwareEnable(0);
        // A closed gate swallows the text but still answers the full length, so the caller can't
        // tell from the answer that nothing was printed.
        r.closed = tarn::comWrite("HELLO", 5);
        r.afterClosed = BoardCard::current->console();
        // The gate is still closed here, so the -1 shows that the arguments are checked even when
        // nothing would be printed.
        r.nullData = tarn::comWrite(nullptr, 3);
        r.negative = tarn::comWrite("HELLO", -1);
        BoardCard::current->fpga[0x48] = 0x00;  // hardware switch on opens the gate
        r.open = tarn::comWrite("WORLD", 5);
    });
    ASSERT_TRUE(card.finished());
    EXPECT_EQ(r.closed, 5);
    EXPECT_EQ(r.afterClosed, "");
    EXPECT_EQ(r.nullData, -1);
    EXPECT_EQ(r.negative, -1);
    EXPECT_EQ(r.open, 5);
    EXPECT_EQ(card.console(), "WORLD");
}

// The full text abcdef-42 has 9 characters. With a size of 8, seven of them and the zero fit, and
// the answer is the 7 characters kept, not the 9 wanted. The console gets the same shortened text.
TEST(BoardConsole, PrintfStaysInsideTheCallersBuffer)
{
    BoardCard card;
    char buffer[12];
    memset(buffer, 'x', sizeof buffer);
    int answer = 0;
    card.run([&] { answer = tarn::comPrintf(buffer, 8, "%s-%d", "abcdef", 42); });
    ASSERT_TRUE(card.finished());
    EXPECT_EQ(answer, 7);
    // The explicit 12 keeps the zero byte and the four untouched x bytes in the comparison.
    EXPECT_EQ(std::string(buffer, 12), std::string("abcdef-\0xxxx", 12));
    EXPECT_EQ(card.console(), "abcdef-");
}

TEST(BoardConsole, PutsStopsAtFirstByteWithTopBitSet)
{
    BoardCard card;
    // The literal is split because d, e and f are hex digits and would otherwise be read as part
    // of the escape.
    card.run([] { tarn::comPuts("abc\xE9" "def"); });
    ASSERT_TRUE(card.finished());
    EXPECT_EQ(card.console(), "abc");
}

}  // namespace

namespace {

class BoardUsbStorage : public testing::TestWithParam<bool> {};

// The SD card is present in both cases, so a status of 1 can only come from the stick and not from
// just any mounted drive.
TEST_P(BoardUsbStorage, AnswersByTheMountedDevices)
{
    bool stick = GetParam();
    BoardCard card;
    card.withSdCard();
    if (stick) card.withUsbStick();
    int status = 0;
    card.run([&] { status = tarn::usbStorageStatus(); });
    ASSERT_TRUE(card.finished());
    EXPECT_EQ(status, stick ? 1 : -1);
}

INSTANTIATE_TEST_SUITE_P(Media, BoardUsbStorage, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "SdAndStick" : "SdOnly");
                         });

}  // namespace
