// tarnsim's boot NOR flash as an operator reaches it through the monitor's memory commands:
// an image given with --nor is the card's part, written back only when the card changed it,
// with the faults of --nor-fault; without one the part lives in the state directory once
// written. Wrong images and fault settings are refused before any boot.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Outcome {
    int status;
    std::string output;
};

Outcome tarnsim(const std::string &dir, const std::string &args)
{
    std::string log = dir + "/tarnsim.log";
    int rc = std::system((std::string(TARNSIM) + " " + args + " </dev/null >" + log + " 2>&1").c_str());
    std::ifstream f(log);
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, std::string(std::istreambuf_iterator<char>(f), {})};
}

std::string tempDir()
{
    std::string dir = ::testing::TempDir() + "bflash_tarnsim_" + std::to_string(getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

void writeFile(const std::string &path, const std::vector<char> &bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<char> readFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(f), {});
}

// In the monitor: the first word of the flash, then a sector erase typed as its six command
// cycles, and the sector's first word a second later.
std::string eraseScript(const std::string &dir, int sector)
{
    char top[16];
    std::snprintf(top, sizeof top, "%08X", 0xEF000000u + unsigned(sector) * 0x20000u);
    std::string s = "expect \">>>\"\nsend M\nexpect 2ndboot>>\nsend \"RW EF000000\\r\"\nexpect \"- more -\"\n"
                    "send \"\\r\"\nexpect 2ndboot>>\n";
    for (const char *cycle : {"EF000AAA AA00", "EF000554 5500", "EF000AAA 8000", "EF000AAA AA00", "EF000554 5500"})
        s += std::string("send \"WW ") + cycle + "\\r\"\nexpect 2ndboot>>\n";
    s += std::string("send \"WW ") + top + " 3000\\r\"\nexpect 2ndboot>>\nwait 1s\n";
    s += std::string("send \"RW ") + top + "\\r\"\nexpect \"- more -\"\nsend \"\\r\"\nexpect 2ndboot>>\nquit\n";
    std::string path = dir + "/erase" + std::to_string(sector) + ".txt";
    std::ofstream(path) << s;
    return path;
}

TEST(TarnsimNor, TheMonitorReadsTheImageAndErasesASectorWithItsFaults)
{
    std::string dir = tempDir();
    const uint32_t sector = 0x20000;
    std::vector<char> image(16u << 20);
    for (std::size_t i = 0; i < image.size(); i++) image[i] = static_cast<char>(i * 7 + (i >> 12));
    writeFile(dir + "/nor.img", image);
    std::string card = "--state " + dir + "/card --nor " + dir + "/nor.img --trace " + dir + "/trace.txt --script ";

    // Sector 1 erased: the image takes it, the rest stays.
    Outcome r = tarnsim(dir, card + eraseScript(dir, 1));
    EXPECT_EQ(r.status, 7) << r.output;
    EXPECT_NE(r.output.find("EF000000H >> 0007H (7)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("EF020000H >> FFFFH (65535)"), std::string::npos) << r.output;
    std::fill_n(image.begin() + sector, sector, char(0xFF));
    EXPECT_TRUE(readFile(dir + "/nor.img") == image);
    EXPECT_FALSE(std::filesystem::exists(dir + "/card/nor.bin"));

    // Sector 2 times out: the status stays with DQ5 set, and the image is not written.
    r = tarnsim(dir, card + eraseScript(dir, 2) + " --nor-fault timeout:2 --nor-fault erase-fails:5:2 "
                     "--nor-fault forever:0x7F --nor-fault bad-word:0xFFFFFE:0x8001");
    EXPECT_EQ(r.status, 7) << r.output;
    std::size_t at = r.output.find("EF040000H >> ");
    ASSERT_NE(at, std::string::npos) << r.output;
    EXPECT_TRUE(r.output.compare(at, 18, "EF040000H >> 2000H") == 0 || r.output.compare(at, 18, "EF040000H >> 6000H") == 0)
        << r.output.substr(at, 30);
    EXPECT_TRUE(readFile(dir + "/nor.img") == image);
    std::string trace(readFile(dir + "/trace.txt").data(), readFile(dir + "/trace.txt").size());
    EXPECT_NE(trace.find(" nor-fail sector=2 dq5\n"), std::string::npos) << trace;

    // Without an image of its own the card's part lives in the state directory, once written.
    r = tarnsim(dir, "--state " + dir + "/card --script " + eraseScript(dir, 1));
    EXPECT_EQ(r.status, 7) << r.output;
    EXPECT_NE(r.output.find("EF000000H >> FFFFH (65535)"), std::string::npos) << r.output;
    EXPECT_EQ(std::filesystem::file_size(dir + "/card/nor.bin"), 16u << 20);
    std::filesystem::remove_all(dir);
}

TEST(TarnsimNor, WrongImagesAndFaultSettingsAreRefused)
{
    std::string dir = tempDir();
    writeFile(dir + "/small.img", std::vector<char>(4096));
    Outcome r = tarnsim(dir, "--state " + dir + "/card --nor " + dir + "/small.img");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("small.img: a NOR flash image must hold exactly 16777216 bytes"), std::string::npos)
        << r.output;
    for (const char *spec : {"bogus:1", "timeout", "timeout:128", "timeout:1:2", "forever:-1", "erase-fails:3",
                             "erase-fails:3:x", "bad-word:0x1000000:1", "bad-word:0:0", "bad-word:0:0x10000"}) {
        r = tarnsim(dir, "--state " + dir + "/card --nor-fault " + spec);
        EXPECT_EQ(r.status, 2) << spec;
        EXPECT_NE(r.output.find(std::string("tarnsim: --nor-fault ") + spec + ": expected timeout:SECTOR"),
                  std::string::npos)
            << r.output;
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "/card"));
    std::filesystem::remove_all(dir);
}

}  // namespace
