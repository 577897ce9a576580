/*
 * Boots a simulated card with a file-user task on it and runs a test body inside that task. onCard
 * stores the body in a static, installs card, console and media, registers an application that
 * creates the task, and drives the host until entry sets taskDone or the limit passes. Inside the
 * body, run splits a line into words, calls the handler and cuts its output from the console text,
 * while put, get and openCount prepare and inspect the drives. put and get use the file system
 * directly, so they need the file-user state that entry sets up first.
 */
#include "mfile_card.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <vector>

#include "card.h"
#include "host/console.h"
#include "host/kernel.h"
#include "host/media.h"
#include "nu_file.h"
#include "nucleus.h"
#include "runtime/serial.h"
#include "test_image.h"

namespace mfile_test {
namespace {

constexpr UNSIGNED kStack = 256 * 1024;
NU_TASK task;
std::function<void()> taskBody;
// Set when the body has returned. Nothing here sets it back, so it answers for one onCard run per
// process.
bool taskDone = false;
size_t seen = 0;

void entry(UNSIGNED, VOID *)
{
    NU_Sleep(1);  // the start-up has mounted the drives by then
    serial_init();  // the console port, as board set-up opens it for the monitor
    NU_Become_File_User();
    taskBody();
    taskDone = true;
    host::notify();
}

std::string scratch()
{
    // Made on the first call only. The process id in the name keeps test processes that run side
    // by side apart.
    static std::string dir = [] {
        std::string d = testing::TempDir() + "mfile_" + std::to_string(getpid());
        mkdir(d.c_str(), 0700);
        return d;
    }();
    return dir;
}

}  // namespace

std::string image(const std::string &name, uint64_t bytes, int fatBits)
{
    return harness::formatted_image(scratch() + "/" + name, bytes, fatBits);
}

bool onCard(const std::string &sd, const std::string &usb, std::function<void()> body, host::Nanoseconds limit)
{
    // The card's registers: the file hooks light the access lamp, the console gate is open.
    static sim::Card card{sim::BoardSettings{}};
    card.install();
    host::console::install();
    host::media::install(sd, usb);
    taskBody = std::move(body);
    host::set_test_application([](NU_MEMORY_POOL *pool, NU_MEMORY_POOL *) -> STATUS {
        VOID *stack = nullptr;
        STATUS s = NU_Allocate_Memory(pool, &stack, kStack, NU_NO_SUSPEND);
        if (s != NU_SUCCESS) return s;
        return NU_Create_Task(&task, "boot", entry, 0, nullptr, stack, kStack, 1, 0, NU_PREEMPT, NU_START);
    });
    host::power_on();
    host::run_until([] { return taskDone; }, host::now() + limit);
    return taskDone;
}

std::string run(Handler handler, const std::string &line)
{
    std::vector<std::string> words;
    size_t at = 0;
    while (at < line.size()) {
        size_t end = line.find(' ', at);
        if (end == std::string::npos) end = line.size();
        if (end > at) words.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    for (char &c : words.at(0)) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::vector<char *> argv;
    // These point into words, so words must not change from here on.
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // A reference, so the substr after the handler sees the text it added.
    const std::string &out = host::console::output();
    seen = out.size();
    handler(static_cast<int>(words.size()), argv.data());
    std::string text = out.substr(seen);
    seen = out.size();
    return text;
}

namespace {

// The drive of a card path, opened for the call.
struct DriveOpen {
    // The first two characters are taken as the drive, so the path must start with one, as in
    // "C:\A.TXT".
    explicit DriveOpen(const std::string &path) : drive(path.substr(0, 2)) { NU_Open_Disk(drive.c_str()); }
    ~DriveOpen() { NU_Close_Disk(drive.c_str()); }
    std::string drive;
};

}  // namespace

void put(const std::string &path, const std::string &bytes)
{
    DriveOpen open(path);
    INT fd = NU_Open(path.c_str(), PO_CREAT | PO_TRUNC | PO_RDWR, PS_IWRITE);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(NU_Write(fd, bytes.data(), static_cast<INT32>(bytes.size())), static_cast<INT32>(bytes.size())) << path;
    EXPECT_EQ(NU_Close(fd), NU_SUCCESS);
}

std::string get(const std::string &path)
{
    DriveOpen open(path);
    INT fd = NU_Open(path.c_str(), PO_RDONLY, PS_IREAD);
    if (fd < 0) return "<missing>";
    std::string text;
    char block[4096];
    INT32 n;
    while ((n = NU_Read(fd, block, sizeof block)) > 0) text.append(block, static_cast<size_t>(n));
    NU_Close(fd);
    return text;
}

int openCount(char drive)
{
    // Needs an upper-case letter: 'C' gives drive 2.
    int handle = fs_disk_handle_of_drive(drive - 'A');
    return handle < 0 ? 0 : fs_disk_handle_open_count(handle);
}

std::string pattern(size_t bytes, uint32_t seed)
{
    std::string s(bytes, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char &c : s) {
        x = x * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the lowest bits of such a generator repeat after a few
        // steps.
        c = static_cast<char>(x >> 16);
    }
    return s;
}

}  // namespace mfile_test
