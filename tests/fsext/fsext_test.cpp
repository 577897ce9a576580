// The system's additions to the file system on the simulated card: a power-keep request per
// open drive and its release rules, the write inhibit and refused open during a power
// failure with the system battery in alarm, the disk lamp, and the table dumps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/tarn.h"
#include "harness_kernel.h"
#include "host/media.h"
#include "nu_file.h"
#include "power_card.h"
#include "runtime/fs_power.h"

using namespace power_test;

namespace {

// Runs file-user tasks on a simulated card and checks how opening, closing, aborting and losing a
// drive move its bit in tarn::powerKeepRequest(). The tests order their tasks by sleeps: users
// close at staggered ticks and the main body samples the request between those closes. One test
// raises the mains and battery lines to see opens and writes refused while reads go on, and the
// last compares the console text of the dump calls. The two constants are bit positions in the
// request, counted from A as 0.
constexpr int DRIVE_A = 0;
constexpr int DRIVE_C = 2;

// One bit per drive: a request of 5 (binary 101) holds A and C, since 5 >> 2 is 1 and its low bit
// is set.
bool held(int drive) { return (tarn::powerKeepRequest() >> drive) & 1; }

// U0 closes at about tick 10 and U1 at about tick 30, so the samples at 5 and 15 fall on either
// side of the first close. The request drops at that close although U1 still has A open.
TEST(DiskAdditions, TwoUsersOnAReleasedByTheFirstClose)
{
    PowerCard card(true);
    std::vector<bool> seen;
    ASSERT_TRUE(card.run([&] {
        for (int user = 0; user < 2; user++) {
            // user is captured by value because the loop moves on before the task has finished
            // with it.
            spawnFileUser(user == 0 ? "U0" : "U1", [user] {
                EXPECT_EQ(NU_Open_Disk("A:"), NU_SUCCESS);
                NU_Sleep(10 + 20 * user);
                EXPECT_EQ(NU_Close_Disk("A:"), NU_SUCCESS);
            });
        }
        NU_Sleep(5);
        seen.push_back(held(DRIVE_A));
        NU_Sleep(10);  // U0 has closed, U1 still has the drive open
        seen.push_back(held(DRIVE_A));
        EXPECT_EQ(lumbraUnlockFlag[DRIVE_A], 0);
        NU_Sleep(30);
    }));
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
    EXPECT_EQ(tarn::powerKeepRequest(), 0u);
}

// In these cases C, unlike A, stays held after a close while two users remain, and is let go once
// one is left. Closing by the lower-case path drops the request at the first close, with two users
// still there.
TEST(DiskAdditions, CloseRuleOfDriveC)
{
    struct Case {
        const char *what;
        int users;
        const char *closePath;
        std::vector<bool> heldAfterEachClose;
    };
    // heldAfterEachClose has one entry per user, since the sampling loop runs once for each and
    // the vectors are compared whole.
    const Case cases[] = {
        {"three users", 3, "C:", {true, false, false}},  // open count 2, then 1
        {"one user", 1, "C:", {false}},
        {"lower case", 3, "c:", {false, false, false}},
        {"with a path", 3, "C:\\", {true, false, false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case runs in a child process, so no state of one card reaches the next. Only the
        // exit code and the text on stderr come back, which is why the result is folded into a
        // single ok.
        EXPECT_EXIT(
            {
                PowerCard card;
                std::vector<bool> seen;
                bool heldWhileOpen = false;
                bool ran = card.run([&] {
                    for (int user = 0; user < c.users; user++) {
                        std::string name = 'U' + std::to_string(user);
                        spawnFileUser(name.c_str(), [user, &c] {
                            EXPECT_EQ(NU_Open_Disk("C:"), NU_SUCCESS);
                            NU_Sleep(10 + 10 * user);
                            EXPECT_EQ(NU_Close_Disk(c.closePath), NU_SUCCESS);
                        });
                    }
                    // Puts the samples halfway between closes: users close near ticks 10, 20 and
                    // 30, and the loop below looks near 15, 25 and 35.
                    NU_Sleep(5);
                    heldWhileOpen = held(DRIVE_C);
                    for (int user = 0; user < c.users; user++) {
                        NU_Sleep(10);
                        seen.push_back(held(DRIVE_C));
                    }
                    NU_Sleep(5);
                });
                bool ok = ran && heldWhileOpen && seen == c.heldAfterEachClose;
                fprintf(stderr, "%s", ok ? "fine" : "wrong");
                exit(ok ? 0 : 1);
            },
            testing::ExitedWithCode(0), "fine");
    }
}

TEST(DiskAdditions, BeyondPAndAbortedDrives)
{
    PowerCard card(true);
    ASSERT_TRUE(card.run([&] {
        ASSERT_EQ(NU_Become_File_User(), NU_SUCCESS);
        ASSERT_EQ(NU_Open_Disk("A:"), NU_SUCCESS);
        EXPECT_TRUE(held(DRIVE_A));
        EXPECT_EQ(NU_Disk_Abort("A:"), NU_SUCCESS);  // an aborted drive holds nothing
        EXPECT_FALSE(held(DRIVE_A));
        EXPECT_EQ(lumbraUnlockFlag[DRIVE_A], 0);
        // The abort has already ended this user's open, so there is nothing left to close.
        EXPECT_EQ(NU_Close_Disk("A:"), NUF_NOT_OPENED);

        EXPECT_EQ(NU_Disk_Abort("D:"), NU_SUCCESS);  // not mounted: nothing happens

        ASSERT_EQ(NU_Unmount_File_System("A"), NU_SUCCESS);
        ASSERT_EQ(NU_Mount_File_System("FAT", "Q", "UMA00", nullptr), NU_SUCCESS);
        // Q has index 16, one past P. It opens and closes normally but never shows in the request.
        EXPECT_EQ(NU_Open_Disk("Q:"), NU_SUCCESS);
        EXPECT_EQ(tarn::powerKeepRequest(), 0u);
        EXPECT_EQ(NU_Close_Disk("Q:"), NU_SUCCESS);
        EXPECT_EQ(tarn::powerKeepRequest(), 0u);
        NU_Release_File_User();
    }));
}

TEST(DiskAdditions, PulledStickReleasesItsDrive)
{
    PowerCard card(true);
    // Both start as the opposite of what is expected, so a body that stopped early could not pass.
    bool heldBefore = false, heldAfter = true;
    ASSERT_TRUE(card.run([&] {
        ASSERT_EQ(NU_Become_File_User(), NU_SUCCESS);
        ASSERT_EQ(NU_Open_Disk("A:"), NU_SUCCESS);
        heldBefore = held(DRIVE_A);
        host::media::pull_stick_at(host::now() + host::kTick);
        // One whole poll period, in ticks, plus 10: long enough for a poll to fall after the pull,
        // which comes one tick from now.
        NU_Sleep(static_cast<UNSIGNED>(host::media::kMediaPollPeriod / host::kTick) + 10);
        heldAfter = held(DRIVE_A);
        NU_Release_File_User();
    }));
    EXPECT_TRUE(heldBefore);
    EXPECT_FALSE(heldAfter);  // the media poll aborted the drive
    EXPECT_EQ(lumbraUnlockFlag[DRIVE_A], 0);
}

// A lamp change: whether the disk lamp is lit after it.
struct LampEvent {
    host::Nanoseconds time;
    bool diskLit;
};

TEST(DiskAdditions, BatteryFlagRefusesOpensAndWritesButNotReads)
{
    PowerCard card(true);
    std::vector<LampEvent> lamp;
    card.card.lamps.on_change([&](uint8_t lit) {
        bool diskLit = (lit & tarn::LAMP_FDISK) != 0;
        // The callback gets the mask of all lamps. Changes of other lamps are dropped, so after
        // the first entry lit and dark alternate.
        if (lamp.empty() || lamp.back().diskLit != diskLit) lamp.push_back({host::now(), diskLit});
    });
    host::Nanoseconds writeStart = 0, writeEnd = 0, readStart = 0, readEnd = 0;
    INT32 written = 0, read = 0;
    ASSERT_TRUE(card.run([&] {
        ASSERT_EQ(NU_Become_File_User(), NU_SUCCESS);
        ASSERT_EQ(NU_Open_Disk("C:"), NU_SUCCESS);
        INT fd = NU_Open("C:\\DATA.BIN", PO_RDWR | PO_CREAT, PS_IREAD | PS_IWRITE);
        ASSERT_GE(fd, 0);
        // Written before the power failure, so that the later read has six known bytes to find.
        ASSERT_EQ(NU_Write(fd, "abcdef", 6), 6);

        // Both lines are raised, and the flag is checked only after five ticks have passed.
        card.lines().mains_fail = true;
        card.lines().system_battery_alarm = true;
        tarn::powerInitiate();
        NU_Sleep(5);
        ASSERT_EQ(tarn::powerStatusGet().batteryFlag, 1);
        EXPECT_EQ(readInhibitDisk(), NUF_IO_ERROR);

        writeStart = host::now();
        written = NU_Write(fd, "ghij", 4);
        writeEnd = host::now();
        // The read starts over from the beginning and asks for 16 bytes. Getting 6 and not 10
        // shows that the refused write added nothing to the file.
        ASSERT_EQ(NU_Seek(fd, 0, PSEEK_SET), 0);
        // Zero-filled, so the six bytes read are followed by a terminator when the buffer is
        // turned into a string.
        char buffer[16] = {};
        readStart = host::now();
        read = NU_Read(fd, buffer, sizeof buffer);
        readEnd = host::now();
        EXPECT_EQ(std::string(buffer), "abcdef");
        EXPECT_EQ(NU_Close(fd), NU_SUCCESS);

        // A second user: refused, no request, and not left counted as open.
        bool done = false;
        spawnFileUser("U1", [&] {
            EXPECT_EQ(NU_Open_Disk("A:"), FS_OPEN_INHIBITED);
            EXPECT_FALSE(held(DRIVE_A));
            EXPECT_EQ(fs_disk_handle_open_count(fs_disk_handle_of_drive(DRIVE_A)), 0);
            EXPECT_EQ(NU_Open_Disk("A:"), FS_OPEN_INHIBITED);
            // Only the mains line goes back; the battery alarm stays raised, and the flag still
            // has to clear within the 21 ticks.
            card.lines().mains_fail = false;
            NU_Sleep(21);
            EXPECT_EQ(tarn::powerStatusGet().batteryFlag, 0);
            EXPECT_EQ(NU_Open_Disk("A:"), NU_SUCCESS);
            EXPECT_TRUE(held(DRIVE_A));
            EXPECT_EQ(NU_Close_Disk("A:"), NU_SUCCESS);
            // The outer task waits for this before it goes on, which keeps the locals captured by
            // reference alive.
            done = true;
        });
        while (!done) NU_Sleep(1);
        EXPECT_EQ(NU_Close_Disk("C:"), NU_SUCCESS);
        NU_Release_File_User();
    }));
    EXPECT_EQ(written, NUF_IO_ERROR);
    EXPECT_EQ(read, 6);
    // The lamp stays dark through the refused write and is lit only during the read.
    bool litDuringWrite = false, litDuringRead = false;
    for (size_t i = 0; i < lamp.size(); i++) {
        // An entry lasts until the next one; the last has no end, so it gets the largest time
        // there is.
        host::Nanoseconds until = i + 1 < lamp.size() ? lamp[i + 1].time : ~host::Nanoseconds(0);
        if (!lamp[i].diskLit) continue;
        // Any overlap with the write counts here, while the read below needs a lit span lying
        // wholly inside it. Lit from 100 to 140 counts for a read from 90 to 150, but not for one
        // ending at 130.
        if (lamp[i].time < writeEnd && until > writeStart) litDuringWrite = true;
        if (lamp[i].time >= readStart && until <= readEnd) litDuringRead = true;
    }
    EXPECT_FALSE(litDuringWrite);
    EXPECT_TRUE(litDuringRead);
    // An empty record fails as well, so a lamp that never reported cannot pass as dark.
    EXPECT_FALSE(lamp.empty() || lamp.back().diskLit);
}

TEST(DiskDumps, TablesOfUsersAndDisks)
{
    PowerCard card;
    std::string devices, users, ids;
    ASSERT_TRUE(card.run([&] {
        ASSERT_EQ(NU_Become_File_User(), NU_SUCCESS);
        bool opened = false, done = false;
        spawnFileUser("OTHER", [&] {
            EXPECT_EQ(NU_Open_Disk("C:"), NU_SUCCESS);
            opened = true;
            NU_Sleep(100);  // asleep through the first two dumps
            NU_Close_Disk("C:");
            done = true;
        });
        while (!opened) NU_Sleep(1);
        // The console text only grows, so each dump is cut out from the length noted just before
        // it.
        size_t mark = card.console().size();
        dump_file_device_info();
        devices = card.console().substr(mark);
        mark = card.console().size();
        dump_file_user_info();
        users = card.console().substr(mark);
        mark = card.console().size();
        dump_file_user_info_id();
        ids = card.console().substr(mark);
        while (!done) NU_Sleep(1);
        NU_Release_File_User();
    }));
    // TEST is a file user that has not opened C, so it is listed as closed and the count is 1.
    EXPECT_EQ(devices,
              "---File Device Information-------------------------\r\n"
              "Disk Name C:\r\n"
              "TEST     Task TEST     Closed\r\n"
              "OTHER    Task OTHER    Opend\r\n"
              "Open Count 1\r\n"
              "---End-------------------------\r\n");
    // rfind with position 0 can match only at the start, which makes this a prefix check; it stops
    // before the address column.
    EXPECT_EQ(users.rfind("---File System Task Info------------------------\r\n"
                          "Name     Status                 Address Pri PE  Ts     Stack(     Size)\r\n"
                          "TEST     NU_READY             ",
                          0),
              0u)
        << users;
    EXPECT_NE(users.find("\r\nOTHER    NU_SLEEP_SUSPEND     "), std::string::npos) << users;
    // The Pri, PE and Ts columns of a task row: 10, Po and 0.
    EXPECT_NE(users.find("  10 Po   0 "), std::string::npos) << users;
    EXPECT_NE(users.find("Total 2 tasks are file user.\r\n"
                         "-------------------------------------------------\r\n\r\n"),
              std::string::npos)
        << users;
    // The two file users take the first two entries, and an unused one shows id 0.
    EXPECT_EQ(ids.rfind("---File System Resource Info------------------------\r\nTask id index=0 id=1\r\n"
                        "Task id index=1 id=2\r\nTask id index=2 id=0\r\n",
                        0),
              0u)
        << ids.substr(0, 200);
    // Index 511 comes right before the closing rule, so the table has 512 entries.
    EXPECT_NE(ids.find("Task id index=511 id=0\r\n-------------------------------------------------\r\n\r\n"),
              std::string::npos);
}

}  // namespace
