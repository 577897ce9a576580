// The NU_ services over a mounted image: users and drives, descriptors and their flags,
// names, search, mounts, and the points where the system's hooks are called.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <vector>

#include "fs_support.h"
#include "host/media.h"
#include "registry.h"

using namespace fstest;

namespace {

// What the hooks saw; a test sets the answers.
struct Hooks {
    // Returned as is by readInhibitDisk. Zero lets a write go on; any other value becomes the
    // answer of the NU_ call that asked, as NUF_IO_ERROR does in the tests below.
    INT inhibit = 0;
    // Returned by fs_disk_open_addition after each disk open; a value other than 0 comes back as
    // the answer of NU_Open_Disk.
    STATUS open_answer = 0;
    // Entries stand in call order. Tests clear the log just before the step they look at, because
    // they compare it whole, so a leftover or extra entry fails them.
    std::vector<std::string> log;
};
// Global because the C hooks below get no context argument; SetUp replaces it, so answers and log
// do not leak from one test to the next.
Hooks hooks;

// These tasks are not started. Their addresses alone serve as identities, which is enough for the
// user table to tell three users apart.
NU_TASK tasks[3];
// Null means that no task is running; calls then go to the default user, who needs no disk open.
NU_TASK *running = nullptr;
NU_TASK *current_task() { return running; }

}  // namespace

extern "C" {
VOID access_lamp(INT on) { hooks.log.push_back(on ? "lamp on" : "lamp off"); }
// Logs the question before answering, so a test can see both that it was asked and where it falls
// among the lamp calls.
INT readInhibitDisk(VOID) {
    hooks.log.push_back("inhibit?");
    return hooks.inhibit;
}
STATUS fs_disk_open_addition(INT drive, const CHAR *) {
    hooks.log.push_back("open " + std::to_string(drive));
    return hooks.open_answer;
}
// Reads the open count at the moment of the call, which lets a test tell whether the closing user
// was already taken off. The path is logged in the caller's own spelling.
VOID fs_disk_close_addition(INT drive, const CHAR *path) {
    hooks.log.push_back("close " + std::to_string(drive) + " " + path + " count " +
                        std::to_string(fs_disk_handle_open_count(fs_disk_handle_of_drive(drive))));
}
VOID fs_disk_abort_addition(INT drive, const CHAR *) { hooks.log.push_back("abort " + std::to_string(drive)); }
VOID usbLampOn(VOID) { hooks.log.push_back("usb on"); }
VOID usbLampOff(VOID) { hooks.log.push_back("usb off"); }
}

