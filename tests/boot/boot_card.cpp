/*
 * Boots a simulated card in a forked child process and hands the result back to the test, and
 * builds, fills and inspects the FAT images such a boot uses. bootCard() maps shared memory, the
 * child runs the scripted steps and writes its findings there, and the parent copies them into a
 * BootRun. The image helpers likewise mount the image as C: in a child of their own, which reports
 * only an exit code. The forks keep the state of card, kernel and file system out of the test's
 * process, so that each boot starts fresh.
 */
#include "boot_card.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "card.h"
#include "console_harness.h"
#include "host/bus.h"
#include "host/console.h"
#include "host/media.h"
#include "imgbuild.h"
#include "nu_file.h"
#include "test_image.h"

namespace boot_test {
namespace {

// The directory is made on the first call and carries the process ID. Paths have to be built in
// the parent before a fork: a child making the first call itself would get a directory of its own.
std::string scratch()
{
    static std::string dir = [] {
        std::string d = testing::TempDir() + "boot_" + std::to_string(getpid());
        mkdir(d.c_str(), 0700);
        return d;
    }();
    return dir;
}

// Error output is merged into the returned text. The status is the command's exit code, or -1 if a
// signal ended it.
std::string sh(const std::string &command, int *status)
{
    std::string out;
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    int rc = pclose(p);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

// What the child hands back, in memory shared with the parent.
struct Shared {
    int outcome;
    uint32_t entry, msr;
    uint64_t time;
    int stepsDone;
    // Offsets of the first 64 changed SRAM bytes at most; further changes aren't recorded.
    uint32_t sramChanged[64];
    uint32_t sramChangedCount;
    int64_t ramMismatch[8];
    uint64_t stepTimes[8];
    uint32_t stepCount;
    char trace[64 << 10];
    uint32_t consoleLength;
    // Must stay the last member: the text runs on past the struct into the rest of the mapping.
    char console[1];
};
constexpr size_t kSharedSize = 4u << 20;

// Set in the boot's child only, so card() may be called from the set-up's hooks and steps but not
// from the test's own process, where this stays null.
sim::Card *theCard = nullptr;

// Runs in the child. The SRAM fill, the console and the media have to be in place before
// power_on(), and the beforePowerOn hook runs last so that it can still change what they set up.
void childBoot(const BootSetup &setup, Shared *out)
{
    static sim::Card card(setup.settings);
    theCard = &card;
    if (!card.install()) _exit(3);
    if (setup.fillSram) host::bus::erase_sram(0xA5);
    host::console::install();
    host::media::install(setup.sd, setup.usb);
    if (setup.beforePowerOn) setup.beforePowerOn();
    host::power_on(host::Pacing::Fast);
    // One deadline for the whole boot: each wait gets only what the steps before it have left
    // over.
    host::Nanoseconds end = host::now() + setup.limit;
    bool steps = true;
    for (const Step &s : setup.steps) {
        if (!s.waitFor.empty() && !harness::wait_for(s.waitFor, end - host::now())) {
            steps = false;
            break;
        }
        // The time at which the awaited text was there, before anything is typed. Steps after the
        // eighth still run but leave no time.
        if (out->stepCount < 8) out->stepTimes[out->stepCount++] = host::now();
        if (!s.type.empty()) harness::type(s.type);
        if (s.act) s.act();
        // Reaching the time limit is the good case here. Another outcome means that the boot ended
        // during the step, so the rest of the script is dropped.
        if (s.runFor && host::run_until(nullptr, host::now() + s.runFor).outcome != host::Outcome::TimeLimit) {
            steps = false;
            break;
        }
    }
    // Runs on to the deadline even after a failed step, so that outcome and console show how the
    // boot ended.
    host::BootResult r = host::run_until(nullptr, end);
    out->outcome = static_cast<int>(r.outcome);
    out->entry = r.entry;
    out->msr = r.msr;
    out->time = r.time;
    out->stepsDone = steps;
    const uint8_t *sram = host::bus::sram();
    for (uint32_t i = 0; i < host::bus::kSramSize && out->sramChangedCount < 64; i++) {
        // Assumes the 0xA5 fill from before power-on. A byte that was overwritten with 0xA5 itself
        // counts as unchanged.
        if (sram[i] != 0xA5) out->sramChanged[out->sramChangedCount++] = i;
    }
    for (size_t k = 0; k < setup.ram.size() && k < 8; k++) {
        const RamCheck &c = setup.ram[k];
        const uint8_t *ram = host::bus::ram() + c.address;
        auto at = std::mismatch(c.bytes.begin(), c.bytes.end(), ram).first;
        // -1 means that all bytes match, otherwise this is the offset of the first difference.
        // Expecting 01 02 03 and finding 01 02 04 gives 2.
        out->ramMismatch[k] = at == c.bytes.end() ? -1 : at - c.bytes.begin();
    }
    if (!setup.traceNames.empty()) {
        std::string lines;
        for (const host::TraceEvent &e : host::trace_events()) {
            // traceNames is a prefix, so one setting can select a group of events.
            if (e.name.compare(0, setup.traceNames.size(), setup.traceNames) == 0) lines += e.name + " " + e.values + "\n";
        }
        // Cuts long traces to leave one byte for the terminating zero copied below.
        lines.resize(std::min(lines.size(), sizeof out->trace - 1));
        memcpy(out->trace, lines.c_str(), lines.size() + 1);
    }
    const std::string &console = host::console::output();
    size_t n = std::min(console.size(), kSharedSize - sizeof(Shared));
    memcpy(out->console, console.data(), n);
    out->consoleLength = static_cast<uint32_t>(n);
}

}  // namespace

sim::Card &card() { return *theCard; }

std::string freshImage(const std::string &name, uint64_t bytes, int fatBits)
{
    return harness::formatted_image(scratch() + "/" + name, bytes, fatBits);
}

namespace {

// Runs fn with the image mounted as C: for the default user, in a child process so that the
// file system's state of this process stays fresh for the boot. Answers fn's status.
int onDrive(const std::string &image, const std::function<int()> &fn)
{
    // Writes out pending text first, so that the child doesn't inherit it and print it a second
    // time.
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        // The system's file hooks (the access lamp) reach the card's registers.
        static sim::Card card{sim::BoardSettings{}};
        // Codes 100 and 101 stand for a failed set-up, so fn should answer small numbers of its
        // own; only the low 8 bits of an exit code reach the parent.
        if (!card.install()) _exit(101);
        std::string why;
        if (host::media::attach_and_mount(host::media::kSdDevice, image, 'C', &why) != 0) _exit(100);
        int r = fn();
        NU_Unmount_File_System("C");
        _exit(r);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// The exit code names the failing step: 1 open, 2 write, 3 close. Data goes in pieces of up to 1
// MiB, so 2.5 MiB take three writes, and empty data still creates an empty file. A failed ASSERT
// leaves only this helper; the calling test goes on.
void putFile(const std::string &image, const std::string &path, const std::vector<uint8_t> &bytes)
{
    int r = onDrive(image, [&] {
        INT fd = NU_Open(path.c_str(), PO_WRONLY | PO_CREAT | PO_TRUNC | PO_BINARY, PS_IREAD | PS_IWRITE);
        if (fd < 0) return 1;
        size_t done = 0;
        while (done < bytes.size()) {
            INT32 n = static_cast<INT32>(std::min<size_t>(bytes.size() - done, 1u << 20));
            if (NU_Write(fd, reinterpret_cast<const CHAR *>(bytes.data() + done), n) != n) return 2;
            done += static_cast<size_t>(n);
        }
        return NU_Close(fd) == NU_SUCCESS ? 0 : 3;
    });
    ASSERT_EQ(r, 0) << "writing " << path << " into " << image;
}

void makeDir(const std::string &image, const std::string &path)
{
    int r = onDrive(image, [&] { return NU_Make_Dir(path.c_str()) == NU_SUCCESS ? 0 : 1; });
    ASSERT_EQ(r, 0) << "making " << path << " in " << image;
}

// Creates empty files until one can't be opened, which is the wanted end provided that at least
// one was made. A root directory that takes all 65,536 files never fills up and answers 3.
void fillRootDirectory(const std::string &image)
{
    int r = onDrive(image, [] {
        for (int i = 0; i < 65536; i++) {
            char path[16];
            snprintf(path, sizeof path, "C:\\F%05d", i);
            INT fd = NU_Open(path, PO_WRONLY | PO_CREAT | PO_BINARY, PS_IREAD | PS_IWRITE);
            if (fd < 0) return i > 0 ? 0 : 1;
            if (NU_Close(fd) != NU_SUCCESS) return 2;
        }
        return 3;
    });
    ASSERT_EQ(r, 0) << "filling the root directory of " << image;
}

std::string fileText(const std::string &image, const std::string &path)
{
    std::string copy = scratch() + "/read.bin";
    // Removes the copy of an earlier call, which could otherwise be read in place of this file.
    unlink(copy.c_str());
    int r = onDrive(image, [&] {
        INT fd = NU_Open(path.c_str(), PO_RDONLY, PS_IREAD);
        if (fd < 0) return 1;
        // The child's memory is lost on exit, so the contents travel through a file on the host.
        // The stream is closed when the lambda returns, which has to come before _exit(), as that
        // flushes nothing.
        std::ofstream out(copy, std::ios::binary);
        char buffer[65536];
        INT32 n;
        while ((n = NU_Read(fd, buffer, sizeof buffer)) > 0) out.write(buffer, n);
        NU_Close(fd);
        return n == 0 ? 0 : 2;
    });
    if (r != 0) return "<missing>";
    std::ifstream in(copy, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string mtools(const std::string &tool, const std::string &image, const std::string &args, int *status)
{
    // The image path is quoted here, but args goes to the shell as it is, so callers must quote
    // names with spaces or wildcards.
    return sh("LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 " + tool + " -i '" + image + "' " + args, status);
}

bool fsckClean(const std::string &image, std::string *report)
{
    int status = 0;
    // With -n the check only reads, so the image stays as the boot left it.
    std::string out = sh("fsck.fat -n '" + image + "'", &status);
    if (report) *report = out;
    return status == 0;
}

BootRun bootCard(const BootSetup &setup)
{
    void *memory = mmap(nullptr, kSharedSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    BootRun run;
    if (memory == MAP_FAILED) {
        ADD_FAILURE() << "no shared memory for the boot";
        return run;
    }
    auto *shared = static_cast<Shared *>(memory);
    // The mapping starts zeroed, which suits the counts and texts, but 0 could be taken for a real
    // outcome. The -1 marks a child that ended before it stored one.
    shared->outcome = -1;
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        childBoot(setup, shared);
        // Leaves without running the test framework's clean-up a second time in the child.
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // Doesn't return on failure: whatever the child stored before it ended is still copied, to
    // help find the cause.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the boot's process failed: " << status;
    run.outcome = static_cast<host::Outcome>(shared->outcome);
    run.entry = shared->entry;
    run.msr = shared->msr;
    run.time = shared->time;
    run.stepsDone = shared->stepsDone != 0;
    run.stepTimes.assign(shared->stepTimes, shared->stepTimes + shared->stepCount);
    run.sramChanged.assign(shared->sramChanged, shared->sramChanged + shared->sramChangedCount);
    run.ramMismatch.assign(shared->ramMismatch, shared->ramMismatch + std::min<size_t>(setup.ram.size(), 8));
    run.console.assign(shared->console, shared->consoleLength);
    run.trace = shared->trace;
    munmap(memory, kSharedSize);
    return run;
}

std::vector<uint8_t> plainImage(uint32_t load, size_t bodyBytes, const std::string &magic, uint32_t seed)
{
    imgbuild::Spec spec;
    spec.magic = magic;
    spec.load = load;
    return imgbuild::build(spec, imgbuild::pattern(bodyBytes, seed));
}

}  // namespace boot_test
