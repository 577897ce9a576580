// What we write reads back with the real tools: fsck.fat -n finds nothing to repair and
// mdir/mtype/mattrib see our names, sizes, contents, attributes and time stamps.
#include <gtest/gtest.h>

#include "fs_support.h"
#include "registry.h"

using namespace fstest;

// Every stamp of this program: 2021-06-15 13:45:30.
extern "C" FS_DATESTAMP *pc_getsysdate(FS_DATESTAMP *stamp) {
    stamp->cmsec = 0;
    // FAT packs the date as years since 1980, month and day in 7, 4 and 5 bits: 41, 6 and 15 give
    // 0x52CF.
    stamp->date = UINT16(((2021 - 1980) << 9) | (6 << 5) | 15);
    // Hours, minutes and seconds take 5, 6 and 5 bits. Seconds count in steps of two, so 30 is
    // stored as 15 and the word is 0x6DAF.
    stamp->time = UINT16((13 << 11) | (45 << 5) | (30 / 2));
    return stamp;
}

namespace {

// One volume to test on. The name serves as both image file name and test name suffix, so it may
// hold only letters, digits and underscores.
struct Image {
    const char *name;
    bool ours;
    int bits;
    uint32_t kib;
};

class ToolsWrite : public testing::TestWithParam<Image> {
protected:
    std::string make() {
        const Image &i = GetParam();
        // our_image wants bytes and mkfs_image KiB, hence the shift by 10 on one side only.
        return i.ours ? our_image(i.bits, uint64_t(i.kib) << 10, std::string(i.name) + ".img")
                      : mkfs_image(i.bits, i.kib, std::string(i.name) + ".img");
    }
};

TEST_P(ToolsWrite, ToolsSeeWhatWeWrote) {
    std::string img = make();
    const std::string big = pattern(150000, 7);
    {
        // The drive lives in this block only, so it is closed before fsck.fat and mtools open the
        // image.
        Drive d(img);
        ASSERT_EQ(d.status, 0);
        ASSERT_EQ(NU_Make_Dir("C:\\Logs"), 0);
        ASSERT_EQ(NU_Make_Dir("C:\\Logs\\Deeper Dir With Long Name"), 0);
        ASSERT_EQ(NU_Make_Dir("C:\\Gone"), 0);
        ASSERT_EQ(write_all("C:\\SHORT.TXT", "short\n"), 0);
        ASSERT_EQ(write_all("C:\\lower.txt", "lower\n"), 0);
        ASSERT_EQ(write_all("C:\\A Long Name That Needs Several Entries.bin", big), 0);
        ASSERT_EQ(write_all("C:\\Logs\\Deeper Dir With Long Name\\x.dat", "deep"), 0);
        // Enough entries to make a directory grow past its first cluster.
        for (int k = 0; k < 60; k++)
            ASSERT_EQ(write_all("C:\\Logs\\entry number " + std::to_string(k) + ".log", std::to_string(k)), 0);
        // Removes the even numbers, leaving deleted entries between live ones throughout the grown
        // directory.
        for (int k = 0; k < 60; k += 2)
            ASSERT_EQ(NU_Delete(("C:\\Logs\\entry number " + std::to_string(k) + ".log").c_str()), 0);
        INT fd = NU_Open("C:\\lower.txt", PO_WRONLY | PO_APPEND, 0);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(NU_Write(fd, "more", 4), 4);
        EXPECT_EQ(NU_Close(fd), 0);
        // Rewrites the 150000-byte file with 1000 bytes. The clusters beyond the new end have to
        // be freed, or fsck.fat would find a chain longer than the file size.
        ASSERT_EQ(write_all("C:\\A Long Name That Needs Several Entries.bin", big.substr(0, 1000)), 0);
        ASSERT_EQ(NU_Rename("C:\\SHORT.TXT", "C:\\Renamed Long Name.txt"), 0);
        // A move between directories, not just a new name: number 1 must turn up in the root and
        // be missing from Logs.
        ASSERT_EQ(NU_Rename("C:\\Logs\\entry number 1.log", "C:\\moved.log"), 0);
        ASSERT_EQ(NU_Remove_Dir("C:\\Gone"), 0);
        ASSERT_EQ(NU_Set_Attributes("C:\\moved.log", ARDONLY | AHIDDEN | ARCHIVE), 0);
    }
    std::string report;
    EXPECT_TRUE(fsck_clean(img, &report)) << report;

    std::string root = mtools("mdir", img, "-a ::/");
    EXPECT_NE(root.find("Renamed Long Name.txt"), std::string::npos) << root;
    // Six bytes written and four appended make 10. The lower-case short name shows that mdir
    // understood our case flags.
    EXPECT_NE(root.find("lower    txt        10"), std::string::npos) << root;
    // Logs is mixed case and so has a long name; its short name beside it is in capitals.
    EXPECT_NE(root.find("LOGS         <DIR>"), std::string::npos) << root;
    EXPECT_NE(root.find("A Long Name That Needs Several Entries.bin"), std::string::npos) << root;
    EXPECT_NE(root.find("2021-06-15  13:45"), std::string::npos) << root;
    EXPECT_EQ(root.find("Gone"), std::string::npos) << root;
    EXPECT_EQ(mtools("mtype", img, "'::/Renamed Long Name.txt'"), "short\n");
    EXPECT_EQ(mtools("mtype", img, "::/lower.txt"), "lower\nmore");
    EXPECT_EQ(mtools("mtype", img, "'::/Logs/Deeper Dir With Long Name/x.dat'"), "deep");
    EXPECT_EQ(mtools("mtype", img, "'::/A Long Name That Needs Several Entries.bin'"), big.substr(0, 1000));
    std::string logs = mtools("mdir", img, "-b ::/Logs");
    for (int k = 0; k < 60; k++) {
        // The odd numbers are left, except 1, which was moved to the root.
        bool expect = k % 2 == 1 && k != 1;
        std::string name = "entry number " + std::to_string(k) + ".log";
        EXPECT_EQ(logs.find("/" + name + "\n") != std::string::npos, expect) << name << "\n" << logs;
    }
    EXPECT_NE(mtools("mattrib", img, "::/moved.log").find("  A   HR     ::/moved.log"), std::string::npos);
}

TEST_P(ToolsWrite, FullDiskAnswersShortWriteThenDiskFull) {
    std::string img = make();
    std::string report;
    {
        Drive d(img);
        ASSERT_EQ(d.status, 0);
        UINT8 spc = 0;
        UINT16 bps = 0;
        UINT32 free_clusters = 0, total = 0;
        ASSERT_EQ(NU_FreeSpace("C:", &spc, &bps, &free_clusters, &total), 0);
        uint64_t room = uint64_t(free_clusters) * spc * bps;
        if (room > (64u << 20)) GTEST_SKIP() << "too large to fill";
        // 4096 bytes more than the free clusters hold, so the write must run out of space partway.
        std::string data = pattern(size_t(room) + 4096, 9);
        INT fd = NU_Open("C:\\fill.bin", PO_WRONLY | PO_CREAT, PS_IWRITE);
        ASSERT_GE(fd, 0);
        // A write that fills the disk reports the bytes it did store; only the next one, which can
        // store nothing, returns the error.
        EXPECT_EQ(NU_Write(fd, data.data(), INT32(data.size())), INT32(room));
        EXPECT_EQ(NU_Write(fd, "x", 1), NUF_NOSPC);
        EXPECT_EQ(NU_Close(fd), 0);
        EXPECT_EQ(read_all("C:\\fill.bin"), data.substr(0, size_t(room)));
        ASSERT_EQ(NU_FreeSpace("C:", &spc, &bps, &free_clusters, &total), 0);
        EXPECT_EQ(free_clusters, 0u);
    }
    EXPECT_TRUE(fsck_clean(img, &report)) << report;
}

TEST(FsInfo, AWrongHintIsNeitherBelievedNorLeftBehind) {
    std::string img = mkfs_image(32, 40000, "fsinfo.img");
    {
        // Free count 5, next free the root directory's own cluster.
        std::string bytes = file_bytes(img);
        // The FSInfo sector is sector 1. Its free count is at offset 488 and its next free cluster
        // at 492, both little-endian 32-bit values.
        auto *fi = reinterpret_cast<uint8_t *>(&bytes[512]);
        fi[488] = 5, fi[489] = fi[490] = fi[491] = 0;
        fi[492] = 2, fi[493] = fi[494] = fi[495] = 0;
        put_file(img, bytes);
    }
    {
        Drive d(img);
        ASSERT_EQ(d.status, 0);
        UINT8 spc;
        UINT16 bps;
        UINT32 free_clusters = 0, total = 0;
        ASSERT_EQ(NU_FreeSpace("C:", &spc, &bps, &free_clusters, &total), 0);
        // Believing the hint would give 5 here.
        EXPECT_EQ(free_clusters, total - 1);  // only the root's cluster is in use
        ASSERT_EQ(write_all("C:\\AFTER.TXT", "after"), 0);
        ASSERT_EQ(NU_Make_Dir("C:\\Folder"), 0);
    }
    std::string report;
    // fsck.fat compares the stored free count with the FAT, so the false 5 must have been replaced
    // on the disk too.
    EXPECT_TRUE(fsck_clean(img, &report)) << report;
    EXPECT_EQ(mtools("mtype", img, "::/AFTER.TXT"), "after");
}

// The 12-bit entry of a FAT12 cluster at byte offset 511 of a FAT sector straddles two
// sectors. We never allocate such a cluster; a file that mcopy laid over them still reads
// and deletes, and free space counts what a write can still get.
TEST(Fat12, ClustersWithStraddlingEntries) {
    std::string img = mkfs_image(12, 4000, "straddle.img");  // 2 KiB clusters, 1988 of them
    // Reads the entry from the image file on each call, so it shows the FAT as it is at that
    // moment. An entry is 12 bits, so cluster c starts at byte c * 3 / 2: for 341 that is 511, and
    // its second byte is in the next sector. Odd clusters take the upper 12 bits of the two bytes,
    // even ones the lower.
    auto entry = [&](uint32_t c) {
        std::string fat = file_range(img, 512, 3072);
        size_t off = c + c / 2;
        unsigned v = uint8_t(fat[off]) | uint8_t(fat[off + 1]) << 8;
        return (c & 1) ? v >> 4 : v & 0xFFF;
    };
    // Their entries start at bytes 511, 1023, 2047 and 2559. The boundary at 1536 has none,
    // because 1024 entries fill three sectors exactly.
    const uint32_t straddling[] = {341, 682, 1365, 1706};
    const std::string theirs = pattern(1500000, 12), ours = pattern(1500000, 13);
    put_file(scratch() + "/src", theirs);
    mtools("mcopy", img, "-D o '" + scratch() + "/src' ::/THEIRS.BIN");
    // Makes sure that mcopy did use both clusters; otherwise the counts below would be off and the
    // test would prove nothing.
    ASSERT_NE(entry(341), 0u);
    ASSERT_NE(entry(682), 0u);
    {
        Drive d(img);
        ASSERT_EQ(d.status, 0);
        UINT8 spc;
        UINT16 bps;
        UINT32 free_clusters = 0, total = 0;
        // Rounded up to whole clusters: 1500000 bytes take 733.
        uint32_t theirs_clusters = (1500000 + 2047) / 2048;
        ASSERT_EQ(NU_FreeSpace("C:", &spc, &bps, &free_clusters, &total), 0);
        EXPECT_EQ(free_clusters, total - theirs_clusters - 2);  // 1365 and 1706 are free but not ours
        EXPECT_EQ(read_all("C:\\THEIRS.BIN"), theirs);
        ASSERT_EQ(NU_Delete("C:\\THEIRS.BIN"), 0);
        ASSERT_EQ(NU_FreeSpace("C:", &spc, &bps, &free_clusters, &total), 0);
        // The delete frees 733 clusters but the count rises by 731: 341 and 682 now join 1365 and
        // 1706 as clusters we don't hand out.
        EXPECT_EQ(free_clusters, total - 4);
        ASSERT_EQ(write_all("C:\\OURS.BIN", ours), 0);
    }
    // OURS.BIN is as long as the deleted file, so its chain had to step over the straddling
    // clusters; their entries stay zero.
    for (uint32_t c : straddling) EXPECT_EQ(entry(c), 0u) << c;
    std::string report;
    EXPECT_TRUE(fsck_clean(img, &report)) << report;
    EXPECT_EQ(mtools("mtype", img, "::/OURS.BIN"), ours);
}

INSTANTIATE_TEST_SUITE_P(Images, ToolsWrite,
                         testing::Values(Image{"MkfsFat12", false, 12, 4000}, Image{"MkfsFat16", false, 16, 20000},
                                         Image{"MkfsFat32", false, 32, 40000}, Image{"OursFat16", true, 16, 16384},
                                         Image{"OursFat32", true, 32, 40000}),
                         [](const testing::TestParamInfo<Image> &i) { return std::string(i.param.name); });

}  // namespace
