// The image loader in a task on a card: header and address edges of plain and compressed
// images, the loader's own memory, chunked plain reads, and names.
#include <gtest/gtest.h>

#include <cstring>

#include "boot/qevfile.h"
#include "boot_card.h"
#include "host/bus.h"
#include "host/kernel.h"
#include "imgbuild.h"
#include "loader_card.h"
#include "nu_file.h"

using namespace boot_test;

namespace {

// The tests run vexoFile inside a task on the simulated card and carry results and console text
// out through captured variables, to be checked once the run has ended. Tables of cases go through
// loadAll, which loads its files one after another in a single task, so RAM keeps what earlier
// cases wrote and can be examined afterwards. Results count as valid once finished is true; the
// run test is the exception, since starting an image does not return.
struct Case {
    const char *name;
    std::vector<uint8_t> file;
    int result;
    // Compared only for images that load; for a refused image the value has no effect.
    bool executable = false;
};

// Left empty, last is worked out by the builder as load plus the size of the uncompressed image,
// so the image fills its range exactly.
imgbuild::Spec spec(uint32_t load, std::optional<uint32_t> last = std::nullopt)
{
    imgbuild::Spec s;
    s.load = load;
    s.last = last;
    return s;
}

// The specification is a copy, so the caller's stays as it was. The compress argument replaces the
// value inside it; tests that set the flag themselves call imgbuild::build directly.
std::vector<uint8_t> build(imgbuild::Spec s, size_t body, bool compress = false)
{
    s.compress = compress;
    return imgbuild::build(s, imgbuild::pattern(body, 3));
}

// These bytes hardly compress, so a packed stream stays about as long as its source, and they are
// the same on every call.
std::vector<uint8_t> noisy(size_t n)
{
    std::vector<uint8_t> out(n);
    uint32_t x = 11;
    for (uint8_t &b : out) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return out;
}

// Writes every case as its own file, loads them all in one task and checks the results.
void loadAll(std::vector<Case> &cases, std::vector<std::string> *outputs = nullptr)
{
    std::string sd = freshImage("sd.img");
    for (size_t i = 0; i < cases.size(); i++) putFile(sd, "C:\\CASE" + std::to_string(i) + ".BIN", cases[i].file);
    std::vector<int> results(cases.size(), -1);
    std::vector<bool> executable(cases.size());
    std::vector<uint32_t> address(cases.size());
    std::vector<std::string> texts(cases.size());
    bool finished = false;
    runInLoaderTask(sd,
                    [&] {
                        // Throws away the start-up text, so that the first entry of texts holds
                        // the output of the first case alone.
                        consoleSinceLast();
                        for (size_t i = 0; i < cases.size(); i++) {
                            // A new object for each file keeps one load's address and executable
                            // flag from reaching the next.
                            vexoFile f;
                            results[i] = f.load(("C:\\CASE" + std::to_string(i) + ".BIN").c_str());
                            executable[i] = f.isExecutable();
                            address[i] = f.address();
                            texts[i] = consoleSinceLast();
                        }
                    },
                    &finished);
    // Stops before the results are read, since an unfinished task leaves them incomplete.
    ASSERT_TRUE(finished);
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(results[i], cases[i].result) << texts[i];
        // Whether an image may run is asked only after a successful load. After any other result
        // address() must be 0, so a refused image offers no place to jump to.
        if (results[i] == IMAGE_LOADED) EXPECT_EQ(executable[i], cases[i].executable);
        else EXPECT_EQ(address[i], 0u);
    }
    if (outputs) *outputs = texts;
}