namespace {

class Api : public testing::Test {
protected:
    // The hooks and the running task are reset before the image is attached, so the mount runs
    // uninhibited and as the default user, and the log holds what the attach itself triggers.
    void SetUp() override {
        hooks = Hooks{};
        running = nullptr;
        fs::set_user_source(&current_task);
        img = our_image(16, 8 << 20, "api.img");
        // C: is drive 2 in the numeric calls and in the log, since drives count from A: as 0. A
        // failed assertion here skips the test body.
        ASSERT_EQ(host::media::attach_and_mount("sda00", img, 'C'), 0);
    }
    // Also drops the descriptors, disk opens and mounts that a test leaves behind; several tests
    // end without closing what they opened.
    void TearDown() override { fs::reset_file_system(); }
    // Switches the caller of the NU_ calls that follow; a negative number goes back to no task,
    // and so to the default user. Valid indexes are 0 to 2.
    void as(int task) { running = task < 0 ? nullptr : &tasks[task]; }
    std::string img;
};

// Follows one task through its life: unregistered it shares the default user's rights, registered
// it must open the disk first, and released it is unknown again.
TEST_F(Api, DefaultUserNeedsNoDiskOpenButARegisteredUserDoes) {
    EXPECT_EQ(write_all("C:\\A.TXT", "a"), 0);
    as(0);
    EXPECT_EQ(NU_Check_File_User(), NUF_BAD_USER);
    EXPECT_EQ(read_all("C:\\A.TXT"), "a");  // a task that never registered: the default user
    ASSERT_EQ(NU_Become_File_User(), 0);
    EXPECT_EQ(NU_Check_File_User(), 0);
    // The same file could be read three lines earlier. Registering took away the default user's
    // access, and only NU_Open_Disk gives it back.
    EXPECT_EQ(NU_Open("C:\\A.TXT", PO_RDONLY, PS_IREAD), NUF_NOT_OPENED);
    ASSERT_EQ(NU_Open_Disk("C:"), 0);
    EXPECT_EQ(NU_Open_Disk("C:"), NUF_ALREADY_OPEN);
    EXPECT_EQ(read_all("A.TXT"), "a");  // the open made C:\ current
    EXPECT_EQ(NU_Close_Disk("C:"), 0);
    EXPECT_EQ(NU_Close_Disk("C:"), NUF_NOT_OPENED);
    EXPECT_EQ(NU_Open_Disk("Q:"), NUF_BADDRIVE);
    NU_Release_File_User();
    EXPECT_EQ(NU_Check_File_User(), NUF_BAD_USER);
}

// The disk keeps one state per user and one count over them. Three users open C:, two close it,
// and an abort takes the last one off.
TEST_F(Api, OpenCountAndUserStatesAcrossUsers) {
    for (int t = 0; t < 3; t++) {
        as(t);
        ASSERT_EQ(NU_Become_File_User(), 0);
        ASSERT_EQ(NU_Open_Disk("C:"), 0);
    }
    int h = fs_disk_handle_of_drive(2);
    ASSERT_GE(h, 0);
    EXPECT_STREQ(fs_disk_handle_name(h), "C:");
    EXPECT_EQ(fs_disk_handle_open_count(h), 3);
    // A set drops duplicates, so a size of 3 later proves that the three users got different ids.
    std::set<UINT16> ids;
    for (int s = 0; s < 3; s++) {
        EXPECT_EQ(fs_user_task(s), &tasks[s]);
        EXPECT_EQ(fs_disk_handle_user_state(h, s), FS_DISK_OPENED);
        ids.insert(fs_task_map_entry(s));
    }
    EXPECT_EQ(ids.size(), 3u);
    // Slots fill from 0 in the order of registration, so slot 3 is the first free one: no task,
    // and map entry 0.
    EXPECT_EQ(fs_user_task(3), nullptr);
    EXPECT_EQ(fs_task_map_entry(3), 0);
    hooks.log.clear();
    as(1);
    // The drive letter is taken in either case, and the hook gets the path as it was written here,
    // hence the lower-case entry in the expected log.
    EXPECT_EQ(NU_Close_Disk("c:"), 0);
    as(0);
    EXPECT_EQ(NU_Close_Disk("C:"), 0);
    // The close addition runs after the close was counted.
    EXPECT_EQ(hooks.log, (std::vector<std::string>{"close 2 c: count 2", "close 2 C: count 1"}));
    EXPECT_EQ(fs_disk_handle_user_state(h, 1), FS_DISK_CLOSED);
    EXPECT_EQ(NU_Unmount_File_System("C"), NUF_DRIVE_OPEN);  // task 2 still has it open
    // The caller is task 0, which has already closed the disk. The abort still reaches task 2's
    // open, and with the count at 0 the unmount refused just before goes through.
    EXPECT_EQ(NU_Disk_Abort("C:"), 0);
    EXPECT_EQ(fs_disk_handle_user_state(h, 2), FS_DISK_ABORTED);
    EXPECT_EQ(fs_disk_handle_open_count(h), 0);
    EXPECT_EQ(NU_Unmount_File_System("C"), 0);
    EXPECT_EQ(NU_Disk_Abort("C:"), 0);  // not mounted: nothing happens
    EXPECT_EQ(hooks.log.back(), "abort 2");
}

// An accepted open makes the root current. Here the addition refuses, so the directory set earlier
// must survive, although the open itself stays recorded.
TEST_F(Api, RefusedDiskOpenKeepsTheCurrentDirectory) {
    ASSERT_EQ(NU_Make_Dir("C:\\SUB"), 0);
    as(0);
    ASSERT_EQ(NU_Become_File_User(), 0);
    ASSERT_EQ(NU_Open_Disk("C:"), 0);
    ASSERT_EQ(NU_Set_Current_Dir("C:\\SUB"), 0);
    ASSERT_EQ(NU_Close_Disk("C:"), 0);
    hooks.open_answer = -51;
    EXPECT_EQ(NU_Open_Disk("C:"), -51);
    char cwd[256];
    ASSERT_EQ(NU_Current_Dir("C:", cwd), 0);  // the open was recorded before the addition refused
    // The directory comes back without its drive and with a closing backslash.
    EXPECT_STREQ(cwd, "\\SUB\\");
    EXPECT_EQ(NU_Open_Disk("C:"), NUF_ALREADY_OPEN);
}

// The order is descriptor, inhibit, drive-open check, then the transfer between lamp on and lamp
// off. Since the log is compared whole, a check that moves shows up at once.
TEST_F(Api, WriteChecksComeInOrderAndTheLampFramesTransfers) {
    INT fd = NU_Open("C:\\F.BIN", PO_RDWR | PO_CREAT, PS_IWRITE);
    ASSERT_GE(fd, 0);
    hooks.log.clear();
    EXPECT_EQ(NU_Write(99, "x", 1), NUF_BADFILE);
    EXPECT_TRUE(hooks.log.empty());  // a bad descriptor comes before the inhibit
    hooks.inhibit = NUF_IO_ERROR;
    EXPECT_EQ(NU_Write(fd, "x", 1), NUF_IO_ERROR);
    EXPECT_EQ(hooks.log, std::vector<std::string>{"inhibit?"});
    hooks.inhibit = 0;
    hooks.log.clear();
    EXPECT_EQ(NU_Write(fd, "xyz", 3), 3);
    EXPECT_EQ(hooks.log, (std::vector<std::string>{"inhibit?", "lamp on", "lamp off"}));
    hooks.log.clear();
    char buf[4];
    EXPECT_EQ(NU_Seek(fd, 0, PSEEK_SET), 0);
    // Four bytes are asked for and three are there: a short read answers the count it got. The log
    // below also shows that a read skips the inhibit.
    EXPECT_EQ(NU_Read(fd, buf, 4), 3);
    EXPECT_EQ(hooks.log, (std::vector<std::string>{"lamp on", "lamp off"}));
    EXPECT_EQ(NU_Close(fd), 0);
    // The inhibit answers before the drive-open check of a registered user.
    fd = NU_Open("C:\\F.BIN", PO_RDWR, 0);
    // The descriptor was opened by the default user. Once task 0 is registered, the same
    // descriptor is refused, because the check goes by who calls now and not by who opened the
    // file.
    as(0);
    ASSERT_EQ(NU_Become_File_User(), 0);
    hooks.inhibit = NUF_IO_ERROR;
    EXPECT_EQ(NU_Write(fd, "x", 1), NUF_IO_ERROR);
    hooks.inhibit = 0;
    EXPECT_EQ(NU_Write(fd, "x", 1), NUF_NOT_OPENED);
    EXPECT_EQ(NU_Read(fd, buf, 1), NUF_NOT_OPENED);
    EXPECT_EQ(NU_Truncate(fd, 0), NUF_NOT_OPENED);
    // Back to the default user, who can read without a disk open. Finding "xyz" intact shows that
    // the refused writes and the refused truncate changed nothing.
    as(-1);
    EXPECT_EQ(read_all("C:\\F.BIN"), "xyz");
}

// Every call that writes the disk asks the write inhibit before anything else and answers
// its code; calls that only read never ask.
TEST_F(Api, EveryCallThatWritesAsksTheInhibitFirst) {
    ASSERT_EQ(write_all("C:\\F.TXT", "data"), 0);
    ASSERT_EQ(NU_Make_Dir("C:\\EMPTY"), 0);
    INT fd = NU_Open("C:\\F.TXT", PO_RDWR, 0);
    ASSERT_GE(fd, 0);
    DSTAT found;
    // Taken while the inhibit is still off, because NU_Utime names its file by a search record and
    // not by a path.
    ASSERT_EQ(NU_Get_First(&found, "C:\\F.TXT"), 0);
    // The whole image, byte by byte. Comparing it again at the end catches a stray write to the
    // FAT, a directory or a time stamp, which reading the files back could miss.
    const std::string before = file_bytes(img);
    // Calls paired with a name for the failure message. A new NU_ call that changes the disk
    // belongs in this table; the set-up above gives each entry a target that would work if the
    // inhibit were off.
    const std::pair<const char *, std::function<int()>> writing[] = {
        {"OpenTruncating", [] { return NU_Open("C:\\F.TXT", PO_WRONLY | PO_TRUNC, 0); }},
        {"OpenCreating", [] { return NU_Open("C:\\NEW.TXT", PO_WRONLY | PO_CREAT, PS_IWRITE); }},
        {"Write", [fd] { return NU_Write(fd, "x", 1); }},
        {"Truncate", [fd] { return NU_Truncate(fd, 1); }},
        {"Delete", [] { return NU_Delete("C:\\F.TXT"); }},
        {"DeletePattern", [] { return NU_Delete("C:\\*.TXT"); }},
        {"Rename", [] { return NU_Rename("C:\\F.TXT", "C:\\G.TXT"); }},
        {"MakeDir", [] { return NU_Make_Dir("C:\\NEW"); }},
        {"RemoveDir", [] { return NU_Remove_Dir("C:\\EMPTY"); }},
        {"SetAttributes", [] { return NU_Set_Attributes("C:\\F.TXT", ARDONLY); }},
        {"Utime", [&found] { return NU_Utime(&found, 1, 1, 1, 1, 1, 1); }},
    };
    hooks.inhibit = NUF_IO_ERROR;
    for (auto &[name, call] : writing) {
        hooks.log.clear();
        EXPECT_EQ(call(), NUF_IO_ERROR) << name;
        // Exactly one entry: the inhibit is asked once, and the lamp does not light for a refused
        // call.
        EXPECT_EQ(hooks.log, std::vector<std::string>{"inhibit?"}) << name;
    }
    hooks.log.clear();
    char buf[8];
    // The inhibit is still on, yet reading works. Getting 4 bytes also shows that the refused
    // write did not move the position and the refused truncate did not shorten the file.
    EXPECT_EQ(NU_Read(fd, buf, sizeof buf), 4);
    EXPECT_EQ(NU_Seek(fd, 0, PSEEK_SET), 0);
    EXPECT_EQ(read_all("C:\\F.TXT"), "data");
    UINT8 attr = 0;
    EXPECT_EQ(NU_Get_Attributes(&attr, "C:\\EMPTY"), 0);
    EXPECT_EQ(NU_Get_First(&found, "C:\\*.*"), 0);
    NU_Done(&found);
    EXPECT_EQ(std::count(hooks.log.begin(), hooks.log.end(), "inhibit?"), 0);
    NU_Close(fd);
    EXPECT_TRUE(file_is(img, before));
}

// One row of the table below: what is opened, how, and the answer expected.
struct OpenCase {
    const char *name;
    const char *path;
    UINT16 flags;
    UINT16 mode;
    INT expect;  // >= 0: a descriptor
};

class OpenFlags : public Api, public testing::WithParamInterface<OpenCase> {};

TEST_P(OpenFlags, AnswerByFlagsAndWhatExists) {
    ASSERT_EQ(write_all("C:\\PLAIN.TXT", "plain"), 0);
    ASSERT_EQ(write_all("C:\\RO.TXT", "ro"), 0);
    ASSERT_EQ(NU_Set_Attributes("C:\\RO.TXT", ARDONLY), 0);
    ASSERT_EQ(NU_Make_Dir("C:\\DIR"), 0);
    // The fixed entries set up above are what the paths in the table refer to; a new case may need
    // its own entry there.
    const OpenCase &c = GetParam();
    INT fd = NU_Open(c.path, c.flags, c.mode);
    // Which descriptor number comes back is not part of the contract, so success is checked only
    // as not negative; errors must match exactly.
    if (c.expect >= 0) EXPECT_GE(fd, 0);
    else EXPECT_EQ(fd, c.expect);
}

// The last argument turns each case's name into part of the test's name, so names must be unique
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenFlags,
    testing::Values(OpenCase{"ReadExisting", "C:\\PLAIN.TXT", PO_RDONLY, PS_IREAD, 0},
                    OpenCase{"MissingWithoutCreate", "C:\\NONE.TXT", PO_RDONLY, PS_IREAD, NUF_NOFILE},
                    OpenCase{"CreateMissing", "C:\\NEW.TXT", PO_WRONLY | PO_CREAT, PS_IWRITE, 0},
                    OpenCase{"ExclusiveCreateOfExisting", "C:\\PLAIN.TXT", PO_WRONLY | PO_CREAT | PO_EXCL, 0, NUF_EXIST},
                    OpenCase{"WriteReadOnlyFile", "C:\\RO.TXT", PO_WRONLY, 0, NUF_ACCES},
                    OpenCase{"ReadReadOnlyFile", "C:\\RO.TXT", PO_RDONLY, PS_IREAD, 0},
                    OpenCase{"Directory", "C:\\DIR", PO_RDONLY, 0, NUF_ACCES},
                    OpenCase{"Root", "C:\\", PO_RDONLY, 0, NUF_ACCES},
                    OpenCase{"Wildcard", "C:\\*.TXT", PO_RDONLY, 0, NUF_INVNAME},
                    OpenCase{"BadAccessBits", "C:\\PLAIN.TXT", 3, 0, NUF_BADPARM},
                    OpenCase{"MissingFolder", "C:\\NODIR\\X.TXT", PO_WRONLY | PO_CREAT, 0, NUF_NOFILE},
                    OpenCase{"FileAsFolder", "C:\\PLAIN.TXT\\X", PO_RDONLY, 0, NUF_NOT_DIR},
                    OpenCase{"InvalidName", "C:\\a<b", PO_WRONLY | PO_CREAT, 0, NUF_INVNAME},
                    OpenCase{"UnmountedDrive", "D:\\X", PO_RDONLY, 0, NUF_BADDRIVE}),
    [](const testing::TestParamInfo<OpenCase> &i) { return std::string(i.param.name); });

