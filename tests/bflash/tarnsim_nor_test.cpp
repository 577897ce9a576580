// tarnsim's boot NOR flash: an image given with --nor is the card's and is not rewritten
// when the card did not change it, the state directory gets no nor.bin of its own until
// then, and wrong images and fault settings are refused before any boot.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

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

TEST(TarnsimNor, ImageAndFaultsAreTakenAndTheImageKept)
{
    std::string dir = tempDir();
    std::vector<char> image(16u << 20);
    for (std::size_t i = 0; i < image.size(); i++) image[i] = static_cast<char>(i * 7 + (i >> 12));
    writeFile(dir + "/nor.img", image);
    writeFile(dir + "/quit.txt", {'q', 'u', 'i', 't', '\n'});
    Outcome r = tarnsim(dir, "--state " + dir + "/card --script " + dir + "/quit.txt --nor " + dir +
                             "/nor.img --nor-fault timeout:3 --nor-fault forever:0x7F --nor-fault erase-fails:5:2 "
                             "--nor-fault bad-word:0xFFFFFE:0x8001");
    EXPECT_EQ(r.status, 7) << r.output;
    std::ifstream f(dir + "/nor.img", std::ios::binary);
    EXPECT_TRUE(std::vector<char>(std::istreambuf_iterator<char>(f), {}) == image);
    EXPECT_FALSE(std::filesystem::exists(dir + "/card/nor.bin"));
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
