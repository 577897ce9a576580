// The programming engine through its loader, against the model of the FPGA's
// configuration port: what each algorithm does on the bus and what it answers.
#include <gtest/gtest.h>

#include "devices/fpgaupd.h"
#include "devices/fpgavm.h"
#include "fpga_card.h"
#include "fpgacode.h"

using namespace fpga_test;

namespace {

// The text stops after the read address with the transaction still open, so that each case can
// append its own read, mask and stop.
const std::string kReadIdCommand = "I2C_START\nSHIFT 8 TDI 80\nSHIFT 32 TDI E0000000\nI2C_RESTART\nSHIFT 8 TDI 81\n";
const std::string kReadId = kReadIdCommand + "SHIFT 32 TDO 012BA043\nI2C_STOP\n";
const std::string kIdOnTheBus = "S 80+ E0+ 00+ 00+ 00+ Sr 81+ 01+ 2B+ A0+ 43- P | read id";
const std::string kIdFrame = "FRAME 012BA043\n";
// A read of other than 32 bits ends with an acknowledge.
const std::string kId28OnTheBus = "S 80+ E0+ 00+ 00+ 00+ Sr 81+ 01+ 2B+ A0+ 43+ P | read id";

struct EngineRun {
    int result = 0;
    std::vector<std::string> bus;  // after the loader's start and stop
    std::string console;
};

// In a task with drive C: as its drive: the files assembled and built from their texts,
// then one loader run.
EngineRun runEngine(const std::string &algorithm, const char *data)
{
    fpgacode::Output a = fpgacode::assemble(algorithm);
    EXPECT_TRUE(a.ok()) << a.error;
    putCardFile("C:\\A.IEA", a.bytes);
    if (data) {
        fpgacode::Output d = fpgacode::build_data(data);
        EXPECT_TRUE(d.ok()) << d.error;
        putCardFile("C:\\D.IED", d.bytes);
    }
    // Trace and console grow over all runs on the card. The two lengths taken just before the
    // loader call mark where this run's share begins; taken after it, they would cut off what the
    // run did.
    size_t bus = traced("i2c").size(), text = console().size();
    EngineRun run;
    run.result = bcEntryPoint("A.IEA", data ? "D.IED" : nullptr);
    std::vector<std::string> lines = traced("i2c");
    run.bus.assign(lines.begin() + static_cast<long>(bus), lines.end());
    // One leading "S P" is dropped, so an "S P" in a case's expected bus is a transaction after
    // the loader's own, as in the oversized shifts, where the start is sent but no byte follows.
    if (!run.bus.empty() && run.bus.front() == "S P") run.bus.erase(run.bus.begin());
    run.console = console().substr(text);
    return run;
}

// The bus lines must match exactly and in number, while console is only searched for in the run's
// text. Its default, the empty string, is found in any text, so a case without it checks nothing
// there.
struct Case {
    const char *name;
    std::string algorithm;
    const char *data;
    int result;
    std::vector<std::string> bus;
    const char *console = "";
};

std::string repeated(const std::string &s, int n)
{
    std::string out;
    for (int i = 0; i < n; i++) out += s;
    return out;
}

// All cases run one after the other on one powered card, so the port's state passes from case to
// case and their order matters. The results are collected inside the task and compared after it
// has ended, in the same order.
void runCases(const std::vector<Case> &cases)
{
    withSdCard();
    std::vector<EngineRun> runs;
    bool finished = false;
    runOnCard(
        [&] {
            useDriveC();
            for (const Case &c : cases) runs.push_back(runEngine(c.algorithm, c.data));
        },
        120 * host::kSecond, &finished);
    ASSERT_TRUE(finished);
    ASSERT_EQ(runs.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        EXPECT_EQ(runs[i].result, cases[i].result) << cases[i].name;
        EXPECT_EQ(runs[i].bus, cases[i].bus) << cases[i].name;
        EXPECT_NE(runs[i].console.find(cases[i].console), std::string::npos) << cases[i].name << ": " << runs[i].console;
    }
    EXPECT_TRUE(traced("i2c-short").empty()) << testing::PrintToString(traced("i2c-short"));
}

// The expected code is 0 for a run that reached its end, -1 for a read that did not match, -5 for
// an algorithm that cannot be interpreted and -8 for a byte nobody acknowledged. The single reads
// that fail have no I2C_STOP in their algorithm, yet a P is expected: the bus is released after a
// failure too.
TEST(Engine, InstructionsAndTheirResults)
{
    // The port answers 012BA043. Against 012BA04C the last bytes differ by 43 xor 4C = 0F: the
    // mask FFFFFFF0 hides that, FFFFFF0F does not. A 28-bit read still takes four bytes but leaves
    // the low 4 bits of the last out of the compare, so 4C passes and 53 fails. The loop that
    // never matches expects the fail flag in its status, set by commands refused in earlier cases;
    // moved to the front, it would read another status.
    runCases({
        {"only the version string", "", nullptr, -5, {}},
        {"END in the middle is passed over", "I2C_START\nEND\nSHIFT 8 TDI 80\nI2C_STOP\nEND\n", nullptr, 0, {"S 80+ P"}},
        {"12 bits of TDI are two whole bytes", "I2C_START\nSHIFT 12 TDI 803C\nI2C_STOP\nEND\n", nullptr, 0,
         {"S 80+ 3C+ P | command of 1 bytes refused"}},
        {"a 32-bit read ends with a not-acknowledge", kReadId + "END\n", nullptr, 0, {kIdOnTheBus}},
        {"a 16-bit read ends with an acknowledge", kReadIdCommand + "SHIFT 16 TDO 012B\nI2C_STOP\nEND\n", nullptr, 0,
         {"S 80+ E0+ 00+ 00+ 00+ Sr 81+ 01+ 2B+ P | read id"}},
        {"a read that differs fails the compare", kReadIdCommand + "SHIFT 32 TDO 012BA044\nEND\n", nullptr, -1,
         {kIdOnTheBus}},
        {"a mask of zeros makes every read pass", kReadIdCommand + "SHIFT 32 TDO 00000000 MASK 00000000\nI2C_STOP\nEND\n",
         nullptr, 0, {kIdOnTheBus}},
        {"a partial mask compares only its 1 bits", kReadIdCommand + "SHIFT 32 TDO 012BA04C MASK FFFFFFF0\nI2C_STOP\nEND\n",
         nullptr, 0, {kIdOnTheBus}},
        {"a partial mask fails on a bit under a 1", kReadIdCommand + "SHIFT 32 TDO 012BA04C MASK FFFFFF0F\nEND\n", nullptr,
         -1, {kIdOnTheBus}},
        {"a 28-bit read does not compare the last byte's low 4 bits",
         kReadIdCommand + "SHIFT 28 TDO 012BA04C\nI2C_STOP\nEND\n", nullptr, 0, {kId28OnTheBus}},
        {"a 28-bit read compares the last byte's high 4 bits", kReadIdCommand + "SHIFT 28 TDO 012BA053\nEND\n", nullptr, -1,
         {kId28OnTheBus}},
        {"TRST and a comment", "TRST 1\nCOMMENT \"Erase the flash\"\nEND\n", nullptr, 0, {}, "Erase the flash\r\n"},
        {"no acknowledge", "I2C_START\nSHIFT 8 TDI 84\nSHIFT 8 TDI 00\nI2C_STOP\nEND\n", nullptr, -8, {"S 84- P"},
         "Failed to get ACK when send byte.\r\n"},
        {"an unknown instruction", "BYTES 15\n", nullptr, -5, {}},
        {"an unknown operand tag", "BYTES 13 08 99 1A\n", nullptr, -5, {}},
        {"DTDI without its data tag", "BYTES 13 08 23 00 1A\n", nullptr, -5, {}},
        {"a polling loop with the limit 0 returns at once; its body runs once as ordinary code",
         "LOOP 0\n" + kReadIdCommand + "SHIFT_CHECK 32 TDO 012BA043\nI2C_STOP\nLOOP_END\nEND\n", nullptr, 0,
         {kIdOnTheBus}},
        {"a polling loop that never matches fails after its limit, each pass on the same data",
         "LOOP 3\nI2C_STOP\nI2C_START\nSHIFT 8 TDI 80\nSHIFT 32 TDI 3C000000\nI2C_RESTART\nSHIFT 8 TDI 81\n"
         "SHIFT_CHECK 32 DTDO\nLOOP_END\nEND\n",
         "FRAME FFFFFFFF\n", -1,
         // The port has refused commands above: its fail flag is set.
         std::vector<std::string>(3, "S 80+ 3C+ 00+ 00+ 00+ Sr 81+ 00+ 00+ 20+ 00- P | status")},
        {"a repeat of 3 runs its body three times and goes on",
         "REPEAT 3\n" + kReadIdCommand + "SHIFT 32 DTDO\nI2C_STOP\nREPEAT_END\nI2C_START\nSHIFT 8 TDI 80\nI2C_STOP\nEND\n",
         "FRAME 012BA043\nFRAME 012BA043\nFRAME 012BA043\n", 0, {kIdOnTheBus, kIdOnTheBus, kIdOnTheBus, "S 80+ P"}},
        {"a failure in the second pass of a repeat ends the run",
         "REPEAT 3\n" + kReadIdCommand + "SHIFT 32 DTDO\nI2C_STOP\nREPEAT_END\nEND\n",
         "FRAME 012BA043\nFRAME 00000000\nFRAME 012BA043\n", -1, {kIdOnTheBus, kIdOnTheBus}},
        {"a repeat of 0 passes over its body, operands and all, and the run goes on",
         "REPEAT 0 DATA_SAVE\nSHIFT 16 TDI 1012\nSHIFT 8 DTDI\nCOMMENT skipped\nDELAY 5000\nLOOP 2\nLOOP_END\nREPEAT_END\n"
         "I2C_START\nSHIFT 8 DTDI\nI2C_STOP\nEND\n",
         "FRAME 80\n", 0, {"S 80+ P"}},
        {"repeats nested deeper than the engine takes", "BYTES " + repeated("1D 01 00 ", 40) + "\n", nullptr, -5, {}},
        {"a REPEAT_END outside every repeat, not the last byte, is an algorithm error",
         "I2C_START\nSHIFT 8 TDI 80\nBYTES 1E\nSHIFT 8 TDI 3C\nI2C_STOP\nEND\n", nullptr, -5, {"S 80+ P"}},
        {"a REPEAT_END as the last byte ends the run as END does", "I2C_START\nSHIFT 8 TDI 80\nI2C_STOP\nBYTES 1E\n",
         nullptr, 0, {"S 80+ P"}},
    });
    EXPECT_EQ(console().find("skipped"), std::string::npos);
}

// In a coded frame (first byte 01) an FF is followed by a count, and the pair stands for that many
// FF bytes; in a plain one (first byte 00), or in a file without compression, FF is an ordinary
// byte.
TEST(Engine, DataFramesAndTheirCoding)
{
    const std::string send = "I2C_START\nSHIFT 8 TDI 80\nSHIFT %BITS% DTDI\nI2C_STOP\nEND\n";
    auto sendBits = [&](int bits) {
        std::string s = send;
        return s.replace(s.find("%BITS%"), 6, std::to_string(bits));
    };
    // 12 FF 03 34 expands to 12 FF FF FF 34, five bytes, hence a shift of 40 bits; a count of 00
    // means 256, hence 2048 bits. The two cases that return -6 still show a byte on the bus: the
    // error is found after sending. With DATA_SAVE before the 80, DATA_RESTORE sends the 80 again;
    // without it, the next byte 3C follows.
    runCases({
        {"a coded frame: 12 FF 03 34", sendBits(40), "BYTES 01 12 FF 03 34 1F\n", 0,
         {"S 80+ 12+ FF+ FF+ FF+ 34+ P | command of 5 bytes refused"}},
        {"a coded frame: FF 00 is 256 bytes FF", sendBits(2048), "BYTES 01 FF 00 1F\n", 0,
         {"S 80+" + repeated(" FF+", 256) + " P | command of 256 bytes refused"}},
        {"a plain frame in a compressed file", sendBits(16), "BYTES 00 FF 03 1F\n", 0,
         {"S 80+ FF+ 03+ P | command of 2 bytes refused"}},
        {"a file without compression: FF is data", sendBits(16), "COMPRESSED no\nFRAME FF03\n", 0,
         {"S 80+ FF+ 03+ P | command of 2 bytes refused"}},
        // Its DTDI frame is only passed over; the DTDO frame after it has a compression
        // byte of its own.
        {"a shift with DTDI and DTDO: a plain DTDI frame, then a coded DTDO frame",
         kReadIdCommand + "SHIFT 64 DTDI DTDO\nI2C_STOP\nEND\n",
         "BYTES 00 FF 04 00 00 00 00 00 00 1F  01 01 2B A0 43 FF 04 1F\n", 0,
         {"S 80+ E0+ 00+ 00+ 00+ Sr 81+ 01+ 2B+ A0+ 43+ FF+ FF+ FF+ FF+ P | read id"}},
        {"a frame that does not end where the shift does", sendBits(8), "COMPRESSED no\nBYTES 3C 3C\n", -6,
         {"S 80+ 3C+ P | command of 1 bytes refused"}},
        {"a data shift without a data file", sendBits(8), nullptr, -6, {"S 80+ FF+ P | command of 1 bytes refused"}},
        {"DATA_RESTORE without a saved position leaves the data where it is",
         "I2C_START\nSHIFT 8 DTDI\nREPEAT 1 DATA_RESTORE\nSHIFT 8 DTDI\nREPEAT_END\nI2C_STOP\nEND\n", "FRAME 80\nFRAME 3C\n",
         0, {"S 80+ 3C+ P | command of 1 bytes refused"}},
        {"DATA_RESTORE goes back to the saved position",
         "REPEAT 1 DATA_SAVE\nI2C_START\nSHIFT 8 DTDI\nREPEAT_END\nREPEAT 1 DATA_RESTORE\nSHIFT 8 DTDI\nREPEAT_END\n"
         "I2C_STOP\nEND\n",
         "FRAME 80\nFRAME 3C\n", 0, {"S 80+ 80+ P | command of 1 bytes refused"}},
    });
}

// Here -5 is for an algorithm whose bytes end too early and -7 for a shift too large to count.
// What was executed before the end stays visible: the unfinished comment still prints AB.
TEST(Engine, AlgorithmsThatRunOffTheirEndOrAskTooMuchStopWithTheirCode)
{
    // Rounding bits up to bytes as (n + 7) / 8 in 32 bits would turn 4294967289 into 2^32, which
    // wraps to 0, and a read of no bytes would pass unnoticed. The expected "S P" shows that the
    // start went out and no byte was transferred.
    runCases({
        {"a number that runs off the end", "BYTES 16 FF FF\n", nullptr, -5, {}},
        {"a comment that runs off the end", "BYTES 25 41 42\n", nullptr, -5, {}, "AB"},
        {"a polling-loop body that runs off the end", "BYTES 17 02 18 10\n", nullptr, -5, {"S P"}},
        {"a send whose byte count passes 32 bits", "I2C_START\nSHIFT 4294967295 DTDI\nI2C_STOP\nEND\n", "FRAME 00\n", -7,
         {"S P"}},
        {"a read whose byte count would wrap to 0", "I2C_START\nSHIFT 4294967289 DTDO\nI2C_STOP\nEND\n", "FRAME 00\n", -7,
         {"S P"}},
    });
}

// A run that stops inside a run of 0xFF bytes, or between DATA_SAVE and DATA_RESTORE, hands
// nothing on to the next one.
TEST(Engine, EveryRunStartsWithoutPendingBytesOrASavedPosition)
{
    std::vector<EngineRun> runs;
    withSdCard();
    runOnCard([&] {
        useDriveC();
        // The frame holds 16 bytes FF and the shift takes one, so 15 are still pending when the
        // run stops. If they survived, the next run would send FF where its own 3C is expected.
        runs.push_back(runEngine("I2C_START\nSHIFT 8 TDI 80\nSHIFT 8 DTDI\nI2C_STOP\nEND\n", "FRAME CODED FF*16\n"));
        runs.push_back(runEngine("I2C_START\nSHIFT 8 TDI 80\nSHIFT 8 DTDI\nI2C_STOP\nEND\n", "FRAME 3C\n"));
        // 15 is an unknown instruction, which stops the run with -5 after DATA_SAVE has stored a
        // position and before anything restores it. A position left over would make the fourth run
        // go back and send 80 again instead of 3C.
        runs.push_back(runEngine("I2C_START\nREPEAT 1 DATA_SAVE\nSHIFT 8 DTDI\nREPEAT_END\nBYTES 15\n", "FRAME 80\n"));
        runs.push_back(runEngine("I2C_START\nSHIFT 8 DTDI\nREPEAT 1 DATA_RESTORE\nSHIFT 8 DTDI\nREPEAT_END\nI2C_STOP\nEND\n",
                                 "FRAME 80\nFRAME 3C\n"));
    });
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[1].result, 0);
    EXPECT_EQ(runs[1].bus, (std::vector<std::string>{"S 80+ 3C+ P | command of 1 bytes refused"}));
    EXPECT_EQ(runs[2].result, -5);
    EXPECT_EQ(runs[3].bus, (std::vector<std::string>{"S 80+ 3C+ P | command of 1 bytes refused"}));
}

}  // namespace