TEST_F(Api, AFullFixedRootAnswersDiskFull) {
    // The files are empty and take no cluster, so what runs out is the root's 512 entries and not
    // the data space.
    for (int k = 0; k < 512; k++) ASSERT_EQ(write_all("C:\\F" + std::to_string(k), ""), 0) << k;
    EXPECT_EQ(NU_Open("C:\\ONE.MORE", PO_WRONLY | PO_CREAT, 0), NUF_NOSPC);
    EXPECT_EQ(NU_Make_Dir("C:\\DIR"), NUF_NOSPC);
    // Frees 111 entries: F1, F10 to F19 and F100 to F199.
    EXPECT_EQ(NU_Delete("C:\\F1*"), 0);
    EXPECT_EQ(NU_Make_Dir("C:\\DIR"), 0);
    // The directory's cluster went back when the root had no room for its entry.
    UINT8 spc;
    UINT16 bps;
    UINT32 free_clusters, total;
    ASSERT_EQ(NU_FreeSpace("C:", &spc, &bps, &free_clusters, &total), 0);
    // Only DIR holds a cluster. Had the refused NU_Make_Dir kept the one it took, the result would
    // be total - 2.
    EXPECT_EQ(free_clusters, total - 1);
}

TEST_F(Api, DescriptorsAccessSharingAppendTruncateSeek) {
    INT w = NU_Open("C:\\S.BIN", PO_WRONLY | PO_CREAT | PO_NOSHAREANY, PS_IWRITE);
    ASSERT_GE(w, 0);
    // The first descriptor shares with nobody, so even a plain read is refused until it is closed.
    EXPECT_EQ(NU_Open("C:\\S.BIN", PO_RDONLY, 0), NUF_SHARE);
    char buf[16];
    EXPECT_EQ(NU_Read(w, buf, 1), NUF_ACCES);
    EXPECT_EQ(NU_Write(w, "0123456789", 10), 10);
    EXPECT_EQ(NU_Close(w), 0);
    EXPECT_EQ(NU_Close(w), NUF_BADFILE);
    INT r = NU_Open("C:\\S.BIN", PO_RDONLY, 0);
    INT a = NU_Open("C:\\S.BIN", PO_WRONLY | PO_APPEND, 0);
    ASSERT_GE(r, 0);
    ASSERT_GE(a, 0);
    EXPECT_EQ(NU_Write(r, "x", 1), NUF_ACCES);
    EXPECT_EQ(NU_Seek(a, 0, PSEEK_SET), 0);
    EXPECT_EQ(NU_Write(a, "AB", 2), 2);  // append writes at the end wherever it stands
    // Ten digits plus the appended "AB" make 12 bytes. Stepping back 4 gives 8, and the read from
    // there returns the last four, "89AB", though 16 were asked for.
    EXPECT_EQ(NU_Seek(r, 0, PSEEK_END), 12);
    EXPECT_EQ(NU_Seek(r, -4, PSEEK_CUR), 8);
    EXPECT_EQ(NU_Read(r, buf, 16), 4);
    EXPECT_EQ(std::string(buf, 4), "89AB");
    EXPECT_EQ(NU_Read(r, buf, 16), 0);
    // A position past the end is refused, here 12 + 1 = 13, as are one before the start and an
    // unknown origin. A read at the end itself is no error and answers 0.
    EXPECT_EQ(NU_Seek(r, 1, PSEEK_END), NUF_BADPARM);
    EXPECT_EQ(NU_Seek(r, -1, PSEEK_SET), NUF_BADPARM);
    EXPECT_EQ(NU_Seek(r, 0, 7), NUF_BADPARM);
    // Both r and a still hold the file; the delete is refused while it is open.
    EXPECT_EQ(NU_Delete("C:\\S.BIN"), NUF_IN_USE);
    NU_Close(a);
    NU_Close(r);
    INT t = NU_Open("C:\\S.BIN", PO_WRONLY | PO_TRUNC, 0);
    ASSERT_GE(t, 0);
    EXPECT_EQ(NU_Seek(t, 0, PSEEK_END), 0);
    NU_Close(t);
    EXPECT_EQ(read_all("C:\\S.BIN"), "");
}

