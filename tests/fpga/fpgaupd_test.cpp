// The update's loader and helpers in a task on the simulated card, with an SD card made by
// our formatter: the loader's own results, the error texts, the version in a file name,
// and an update that finds drive C: already open for its task.
#include <gtest/gtest.h>

#include "devices/fpgaupd.h"
#include "fpga_card.h"
#include "fpgacode.h"
#include "nu_file.h"

using namespace fpga_test;

namespace {

TEST(FpgaUpdate, ErrorTextsByTheCodeAsASigned16BitValue)
{
    // The last two codes differ from -1 as ints but share its low 16 bits: 0x1FFFF and -65537
    // (0xFFFEFFFF) both end in FFFF, which is -1 as a signed 16-bit value. 0 and -8 have no text
    // of their own.
    const std::pair<int, const char *> cases[] = {
        {-1, "VERIFY FAIL"},          {-2, "CANNOT FIND ALGO FILE"}, {-3, "CANNOT FIND DATA FILE"},
        {-4, "WRONG FILE TYPE/VERSION"}, {-5, "ALGO FILE ERROR"},     {-6, "DATA FILE ERROR"},
        {-7, "OUT OF MEMORY"},        {-8, "UNKNOWN ERROR"},         {0, "UNKNOWN ERROR"},
        {0x1FFFF, "VERIFY FAIL"},     {-65537, "VERIFY FAIL"},
    };
    for (const auto &[code, text] : cases) {
        char buffer[50];
        // Filled with a letter so that a missing terminator would show in the compare. The longest
        // text fits: 24 characters of prefix, 23 of "WRONG FILE TYPE/VERSION" and the terminator
        // make 48 of the 50 bytes.
        memset(buffer, 'x', sizeof buffer);
        error_handler(code, buffer);
        EXPECT_EQ(std::string(buffer), std::string("Fail to I2C at IEA/IED. ") + text) << code;
    }
}

TEST(FpgaUpdate, VersionFromTheSeventhAndEighthCharacters)
{
    struct Case {
        const char *name;
        int result;
        unsigned short version;
        const char *printed;
    };
    // In "DOLV_R2A.ied" the characters at index 6 and 7 are 2 and A, read as hex 0x2A; small
    // letters count too. A character that is no hex digit gives -1 and is named in the message,
    // whether it comes first (G) or second (g).
    const Case cases[] = {
        {"DOLV_R2A.ied", 0, 0x2A, ""},       {"DOLV_Rff.ied", 0, 0xFF, ""},
        {"DOLV_R09.ied", 0, 0x09, ""},       {"DOLV_RG1.ied", -1, 0, "Fail. bad charactor=[G].\r\n"},
        {"DOLV_R1g.ied", -1, 0, "Fail. bad charactor=[g].\r\n"},
    };
    std::vector<std::pair<int, unsigned short>> got;
    std::vector<std::string> printed;
    runOnCard([&] {
        for (const Case &c : cases) {
            // The console text grows from case to case, so the length before the call marks where
            // this case's output begins.
            size_t before = console().size();
            unsigned short v = 0;
            // emplace_back takes v by reference and reads it only when it builds the pair, after
            // check_ied_version has stored the version.
            got.emplace_back(check_ied_version(c.name, &v), v);
            printed.push_back(console().substr(before));
        }
    });
    for (size_t i = 0; i < std::size(cases); i++) {
        EXPECT_EQ(got[i].first, cases[i].result) << cases[i].name;
        // The version is compared only on success; what a refused name leaves in it is not laid
        // down here.
        if (cases[i].result == 0) {
            EXPECT_EQ(got[i].second, cases[i].version) << cases[i].name;
        }
        EXPECT_EQ(printed[i], cases[i].printed) << cases[i].name;
    }
}

TEST(FpgaUpdate, LoaderAnswersItsOwnCodesAndTouchesTheBusOnlyForARun)
{
    // Three algorithm files: one that runs, one with a different version string, and one that
    // holds nothing but the version string. The last two must both answer -4.
    fpgacode::Output ok = fpgacode::assemble("I2C_START\nSHIFT 8 TDI 80\nI2C_STOP\nEND\n");
    fpgacode::Output other = fpgacode::assemble("VERSION _I2C1.1\nI2C_START\nSHIFT 8 TDI 80\nI2C_STOP\nEND\n");
    fpgacode::Output shortFile = fpgacode::assemble("VERSION _I2C\n");
    std::vector<int> results;
    withSdCard();
    runOnCard([&] {
        useDriveC();
        putCardFile("C:\\OK.IEA", ok.bytes);
        putCardFile("C:\\OTHER.IEA", other.bytes);
        putCardFile("C:\\SHORT.IEA", shortFile.bytes);
        putCardFile("C:\\EMPTY.IED", {});
        results.push_back(bcEntryPoint("NONE.IEA", nullptr));
        results.push_back(bcEntryPoint("OK.IEA", "NONE.IED"));
        results.push_back(bcEntryPoint("OTHER.IEA", nullptr));
        results.push_back(bcEntryPoint("SHORT.IEA", nullptr));
        // This has to stand before the two good runs: the four refusals above must not have put
        // anything on the I2C lines.
        EXPECT_TRUE(traced("i2c").empty());
        // An empty data file is no error by itself, as this algorithm has no shift that takes data
        // from it.
        results.push_back(bcEntryPoint("OK.IEA", "EMPTY.IED"));
        results.push_back(bcEntryPoint("OK.IEA", nullptr));
    });
    EXPECT_EQ(results, (std::vector<int>{-2, -3, -4, -4, 0, 0}));
    // Each good run leaves two entries: the loader's own start and stop, then the algorithm's
    // single address byte.
    EXPECT_EQ(traced("i2c"), (std::vector<std::string>{"S P", "S 80+ P", "S P", "S 80+ P"}));
}

TEST(FpgaUpdate, DriveCAlreadyOpenForTheTaskIsUsedAndLeftOpen)
{
    // Starts at a value other than the expected 0, so a body that stops early cannot pass.
    int result = 1;
    STATUS fileAfter = 0, closeAfter = 0;
    withSdCard();
    runOnCard(
        [&] {
            // Opens drive C: for this task before the update starts, which is the situation under
            // test.
            useDriveC();
            ASSERT_EQ(NU_Make_Dir("C:\\FPGA"), NU_SUCCESS);
            fpgacode::Output program = fpgacode::assemble(fpgacode::program_algorithm(2));
            fpgacode::Output refresh = fpgacode::assemble("I2C_START\nSHIFT 8 TDI 80\nI2C_STOP\nEND\n");
            putCardFile("C:\\FPGA\\PRG_DOLV.iea", program.bytes);
            putCardFile("C:\\FPGA\\RFR_DOLV.iea", refresh.bytes);
            // The name says R30 and the image is built with version 0x30, so file name and
            // contents agree; the last check looks for 0x30 in the flash.
            putCardFile("C:\\FPGA\\DOLV_R30.ied", fpgacode::program_data(sim::FpgaPort::image(0x30, 32)));
            result = fpgaConfigUpdate(0x21);
            DSTAT d{};
            // Finding a file after the update shows that drive C: still works for this task, and
            // the close below must succeed for the same reason. Both would fail if the update had
            // closed a drive it did not open.
            fileAfter = NU_Get_First(&d, "C:\\FPGA\\PRG_DOLV.iea");
            NU_Done(&d);
            closeAfter = NU_Close_Disk("C:");
        },
        60 * host::kSecond);
    EXPECT_EQ(result, 0) << console();
    EXPECT_EQ(fileAfter, NU_SUCCESS);
    EXPECT_EQ(closeAfter, NU_SUCCESS);
    // The refresh file here only addresses the port: the card is not reset.
    EXPECT_NE(console().find("| Warning! This message should not be printed. If success, must reboot. |"), std::string::npos)
        << console();
    // Reads the port's flash itself, so the result 0 is backed by what was really programmed.
    EXPECT_EQ(sim::FpgaPort::inspect(card().fpga_port.flash()).version, 0x30);
}

}  // namespace