TEST(Loader, PlainHeaderAndAddressEdges)
{
    imgbuild::Spec noNul = spec(0x01000000);
    // The seven letters of the magic must be followed by a NUL; here an X stands in its place.
    noNul.raw_magic = std::array<uint8_t, 8>{'K', 'Z', 'T', 'E', 'X', 'E', 'C', 'X'};
    imgbuild::Spec reserved = spec(0x01000000);
    reserved.reserved[7] = 1;
    imgbuild::Spec own = spec(0x01000000);
    own.magic = "KZTBOOT";
    imgbuild::Spec data = spec(0x01000000);
    data.magic = "KZTLOAD";
    std::vector<uint8_t> exact = build(spec(0x01000000), 100);
    // Header and body make 132 bytes, and the range of 131 is one too short.
    std::vector<uint8_t> oneMore = build(spec(0x01000000, 0x01000000 + 131), 100);
    // The last address is exclusive: 0x40000000 is allowed as an end but not as a load address.
    // Loading at 0x3FFFFFFF passes the address check with a range of one byte, and then fails on
    // size because the header alone needs 32. The same rule holds at the loader's own image: a
    // range may end at 0x37000000, while one ending at 0x37000001 overlaps it by a byte.
    std::vector<Case> cases = {
        {"shorter than 16 bytes", {'K', 'Z', 'T', 'E', 'X', 'E', 'C', 0, 0, 0}, IMAGE_READ_ERROR},
        {"magic without its NUL", build(noNul, 16), IMAGE_INVALID_HEADER},
        {"the loader's own magic", build(own, 16), IMAGE_INVALID_HEADER},
        {"reserved byte set", build(reserved, 16), IMAGE_INVALID_HEADER},
        {"header cut in the last address", std::vector<uint8_t>(exact.begin(), exact.begin() + 22), IMAGE_READ_ERROR},
        {"data only", build(data, 64), IMAGE_LOADED, false},
        {"size exactly last - load", exact, IMAGE_LOADED, true},
        {"one byte more", oneMore, IMAGE_SIZE_ERROR},
        {"load 0x3FFFFFFF passes the address check", build(spec(0x3FFFFFFF, 0x40000000), 0), IMAGE_SIZE_ERROR},
        {"load 0x40000000", build(spec(0x40000000, 0x40000100), 0), IMAGE_ADDRESS_ERROR},
        {"last 0x40000000", build(spec(0x3FF00000, 0x40000000), 64), IMAGE_LOADED, true},
        {"last 0x40000001", build(spec(0x3FF00000, 0x40000001), 64), IMAGE_ADDRESS_ERROR},
        {"last below load", build(spec(0x01000000, 0x00FFFFFF), 0), IMAGE_ADDRESS_ERROR},
        {"on the loader's image", build(spec(0x37000000), 64), IMAGE_ADDRESS_ERROR},
        {"range reaching into the loader", build(spec(0x36FFF000, 0x37000001), 64), IMAGE_ADDRESS_ERROR},
        {"range ending where the loader begins", build(spec(0x36FFF000, 0x37000000), 64), IMAGE_LOADED, true},
        {"on the loader's pools", build(spec(host::kUncachedPoolBase + 0x1000), 64), IMAGE_ADDRESS_ERROR},
    };
    loadAll(cases);
    const uint8_t *ram = host::bus::ram();
    // The image one byte too long was loaded later to the same address and carries a different
    // last address, so this also shows that its refusal left RAM alone.
    EXPECT_EQ(std::memcmp(ram + 0x01000000, exact.data(), exact.size()), 0);
}

TEST(Loader, CompressedHeaderEdges)
{
    imgbuild::Spec data = spec(0x01000000);
    data.magic = "KZTLOAD";
    imgbuild::Spec truncated = spec(0x01000000);
    truncated.truncate = 100;
    truncated.compress = true;
    std::vector<uint8_t> noise = noisy(64 << 10);
    // A range of 1000 bytes for more than 64 KiB of inflated data: the header is acceptable, and
    // the excess shows only during inflating.
    imgbuild::Spec tooSmall = spec(0x02000000, 0x02000000 + 1000);
    tooSmall.compress = true;
    // At least 513 inflated bytes are needed: a body of 400 gives 432 with the header and fails,
    // while 481 gives exactly 513. KZTLOAD, accepted in a plain image, is refused in a compressed
    // one.
    std::vector<Case> cases = {
        {"inflates to fewer than 513 bytes", build(spec(0x01000000), 400, true), IMAGE_READ_ERROR},
        {"inflates to 513 bytes", build(spec(0x01000000), 481, true), IMAGE_LOADED, true},
        {"inflated magic data only", build(data, 4096, true), IMAGE_INVALID_HEADER},
        {"last below load", build(spec(0x03000000, 0x02000000), 4096, true), IMAGE_ADDRESS_ERROR},
        {"last above the RAM", build(spec(0x3FF00000, 0x40000001), 4096, true), IMAGE_ADDRESS_ERROR},
        {"on the loader's image", build(spec(0x36FFF000, 0x37100000), 4096, true), IMAGE_ADDRESS_ERROR},
        {"truncated", imgbuild::build(truncated, noise), IMAGE_READ_ERROR},
        {"bigger than its range", imgbuild::build(tooSmall, noise), IMAGE_READ_ERROR},
    };
    std::vector<std::string> out;
    loadAll(cases, &out);
    // Indexes 6 and 7 are the positions of the truncated and the oversized case in the table, so
    // inserting a row above them shifts both.
    EXPECT_NE(out[6].find("Error (0): NU_Read()\r\nuncompress error!\r\nError : UnCompress\r\n"), std::string::npos)
        << out[6];
    EXPECT_NE(out[7].find("\r\nout of memory!\r\n"), std::string::npos) << out[7];
    const uint8_t *ram = host::bus::ram();
    // Refused headers wrote nothing; the oversized stream stopped at its last address.
    for (uint32_t address : {0x02000000u + 1000, 0x03000000u, 0x36FFF000u}) {
        // Untouched RAM reads as zero here. For the oversized stream the check starts at
        // 0x020003E8, the first byte past its range.
        EXPECT_EQ(std::memcmp(ram + address, std::vector<uint8_t>(64).data(), 64), 0) << std::hex << address;
    }
    // The part that fits did arrive: 968 bytes of body behind the header, up to the last address.
    EXPECT_EQ(std::memcmp(ram + 0x02000000 + 32, noise.data(), 1000 - 32), 0);
}