TEST_F(Api, PatternDeleteTakesOnlyPlainFiles) {
    ASSERT_EQ(NU_Make_Dir("C:\\DATA"), 0);
    ASSERT_EQ(NU_Make_Dir("C:\\DATA\\SUB.DIR"), 0);
    // Each file contains its own name, so reading one back also proves that it is the right file.
    for (const char *n : {"A.TXT", "B.LOG", "Long plain name.dat", "RO.TXT", "HID.TXT", "SYS.TXT"})
        ASSERT_EQ(write_all(std::string("C:\\DATA\\") + n, n), 0);
    ASSERT_EQ(NU_Set_Attributes("C:\\DATA\\RO.TXT", ARDONLY), 0);
    ASSERT_EQ(NU_Set_Attributes("C:\\DATA\\HID.TXT", AHIDDEN), 0);
    ASSERT_EQ(NU_Set_Attributes("C:\\DATA\\SYS.TXT", ASYSTEM), 0);
    // Success although RO.TXT, HID.TXT and SYS.TXT match too: protected entries are skipped, and
    // one deleted file is enough for the answer 0.
    EXPECT_EQ(NU_Delete("C:\\DATA\\*.TXT"), 0);
    // read_all gives a failure back as text, so a missing file can be compared the same way as
    // contents.
    EXPECT_EQ(read_all("C:\\DATA\\A.TXT"), "<err -3024>");
    EXPECT_EQ(read_all("C:\\DATA\\B.LOG"), "B.LOG");
    EXPECT_EQ(NU_Delete("C:\\DATA\\*.*"), 0);
    std::set<std::string> left;
    DSTAT ds;
    ASSERT_EQ(NU_Get_First(&ds, "C:\\DATA\\*.*"), 0);
    // NU_Get_First has already filled the record with the first match, so it is used before
    // NU_Get_Next is asked for another.
    do left.insert(ds.lfname);
    while (NU_Get_Next(&ds) == 0);
    NU_Done(&ds);
    EXPECT_EQ(left, (std::set<std::string>{".", "..", "SUB.DIR", "RO.TXT", "HID.TXT", "SYS.TXT"}));
    EXPECT_EQ(NU_Delete("C:\\DATA\\*.*"), NUF_ACCES);  // only protected entries match
    // SUB.DIR holds nothing but "." and "..". These do not count as protected matches, so the
    // answer is NUF_NOFILE and not the NUF_ACCES of the line before.
    EXPECT_EQ(NU_Delete("C:\\DATA\\SUB.DIR\\*.*"), NUF_NOFILE);
    EXPECT_EQ(NU_Delete("C:\\DATA\\RO.TXT"), NUF_ACCES);
    EXPECT_EQ(NU_Delete("C:\\DATA\\SUB.DIR"), NUF_ACCES);
}

