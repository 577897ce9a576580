// Power cuts over a batch COPY that replaces a file on the SD card: the card stops dead
// before each sector write the copy makes, in turn. After every cut the volume holds no
// damage but lost clusters (and the temporary file's chain longer than its size), every
// other file is unchanged, and the destination is the old file whole, the new file whole, or
// missing with the whole new file under its temporary name.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "batch/batch.h"
#include "batch_card.h"
#include "boot_card.h"
#include "fs_support.h"
#include "host/media.h"

namespace {

struct Shared {
    uint64_t writes;
    int result;
};

// One boot in a child process: the batch of the stick with the SD card's power cut after n
// sector writes of the run (n < 0: no cut). Answers the writes the run made.
uint64_t runCut(const std::string &sd, const std::string &usb, int64_t n)
{
    auto *shared = static_cast<Shared *>(
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    shared->writes = 0;
    shared->result = -1;
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        bool finished = batch_test::runInCardTask(sd, usb, [&] {
            uint64_t before = host::media::sector_writes(host::media::kSdDevice);
            host::media::cut_power_after(host::media::kSdDevice, n);
            shared->result = batch("A:\\BATCHUC.TXT");
            shared->writes = host::media::sector_writes(host::media::kSdDevice) - before;
        });
        _exit(finished ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run did not end: " << status;
    EXPECT_EQ(shared->result, 0) << "a run whose commands fail still completes";
    uint64_t writes = shared->writes;
    munmap(shared, sizeof(Shared));
    return writes;
}

class BatchCut : public testing::TestWithParam<int> {};

TEST_P(BatchCut, ReplacingCopyLeavesOldOrNewFileWhole)
{
    int bits = GetParam();
    const std::string oldData = fstest::pattern(9000, 1), newData = fstest::pattern(20000, 2), keep = "keep me\n";
    std::string base = bits == 12 ? fstest::mkfs_image(12, 4000, "base.img") : fstest::our_image(bits, bits == 32 ? 34u << 20 : 4u << 20, "base.img", 1);
    auto bytes = [](const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    boot_test::putFile(base, "C:\\DEST.BIN", bytes(oldData));
    boot_test::putFile(base, "C:\\KEEP.TXT", bytes(keep));
    std::string usb = batch_test::freshImage("usb.img", 16ull << 20, 16);
    boot_test::putFile(usb, "C:\\BATCHUC.TXT", bytes("COPY A:\\NEW.BIN C:\\DEST.BIN\r\n"));
    boot_test::putFile(usb, "C:\\NEW.BIN", bytes(newData));

    std::string image = fstest::file_bytes(base);
    std::string work = fstest::scratch() + "/work.img";
    fstest::put_file(work, image);
    uint64_t total = runCut(work, usb, -1);
    ASSERT_GT(total, 0u);
    std::string report;
    ASSERT_TRUE(fstest::fsck_clean(work, &report)) << "without a cut\n" << report;
    ASSERT_EQ(boot_test::fileText(work, "C:\\DEST.BIN"), newData);

    for (uint64_t n = 0; n < total; n++) {
        SCOPED_TRACE("cut after write " + std::to_string(n) + " of " + std::to_string(total));
        fstest::restore_file(work, image);
        runCut(work, usb, int64_t(n));
        std::string bad;
        fstest::fsck_clean(work, &report);
        ASSERT_TRUE(fstest::fsck_after_cut_ok(report, "/DEST.BINtmp", &bad)) << bad << "\n" << report;
        ASSERT_EQ(boot_test::fileText(work, "C:\\KEEP.TXT"), keep);
        std::string dest = boot_test::fileText(work, "C:\\DEST.BIN");
        std::string tmp = boot_test::fileText(work, "C:\\DEST.BINtmp");
        if (dest == oldData || (dest == newData && tmp == "<missing>")) continue;
        // The old file went: the copy is whole under its temporary name.
        if (dest == "<missing>" && tmp == newData) continue;
        FAIL() << "DEST.BIN holds " << (dest == newData ? "the new file" : std::to_string(dest.size()) + " bytes")
               << ", DEST.BINtmp " << (tmp == newData ? "the new file" : tmp == "<missing>" ? "nothing" : std::to_string(tmp.size()) + " bytes");
    }
}

INSTANTIATE_TEST_SUITE_P(Fat, BatchCut, testing::Values(12, 16, 32),
                         [](const testing::TestParamInfo<int> &i) { return "Fat" + std::to_string(i.param); });

}  // namespace