TEST(Loader, PlainImageOf40MiBIsReadInThreeChunks)
{
    // The body is 32 bytes short of 40 MiB, so the file with its header is exactly 40 MiB and
    // splits into chunks of 16, 16 and 8 MiB.
    std::vector<uint8_t> image = build(spec(0x04000000), (40u << 20) - 32);
    std::string sd = freshImage("sd.img", 128ull << 20);
    putFile(sd, "C:\\BIG.BIN", image);
    int result = -1;
    bool finished = false;
    runInLoaderTask(sd, [&] { result = vexoFile().load("C:\\BIG.BIN"); }, &finished);
    ASSERT_TRUE(finished);
    EXPECT_EQ(result, IMAGE_LOADED);
    EXPECT_NE(consoleSinceLast().find("Loading C:\\BIG.BIN\r\n16777216 Byte loaded..\r\r\n16777216 Byte loaded..\r\r\n"
                                      "8388608 Byte loaded..\r\r\n41943040 Byte complete. ("),
              std::string::npos);
    EXPECT_EQ(std::memcmp(host::bus::ram() + 0x04000000, image.data(), image.size()), 0);
}

TEST(Loader, NamesAndTheDriveAroundTheLoad)
{
    std::string sd = freshImage("sd.img");
    std::vector<uint8_t> image = build(spec(0x01000000), 64);
    std::string longest(60, 'N');  // with "C:\" in front: 63 characters
    putFile(sd, "C:\\MAIN.BIN", image);
    putFile(sd, "C:\\" + longest, image);
    // With a drive the limit is 63 characters in all, without one it is 60 for the name. One
    // character more fails in both forms, but with a different message.
    struct Name {
        std::string name;
        int result;
        const char *line;
    } names[] = {
        {"MAIN.BIN", IMAGE_LOADED, "Loading MAIN.BIN\r\n"},
        {"c:\\MAIN.BIN", IMAGE_LOADED, "Loading c:\\MAIN.BIN\r\n"},
        {longest, IMAGE_LOADED, "Byte complete"},
        {"C:\\" + longest, IMAGE_LOADED, "Byte complete"},
        {longest + "X", IMAGE_READ_ERROR, "*** cmdRun : cmdFileNameAna error ***\r\n"},
        {"C:\\" + longest + "X", IMAGE_READ_ERROR, "*** cmdRun : file name too long ***\r\n"},
        {"C:\\NONE.BIN", IMAGE_NOT_FOUND, "Loading C:\\NONE.BIN\r\n"},
        {"Q:\\MAIN.BIN", IMAGE_READ_ERROR, "*** cmdRun : cmdPrologue error ***\r\n"},
    };
    std::vector<int> results;
    std::vector<std::string> texts;
    int nullResult = -1, opensBefore = -1, opensAfter = -1;
    bool finished = false;
    runInLoaderTask(sd,
                    [&] {
                        // The task registers as a file user before it makes file system calls of
                        // its own.
                        NU_Become_File_User();
                        // Drives count from A as 0, so 2 is C:.
                        int c = fs_disk_handle_of_drive(2);
                        opensBefore = fs_disk_handle_open_count(c);
                        consoleSinceLast();
                        for (const Name &n : names) {
                            results.push_back(vexoFile().load(n.name.c_str()));
                            texts.push_back(consoleSinceLast());
                        }
                        // The cast gives the null argument a definite pointer type. A null name is
                        // answered like a missing file.
                        nullResult = vexoFile().load(static_cast<const char *>(nullptr));
                        // Taken after the failed loads as well, so an error path that kept the
                        // drive open would raise the count.
                        opensAfter = fs_disk_handle_open_count(c);
                    },
                    &finished);
    ASSERT_TRUE(finished);
    for (size_t i = 0; i < results.size(); i++) {
        SCOPED_TRACE(names[i].name);
        EXPECT_EQ(results[i], names[i].result);
        EXPECT_NE(texts[i].find(names[i].line), std::string::npos) << texts[i];
    }
    EXPECT_EQ(nullResult, IMAGE_NOT_FOUND);
    EXPECT_EQ(opensAfter, opensBefore) << "a load must close the drive it opened";
}

TEST(Loader, RunStartsOnlyRunnableImages)
{
    std::string sd = freshImage("sd.img");
    imgbuild::Spec data = spec(0x01000000);
    data.magic = "KZTLOAD";
    putFile(sd, "C:\\DATA.BIN", build(data, 64));
    putFile(sd, "C:\\MAIN.BIN", build(spec(0x01000000), 4096, true));
    int dataRun = -1;
    bool finished = false;
    host::BootResult r = runInLoaderTask(sd,
                                         [&] {
                                             vexoFile f;
                                             dataRun = f.run("C:\\DATA.BIN");
                                             // Starting an executable image does not come back, so
                                             // the body never returns and finished stays false.
                                             f.run("C:\\MAIN.BIN");
                                         },
                                         &finished);
    // This value is usable although the task did not finish, because it was stored before the
    // second run began.
    EXPECT_EQ(dataRun, IMAGE_NOT_EXECUTABLE);
    EXPECT_FALSE(finished);
    EXPECT_EQ(r.outcome, host::Outcome::ImageStarted);
    EXPECT_EQ(r.entry, 0x01000020u);
    EXPECT_EQ(r.msr & 0x29000u, 0u);
}

}  // namespace