TEST_F(Api, DirectoriesAndCurrentDirectories) {
    ASSERT_EQ(NU_Make_Dir("C:\\TOP"), 0);
    EXPECT_EQ(NU_Make_Dir("C:\\TOP"), NUF_EXIST);
    ASSERT_EQ(NU_Make_Dir("C:\\TOP\\Inner Folder"), 0);
    ASSERT_EQ(NU_Set_Current_Dir("C:\\TOP\\Inner Folder"), 0);
    EXPECT_EQ(write_all("rel.txt", "r"), 0);
    // Goes up and down again through ".." and ".", and finds rel.txt under another case.
    EXPECT_EQ(read_all("..\\Inner Folder\\.\\REL.TXT"), "r");
    EXPECT_EQ(NU_Set_Current_Dir("C:\\NOPE"), NUF_NOFILE);
    EXPECT_EQ(NU_Open(("C:\\" + std::string(300, 'a')).c_str(), PO_WRONLY | PO_CREAT, 0), NUF_LONGPATH);
    EXPECT_EQ(NU_Remove_Dir("C:\\TOP"), NUF_IN_USE);  // below the current directory
    // Leaves the folder first; otherwise the next call would stop at the current-directory check
    // and not reach the one for an empty directory.
    ASSERT_EQ(NU_Set_Current_Dir("\\"), 0);
    EXPECT_EQ(NU_Remove_Dir("C:\\TOP"), NUF_NOEMPTY);
    EXPECT_EQ(NU_Remove_Dir("C:\\TOP\\Inner Folder\\rel.txt"), NUF_NOT_DIR);
    EXPECT_EQ(NU_Delete("C:\\TOP\\Inner Folder\\rel.txt"), 0);
    EXPECT_EQ(NU_Remove_Dir("C:\\TOP\\Inner Folder"), 0);
    EXPECT_EQ(NU_Remove_Dir("C:\\TOP"), 0);
    UINT8 attr = 0;
    // The root can be asked for like a directory and answers the directory attribute alone.
    EXPECT_EQ(NU_Get_Attributes(&attr, "C:\\"), 0);
    EXPECT_EQ(attr, ADIRENT);
    EXPECT_EQ(NU_Get_Attributes(&attr, "C:\\TOP"), NUF_NOFILE);
}

