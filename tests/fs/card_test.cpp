// The file system on a running card: C: mounted by the start-up, file users by task, and
// the media poll that finds a USB stick inserted or pulled while the card runs.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "card_task.h"
#include "fs_support.h"
#include "harness_kernel.h"
#include "host/media.h"

using namespace fstest;

namespace {

std::vector<std::pair<host::Nanoseconds, std::string>> seen;

}  // namespace

namespace {

// Armed with a hook's name, that hook's next call sleeps a tick: as the system's own hooks
// may (they switch interrupts and lamps), it lets another task run in the middle of a call.
const char *yield_in = nullptr;
bool in_hook = false;

void maybe_yield(const char *hook) {
    if (!yield_in || std::strcmp(yield_in, hook) != 0) return;
    yield_in = nullptr;
    in_hook = true;
    NU_Sleep(1);
}

}  // namespace

// Stand-ins for the system's hooks, by name: usbLampOn, usbLampOff, fs_disk_abort_addition
// record their calls; pc_getsysdate (the clock's start, 2013-01-01), access_lamp and
// readInhibitDisk (never inhibited) may yield as above.
extern "C" {
VOID usbLampOn(VOID) { seen.push_back({host::now(), "usb on"}); }
VOID usbLampOff(VOID) { seen.push_back({host::now(), "usb off"}); }
VOID fs_disk_abort_addition(INT drive, const CHAR *) { seen.push_back({host::now(), "abort " + std::to_string(drive)}); }
FS_DATESTAMP *pc_getsysdate(FS_DATESTAMP *stamp) {
    maybe_yield("pc_getsysdate");
    stamp->cmsec = 0;
    stamp->date = UINT16(((2013 - 1980) << 9) | (1 << 5) | 1);
    stamp->time = 0;
    return stamp;
}
VOID access_lamp(INT) { maybe_yield("access_lamp"); }
INT readInhibitDisk(VOID) {
    maybe_yield("readInhibitDisk");
    return 0;
}
}

namespace {

bool mounted(const char *device) {
    MNT_LIST_S *list = nullptr;
    if (NU_List_Mount(&list) != 0) return false;
    bool found = false;
    for (MNT_LIST_S *m = list; m; m = m->next) found = found || std::string(m->dev_name) == device;
    NU_Free_List(reinterpret_cast<VOID **>(&list));
    return found;
}

TEST(CardFiles, StartUpMountsTheSdCardAndUsersFollowTheirTasks) {
    std::string sd = our_image(16, 8 << 20, "card-sd.img");
    host::media::install(sd);
    std::vector<STATUS> answers;
    NU_TASK *first = nullptr, *second = nullptr;
    harness::power_on_with([&] {
        answers.push_back(mounted("sda00") ? 0 : -1);  // before the application starts
        harness::spawn("USER1", 10, [&] {
            answers.push_back(NU_Become_File_User());
            answers.push_back(NU_Open_Disk("C:"));
            answers.push_back(write_all("C:\\ONE.TXT", "one"));
            NU_Sleep(5);
            answers.push_back(NU_Close_Disk("C:"));
        }, NU_PREEMPT, 0, &first);
        harness::spawn("USER2", 11, [&] {
            NU_Sleep(1);
            answers.push_back(NU_Check_File_User());           // USER1's registration is not ours
            answers.push_back(read_all("C:\\ONE.TXT") == "one" ? 0 : -1);  // the default user
            answers.push_back(NU_Become_File_User());
            answers.push_back(NU_Open("C:\\ONE.TXT", PO_RDONLY, 0));      // C: not open for us
        }, NU_PREEMPT, 0, &second);
    });
    harness::run_ticks(20);
    EXPECT_EQ(answers, (std::vector<STATUS>{0, 0, 0, 0, NUF_BAD_USER, 0, 0, NUF_NOT_OPENED, 0}));
    EXPECT_EQ(fs_user_task(0), first);
    EXPECT_EQ(fs_user_task(1), second);
}

TEST(CardFiles, MediaPollFindsAStickWithinItsPeriod) {
    std::string sd = our_image(16, 8 << 20, "poll-sd.img");
    std::string usb = our_image(16, 8 << 20, "poll-usb.img");
    host::media::install(sd);
    host::media::insert_stick_at(3 * host::kSecond, usb);
    host::media::pull_stick_at(9 * host::kSecond);
    std::vector<bool> states;
    harness::power_on_with([&] {
        harness::spawn("WATCH", 10, [&] {
            NU_Sleep(50);  // look between the polls: at 1.5 s, 2.5 s, ...
            for (int s = 1; s <= 12; s++) {
                NU_Sleep(100);
                states.push_back(mounted("UMA00"));
            }
        });
    });
    harness::run_until([&] { return states.size() == 12; }, 14 * host::kSecond);
    // Polls at 2.5 s steps: the stick put in at 3 s is mounted at 5 s, pulled at 9 s gone at 10 s.
    EXPECT_EQ(states, (std::vector<bool>{false, false, false, false, true, true, true, true, true, false, false, false}));
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].second, "usb on");
    EXPECT_EQ(seen[0].first / host::kMillisecond, 5000u);
    EXPECT_EQ(seen[1].second, "abort 0");
    EXPECT_EQ(seen[2].second, "usb off");
    EXPECT_EQ(seen[2].first / host::kMillisecond, 10000u);
}

// Another task closes the file while a call waits in a hook and opens another file, which
// gets the same descriptor: the call finds its descriptor gone and leaves the other file be.
struct HookRace {
    const char *name;
    const char *hook;
    std::function<INT32(INT)> call;
};

void PrintTo(const HookRace &c, std::ostream *os) { *os << c.name; }

class CardHookRace : public testing::TestWithParam<HookRace> {};

TEST_P(CardHookRace, ACallWhoseFileIsClosedInAHookAnswersBadDescriptor) {
    const HookRace &c = GetParam();
    host::media::install(our_image(16, 8 << 20, "race-sd.img"));
    const std::string a = pattern(5000, 1), b = pattern(5000, 2);
    INT first = -1, second = -2;
    INT32 answer = 0;
    std::string a_after, b_after;
    bool done = false;
    harness::power_on_with([&] {
        harness::spawn("CLOSER", 5, [&] {
            while (!in_hook) NU_Sleep(1);
            NU_Close(first);
            second = NU_Open("C:\\B.BIN", PO_RDWR, 0);
        });
        harness::spawn("CALLER", 10, [&] {
            write_all("C:\\A.BIN", a);
            write_all("C:\\B.BIN", b);
            first = NU_Open("C:\\A.BIN", PO_RDWR, 0);
            yield_in = c.hook;
            answer = c.call(first);
            NU_Close(second);
            a_after = read_all("C:\\A.BIN");
            b_after = read_all("C:\\B.BIN");
            done = true;
        });
    });
    harness::run_until([&] { return done; }, 5 * host::kSecond);
    ASSERT_TRUE(done);
    EXPECT_EQ(second, first);  // the descriptor went to the other file
    EXPECT_EQ(answer, NUF_BADFILE);
    EXPECT_TRUE(a_after == a);
    EXPECT_TRUE(b_after == b);
}

char race_buffer[64];

INSTANTIATE_TEST_SUITE_P(
    Hooks, CardHookRace,
    testing::Values(HookRace{"TruncateAtTheTimeStamp", "pc_getsysdate", [](INT fd) { return NU_Truncate(fd, 10); }},
                    HookRace{"WriteAtTheTimeStamp", "pc_getsysdate", [](INT fd) { return NU_Write(fd, "xyz", 3); }},
                    HookRace{"WriteAtTheLamp", "access_lamp", [](INT fd) { return NU_Write(fd, "xyz", 3); }},
                    HookRace{"WriteAtTheInhibit", "readInhibitDisk", [](INT fd) { return NU_Write(fd, "xyz", 3); }},
                    HookRace{"ReadAtTheLamp", "access_lamp", [](INT fd) { return NU_Read(fd, race_buffer, 64); }}),
    [](const testing::TestParamInfo<HookRace> &i) { return std::string(i.param.name); });

}  // namespace