TEST_F(Api, TrailingDotsAndBlanksNameTheStoredFile) {
    ASSERT_EQ(write_all("C:\\A.BIN", "old"), 0);
    ASSERT_EQ(NU_Make_Dir("C:\\DIR"), 0);
    // Opened, created or truncated through a spelling with trailing dots or blanks: the one
    // entry there is, never a second one (A~1.BIN) beside it.
    ASSERT_EQ(write_all("C:\\A.BIN. ", "new"), 0);
    // "new" took the place of "old", so the spelling with a dot and a blank at its end truncated
    // the stored file.
    EXPECT_EQ(read_all("C:\\A.BIN"), "new");
    EXPECT_EQ(write_all("C:\\DIR.\\IN.TXT", "in"), 0);
    EXPECT_EQ(read_all("C:\\DIR\\IN.TXT"), "in");
    EXPECT_EQ(NU_Make_Dir("C:\\DIR.."), NUF_EXIST);
    std::vector<std::string> names;
    DSTAT ds;
    // The root lists no "." or "..", so an exact list of two names proves that no second entry was
    // made.
    for (STATUS s = NU_Get_First(&ds, "C:\\*.*"); s == NU_SUCCESS; s = NU_Get_Next(&ds)) names.push_back(ds.lfname);
    NU_Done(&ds);
    EXPECT_EQ(names, (std::vector<std::string>{"A.BIN", "DIR"}));
    // Without their trailing dots and blanks these names have nothing left, or are no longer the
    // plain ".." they resemble. They are refused even with PO_CREAT, also in the middle of a path.
    for (const char *bad : {"C:\\...", "C:\\ .", "C:\\DIR\\.. .\\X"})
        EXPECT_EQ(NU_Open(bad, PO_RDWR | PO_CREAT, 0), NUF_INVNAME) << bad;
    EXPECT_EQ(NU_Delete("C:\\A.BIN."), 0);
    EXPECT_EQ(NU_Get_First(&ds, "C:\\A.BIN"), NUF_NOFILE);
}

TEST_F(Api, RenameMovesFilesAndDirectories) {
    ASSERT_EQ(NU_Make_Dir("C:\\D1"), 0);
    ASSERT_EQ(NU_Make_Dir("C:\\D2"), 0);
    ASSERT_EQ(write_all("C:\\D1\\IN.TXT", "in"), 0);
    ASSERT_EQ(write_all("C:\\OTHER.TXT", "other"), 0);
    // A rename does not replace an existing target; both files stay.
    EXPECT_EQ(NU_Rename("C:\\OTHER.TXT", "C:\\D1\\IN.TXT"), NUF_EXIST);
    // A directory moved below itself would be cut off from the tree.
    EXPECT_EQ(NU_Rename("C:\\D1", "C:\\D1\\X"), NUF_BADPARM);
    EXPECT_EQ(NU_Rename("C:\\D1", "C:\\D2\\Moved Folder"), 0);
    EXPECT_EQ(read_all("C:\\D2\\Moved Folder\\IN.TXT"), "in");
    ASSERT_EQ(NU_Set_Current_Dir("C:\\D2\\Moved Folder"), 0);
    EXPECT_EQ(read_all("..\\..\\OTHER.TXT"), "other");  // ".." follows the move
    EXPECT_EQ(NU_Rename("IN.TXT", "in.txt"), 0);        // a change of case only
    DSTAT ds;
    // Search patterns also work relative to the current directory; the record shows the stored
    // name, so the new case is visible here.
    ASSERT_EQ(NU_Get_First(&ds, "in.*"), 0);
    EXPECT_STREQ(ds.lfname, "in.txt");
    NU_Done(&ds);
    EXPECT_EQ(NU_Rename("C:\\OTHER.TXT", "D:\\X"), NUF_BADPARM);
    EXPECT_EQ(NU_Rename("C:\\NONE", "C:\\X"), NUF_NOFILE);
}

TEST_F(Api, SearchRecordsAndUtime) {
    ASSERT_EQ(NU_Make_Dir("C:\\FPGA"), 0);
    ASSERT_EQ(write_all("C:\\FPGA\\DOLV_R12.ied", "x"), 0);
    ASSERT_EQ(write_all("C:\\FPGA\\PRG_DOLV.iea", "y"), 0);
    ASSERT_EQ(NU_Set_Current_Dir("C:\\FPGA\\"), 0);
    DSTAT ds;
    ASSERT_EQ(NU_Get_First(&ds, "DOLV_R*.ied"), 0);
    EXPECT_STREQ(ds.lfname, "DOLV_R12.ied");
    // The short name comes in two parts, upper case and without the dot, while lfname keeps the
    // case as written.
    EXPECT_STREQ(ds.sfname, "DOLV_R12");
    EXPECT_STREQ(ds.fext, "IED");
    EXPECT_EQ(ds.fsize, 1u);
    // The FAT date packs years since 1980, month and day: 33 << 9 is 16896, plus 32 for January,
    // plus 1 for the day, gives 16929 for 2013-01-01.
    EXPECT_EQ(ds.fupdate, ((2013 - 1980) << 9) | (1 << 5) | 1);
    EXPECT_EQ(NU_Get_Next(&ds), NUF_NOFILE);
    EXPECT_EQ(NU_Get_First(&ds, "RFR_DOLV.iea"), NUF_NOFILE);  // the record is simply reused
    ASSERT_EQ(NU_Get_First(&ds, "PRG_DOLV.iea"), 0);
    // 0xFFFF leaves a field as it is. Update date, update time and creation date are set; the
    // checks below find the access date and creation time unchanged.
    EXPECT_EQ(NU_Utime(&ds, 0xFFFF, 0xFFFF, 0x5000, 0x1234, 0x4000, 0xFFFF), 0);
    // A second record, because ds still holds the values from before the call, against which the
    // untouched fields are compared.
    DSTAT again;
    ASSERT_EQ(NU_Get_First(&again, "PRG_DOLV.iea"), 0);
    EXPECT_EQ(again.fupdate, 0x5000);
    EXPECT_EQ(again.fuptime, 0x1234);
    EXPECT_EQ(again.fcrdate, 0x4000);
    EXPECT_EQ(again.fcrtime, ds.fcrtime);
    EXPECT_EQ(again.faccdate, ds.faccdate);
    NU_Done(&again);
    // Each round replaces the attribute of the round before, so read-only, hidden and system are
    // each shown to refuse on their own.
    for (UINT8 a : {UINT8(ARDONLY), UINT8(AHIDDEN), UINT8(ASYSTEM)}) {
        ASSERT_EQ(NU_Set_Attributes("C:\\FPGA\\PRG_DOLV.iea", a), 0);
        ASSERT_EQ(NU_Get_First(&ds, "PRG_DOLV.iea"), 0);
        EXPECT_EQ(NU_Utime(&ds, 0xFFFF, 0xFFFF, 1, 1, 1, 1), NUF_ACCES);
    }
    NU_Done(&ds);
    EXPECT_EQ(NU_Get_Next(&ds), NUF_NOFILE);  // done
}

TEST_F(Api, MountTableAndLists) {
    std::string usb = our_image(16, 8 << 20, "usb.img");
    // The file system's name is judged first: the device is already mounted, yet the answer is
    // NUF_NO_FS and not NUF_MOUNT_IN_USE.
    EXPECT_EQ(NU_Mount_File_System("REL", "A", "sda00", nullptr), NUF_NO_FS);
    EXPECT_EQ(NU_Mount_File_System("FAT", "C", "sda00", nullptr), NUF_MOUNT_IN_USE);
    // Drive D is free; it is the device that is taken, since one device cannot be mounted twice.
    EXPECT_EQ(NU_Mount_File_System("FAT", "D", "sda00", nullptr), NUF_MOUNT_IN_USE);
    ASSERT_EQ(host::media::attach("UMA00", usb), 0);
    // The log also covers SetUp, so this shows that attaching sda00 lit no USB lamp.
    EXPECT_EQ(hooks.log, std::vector<std::string>{"usb on"});
    ASSERT_EQ(NU_Mount_File_System("FAT", "A", "UMA00", nullptr), 0);
    MNT_LIST_S *mounts = nullptr;
    ASSERT_EQ(NU_List_Mount(&mounts), 0);
    std::vector<std::string> seen;
    for (MNT_LIST_S *m = mounts; m; m = m->next) seen.push_back(std::string(m->mnt_name) + "=" + m->dev_name);
    // A comes first though C was mounted earlier: the order is not that of mounting.
    EXPECT_EQ(seen, (std::vector<std::string>{"A=UMA00", "C=sda00"}));
    // Takes the address of the list's head, frees the chain and sets the head to null, so the
    // caller is not left with a stale pointer.
    NU_Free_List(reinterpret_cast<VOID **>(&mounts));
    EXPECT_EQ(mounts, nullptr);
    DEV_LIST_S *devs = nullptr;
    ASSERT_EQ(NU_List_Device(&devs), 0);
    ASSERT_NE(devs, nullptr);
    EXPECT_STREQ(devs->dev_name, "sda00");
    ASSERT_NE(devs->next, nullptr);
    EXPECT_STREQ(devs->next->dev_name, "UMA00");
    NU_Free_List(reinterpret_cast<VOID **>(&devs));
    // Ten disk records fill the table.
    for (int k = 0; k < 8; k++) {
        // A char added to a string gives X0 to X7. They go on drives E to L, and with A and C
        // already mounted that makes ten.
        std::string dev = 'X' + std::to_string(k);
        ASSERT_EQ(host::media::attach(dev, usb), 0);
        ASSERT_EQ(NU_Mount_File_System("FAT", std::string(1, char('E' + k)).c_str(), dev.c_str(), nullptr), 0);
    }
    ASSERT_EQ(host::media::attach("X9", usb), 0);
    EXPECT_EQ(NU_Mount_File_System("FAT", "Z", "X9", nullptr), NUF_MOUNT_FULL);
    // Frees a record, so the next mount gets as far as looking for its device and no longer ends
    // at the full table.
    EXPECT_EQ(NU_Unmount_File_System("A"), 0);
    EXPECT_EQ(NU_Mount_File_System("FAT", "Z", "NOSUCH", nullptr), NUF_NO_DEVICE);
    EXPECT_EQ(host::media::detach("UMA00"), 0);
    EXPECT_EQ(hooks.log.back(), "usb off");
}

TEST_F(Api, PulledStickIsAbortedAndRemovedByThePoll) {
    std::string usb = our_image(32, 40 << 20, "stick.img");
    host::media::insert_stick(usb);
    host::media::poll_media();
    EXPECT_EQ(hooks.log, std::vector<std::string>{"usb on"});
    ASSERT_EQ(write_all("A:\\ON.TXT", "stick"), 0);
    INT fd = NU_Open("A:\\ON.TXT", PO_RDONLY, 0);
    ASSERT_GE(fd, 0);
    host::media::pull_stick();
    char buf[8];
    // Until the poll runs, the descriptor is still valid and the failure is one of the device.
    // After the poll the same read answers NUF_BADFILE, because the abort has taken the descriptor
    // away.
    EXPECT_EQ(NU_Read(fd, buf, 8), NUF_IO_ERROR);
    hooks.log.clear();
    host::media::poll_media();
    // The abort comes before the lamp goes off, and drive 0 is A:, where the poll had mounted the
    // stick.
    EXPECT_EQ(hooks.log, (std::vector<std::string>{"abort 0", "usb off"}));
    EXPECT_EQ(NU_Read(fd, buf, 8), NUF_BADFILE);
    EXPECT_EQ(read_all("A:\\ON.TXT"), "<err -3001>");
    host::media::insert_stick(usb);
    host::media::poll_media();
    // The poll mounts the stick again without help, and the file written before the pull is still
    // in its image.
    EXPECT_EQ(read_all("A:\\ON.TXT"), "stick");
}

}  // namespace
