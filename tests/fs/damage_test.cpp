// Volumes made by mkfs.fat and mtools, then damaged in one chosen field: a directory entry
// that names no directory, FAT chains that loop, end early or run on. Every call that meets
// the damage answers the I/O error and the image stays as it was, byte for byte.
#include <gtest/gtest.h>

#include <functional>

#include "fs_support.h"

using namespace fstest;

namespace {

// 5000 bytes fill more than two clusters as long as a cluster has at most four sectors (2 * 2048 =
// 4096), so the chain has a second link to damage and a third cluster behind it.
const std::string kMain = pattern(5000, 1);

// One file system call under test; run gives back its status, and name only labels a failure.
struct Call {
    const char *name;
    std::function<int()> run;
};

// These calls have to go through the entry of C:\DATA, as a parent directory or as the target
// itself, so none can succeed without meeting the damaged first cluster.
std::vector<Call> calls_into_data() {
    return {
        {"DeletePattern", [] { return NU_Delete("C:\\DATA\\*.*"); }},
        {"DeleteFile", [] { return NU_Delete("C:\\DATA\\LOG.TXT"); }},
        {"Search", [] {
             // The status is kept before NU_Done, which is called even when the search failed, so
             // that ending the search can't hide the error.
             DSTAT ds;
             int r = NU_Get_First(&ds, "C:\\DATA\\*.*");
             NU_Done(&ds);
             return r;
         }},
        {"OpenFile", [] { return NU_Open("C:\\DATA\\LOG.TXT", PO_RDONLY, 0); }},
        {"CreateFile", [] { return NU_Open("C:\\DATA\\NEW.TXT", PO_WRONLY | PO_CREAT, PS_IWRITE); }},
        {"MakeDir", [] { return NU_Make_Dir("C:\\DATA\\SUB"); }},
        {"RemoveDir", [] { return NU_Remove_Dir("C:\\DATA"); }},
        {"CurrentDir", [] { return NU_Set_Current_Dir("C:\\DATA"); }},
        {"MoveIn", [] { return NU_Rename("C:\\KEEP.TXT", "C:\\DATA\\KEEP.TXT"); }},
        {"MoveDir", [] { return NU_Rename("C:\\DATA", "C:\\DATA2"); }},
    };
}

// The value is worked out from the layout because the numbers at the edge of a volume depend on
// its cluster count.
struct BadCluster {
    const char *name;
    std::function<uint32_t(const Layout &)> value;
};

class DirectoryEntry : public testing::TestWithParam<int> {};

// Runs each call against each bad cluster number on a freshly restored image and a fresh mount, so
// a failure belongs to exactly one pair, which the trace names.
TEST_P(DirectoryEntry, NamingNoDirectoryIsRefusedAndTouchesNothing) {
    int bits = GetParam();
    std::string img = tools_card(bits, "dirent.img", kMain);
    const std::string sound = file_bytes(img);
    const Layout l = layout_of(sound);
    // set_fat_entry packs entries by the width that layout_of derives from the cluster count, so
    // the image must really have the width asked for.
    ASSERT_EQ(l.bits, bits);
    // The name is in its on-disk form: eight plus three characters, padded with spaces and without
    // a dot.
    size_t data = entry_at(sound, "DATA       ");
    ASSERT_NE(data, std::string::npos);
    // Data clusters are numbered from 2 to clusters + 1. With 1000 clusters, 1001 is the last one,
    // still free on this nearly empty card, 1002 is the first number past the end, and 1000 is the
    // one that gets a bad mark.
    const BadCluster bad[] = {
        {"Zero", [](const Layout &) { return 0u; }},
        {"Reserved", [](const Layout &) { return 1u; }},
        {"PastTheVolume", [](const Layout &v) { return v.clusters + 2; }},
        {"Free", [](const Layout &v) { return v.clusters + 1; }},
        {"MarkedBad", [](const Layout &v) { return v.clusters; }},
    };
    for (const BadCluster &b : bad) {
        std::string damaged = sound;
        set_first_cluster(damaged, data, b.value(l));
        // Only this case needs the FAT changed as well: the number itself is in range, and the
        // mark in its FAT entry is what makes it unusable.
        if (std::string(b.name) == "MarkedBad") set_fat_entry(damaged, l, l.clusters, bits == 12 ? 0xFF7 : bits == 16 ? 0xFFF7 : 0x0FFFFFF7);
        for (const Call &c : calls_into_data()) {
            SCOPED_TRACE(std::string(b.name) + " " + c.name);
            restore_file(img, damaged);
            {
                // The inner block ends the Drive before the image is compared, so whatever the
                // reset may still write is part of the comparison.
                Drive d(img);
                ASSERT_EQ(d.status, 0);
                EXPECT_EQ(c.run(), NUF_IO_ERROR);
                // A file outside the damaged directory must still read in full after the refused
                // call: the error may not spread to the whole volume.
                EXPECT_TRUE(read_all("C:\\MAIN.BIN") == kMain);
            }
            ASSERT_TRUE(file_is(img, damaged));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fat, DirectoryEntry, testing::Values(12, 16, 32),
                         [](const testing::TestParamInfo<int> &i) { return "Fat" + std::to_string(i.param); });

// Damage to MAIN.BIN's chain or entry, given its entry offset, first and second cluster.
struct ChainDamage {
    const char *name;
    std::function<void(std::string &, const Layout &, size_t, uint32_t, uint32_t)> apply;
};

// The first six kinds change the FAT entry of the second cluster and leave the first link sound,
// so the fault lies inside the chain. The next two change the first cluster in the directory
// entry, and the last one changes only the size.
std::vector<ChainDamage> chain_damages() {
    // The marks depend on the FAT width. The lambdas that use these two helpers capture them by
    // copy, since they run after this function has returned.
    auto bad_mark = [](const Layout &l) { return l.bits == 12 ? 0xFF7u : l.bits == 16 ? 0xFFF7u : 0x0FFFFFF7u; };
    auto end_mark = [](const Layout &l) { return l.bits == 12 ? 0xFFFu : l.bits == 16 ? 0xFFFFu : 0x0FFFFFFFu; };
    return {
        {"SecondClusterPointsToItself", [](std::string &i, const Layout &l, size_t, uint32_t, uint32_t c2) { set_fat_entry(i, l, c2, c2); }},
        {"SecondClusterPointsBackToTheFirst", [](std::string &i, const Layout &l, size_t, uint32_t c1, uint32_t c2) { set_fat_entry(i, l, c2, c1); }},
        {"EndsBeforeTheSize", [=](std::string &i, const Layout &l, size_t, uint32_t, uint32_t c2) { set_fat_entry(i, l, c2, end_mark(l)); }},
        {"RunsIntoAFreeCluster", [](std::string &i, const Layout &l, size_t, uint32_t, uint32_t c2) { set_fat_entry(i, l, c2, l.clusters + 1); }},
        {"LeavesTheVolume", [](std::string &i, const Layout &l, size_t, uint32_t, uint32_t c2) { set_fat_entry(i, l, c2, l.clusters + 2); }},
        {"MeetsABadMark", [=](std::string &i, const Layout &l, size_t, uint32_t, uint32_t c2) { set_fat_entry(i, l, c2, bad_mark(l)); }},
        {"SizeWithoutACluster", [](std::string &i, const Layout &, size_t e, uint32_t, uint32_t) { set_first_cluster(i, e, 0); }},
        {"FirstClusterPastTheVolume", [](std::string &i, const Layout &l, size_t e, uint32_t, uint32_t) { set_first_cluster(i, e, l.clusters + 2); }},
        {"SizeBeyondTheChain", [](std::string &i, const Layout &l, size_t e, uint32_t, uint32_t) {
             // Eight clusters more than the real size: with four sectors per cluster 5000 + 16384
             // = 21384 bytes, while the chain holds three clusters, 6144 bytes. The loop stores
             // the size low byte first at offset 28 of the entry.
             uint32_t size = uint32_t(kMain.size() + 8 * l.spc * 512);
             for (int k = 0; k < 4; k++) i[e + 28 + size_t(k)] = char(size >> (8 * k));
         }},
    };
}

// The expected error doesn't depend on how much a call would touch: the 11-byte write stays in the
// first cluster, yet it must fail when only the second cluster's link is bad. Checking just the
// clusters in use would not pass.
std::vector<Call> calls_on_main() {
    auto on_open = [](UINT16 flags, std::function<int(INT)> then) {
        // Copies flags and then, because the returned function runs after on_open's parameters are
        // gone.
        return [=] {
            INT fd = NU_Open("C:\\MAIN.BIN", flags, 0);
            // A refusal at the open counts as the call's answer, so damage may be found there or
            // in the transfer.
            if (fd < 0) return fd;
            int r = then(fd);
            NU_Close(fd);
            return r;
        };
    };
    // Static, so the lambdas can use it without a capture and after this function has returned.
    // Its contents don't matter to the calls.
    static char buf[4096];
    return {
        {"Read", on_open(PO_RDONLY, [](INT fd) { return NU_Read(fd, buf, sizeof buf); })},
        {"SeekToTheEnd", on_open(PO_RDONLY, [](INT fd) { return NU_Seek(fd, 0, PSEEK_END); })},
        {"Write", on_open(PO_RDWR, [](INT fd) { return NU_Write(fd, "overwritten", 11); })},
        {"Append", on_open(PO_WRONLY | PO_APPEND, [](INT fd) { return NU_Write(fd, buf, sizeof buf); })},
        {"Truncate", on_open(PO_RDWR, [](INT fd) { return NU_Truncate(fd, 10); })},
        {"OpenTruncating", [] { return NU_Open("C:\\MAIN.BIN", PO_WRONLY | PO_TRUNC, 0); }},
        {"Delete", [] { return NU_Delete("C:\\MAIN.BIN"); }},
        {"DeletePattern", [] { return NU_Delete("C:\\*.BIN"); }},
    };
}

class Chain : public testing::TestWithParam<int> {};

TEST_P(Chain, DamageIsAnErrorForEveryTransferAndNothingIsWritten) {
    int bits = GetParam();
    std::string img = tools_card(bits, "chain.img", kMain);
    const std::string sound = file_bytes(img);
    const Layout l = layout_of(sound);
    size_t main = entry_at(sound, "MAIN    BIN");
    ASSERT_NE(main, std::string::npos);
    // The second cluster is read from the FAT, not taken to be c1 + 1.
    uint32_t c1 = first_cluster(sound, main), c2 = fat_entry(sound, l, c1);
    // With four sectors per cluster this asks for 4097 bytes. If the second cluster were the last,
    // an end mark there would be no damage at all.
    ASSERT_GE(kMain.size(), 2 * l.spc * 512u + 1) << "MAIN.BIN spans three clusters";
    for (const ChainDamage &damage : chain_damages()) {
        std::string damaged = sound;
        damage.apply(damaged, l, main, c1, c2);
        for (const Call &c : calls_on_main()) {
            SCOPED_TRACE(std::string(damage.name) + " " + c.name);
            restore_file(img, damaged);
            {
                Drive d(img);
                ASSERT_EQ(d.status, 0);
                EXPECT_EQ(c.run(), NUF_IO_ERROR);
                EXPECT_EQ(read_all("C:\\KEEP.TXT"), "keep");
            }
            ASSERT_TRUE(file_is(img, damaged));
        }
    }
}

// A chain that runs on past the size into another file's chain (a cross link; a power cut
// during an append leaves the same shape with clusters of its own): the file is read as
// far as its size, and what it does next never reaches the other file.
TEST_P(Chain, RunningOnIntoAnotherFileIsUsedOnlyAsFarAsTheSize) {
    int bits = GetParam();
    std::string img = tools_card(bits, "runon.img", kMain);
    const std::string other = pattern(3000, 9);
    mt_put(img, "OTHER.BIN", other);
    std::string linked = file_bytes(img);
    const Layout l = layout_of(linked);
    // Follows MAIN.BIN to its last cluster: a link below clusters + 2 names a cluster, and the end
    // marks of all three widths lie above that.
    uint32_t c = first_cluster(linked, entry_at(linked, "MAIN    BIN"));
    while (fat_entry(linked, l, c) < l.clusters + 2) c = fat_entry(linked, l, c);
    // MAIN.BIN's end mark becomes a link to OTHER.BIN's first cluster. OTHER.BIN's own entry and
    // chain stay as they were.
    set_fat_entry(linked, l, c, first_cluster(linked, entry_at(linked, "OTHER   BIN")));
    put_file(img, linked);
    // Proves that the link is really there; otherwise the fsck at the end of each step would show
    // nothing.
    ASSERT_FALSE(fsck_clean(img)) << "fsck.fat sees the link";
    const Call steps[] = {
        {"AppendIntoNewClusters", [] {
             // The tail is longer than the room left in the last cluster. With 2048-byte clusters
             // 1144 bytes fit and 3856 need new clusters, which must not be the linked ones of
             // OTHER.BIN.
             const std::string tail = pattern(5000, 10);
             INT fd = NU_Open("C:\\MAIN.BIN", PO_WRONLY | PO_APPEND, 0);
             int r = NU_Write(fd, tail.data(), INT32(tail.size()));
             NU_Close(fd);
             return r == INT32(tail.size()) && read_all("C:\\MAIN.BIN") == kMain + tail ? 0 : -1;
         }},
        {"Truncate", [] {
             INT fd = NU_Open("C:\\MAIN.BIN", PO_RDWR, 0);
             // Cutting to one byte lets go of the clusters after the first, and the release has to
             // stop where the size ended, before OTHER.BIN's.
             int r = NU_Truncate(fd, 1);
             NU_Close(fd);
             return r == 0 && read_all("C:\\MAIN.BIN") == kMain.substr(0, 1) ? 0 : -1;
         }},
        {"Overwrite", [] { return write_all("C:\\MAIN.BIN", "new"); }},
        {"Delete", [] { return NU_Delete("C:\\MAIN.BIN"); }},
    };
    for (const Call &step : steps) {
        SCOPED_TRACE(step.name);
        restore_file(img, linked);
        {
            Drive d(img);
            ASSERT_EQ(d.status, 0);
            // Reading must stop at 5000 bytes although the chain goes on.
            EXPECT_TRUE(read_all("C:\\MAIN.BIN") == kMain);
            EXPECT_EQ(step.run(), 0);
            EXPECT_TRUE(read_all("C:\\OTHER.BIN") == other);
        }
        // The link is gone with the clusters the file let go; the other file is whole.
        std::string report;
        EXPECT_TRUE(fsck_clean(img, &report)) << report;
    }
}

// A pattern delete must remember the error of one file and carry on: MAIN.BIN, put on the card
// first, has a second cluster that points to itself, and KEEP.TXT must go all the same.
TEST(ChainPattern, DeleteLeavesADamagedFileAndTakesTheRest) {
    std::string img = tools_card(16, "pattern.img", kMain);
    std::string damaged = file_bytes(img);
    const Layout l = layout_of(damaged);
    uint32_t c2 = fat_entry(damaged, l, first_cluster(damaged, entry_at(damaged, "MAIN    BIN")));
    set_fat_entry(damaged, l, c2, c2);
    put_file(img, damaged);
    Drive d(img);
    EXPECT_EQ(NU_Delete("C:\\*.*"), NUF_IO_ERROR);
    // read_all turns a failed open into this text, so the match shows that KEEP.TXT can't be
    // opened any more.
    EXPECT_EQ(read_all("C:\\KEEP.TXT"), "<err -3024>");
    UINT8 attr = 0;
    // The damaged file keeps its directory entry, so its attributes can still be read.
    EXPECT_EQ(NU_Get_Attributes(&attr, "C:\\MAIN.BIN"), 0);
}

INSTANTIATE_TEST_SUITE_P(Fat, Chain, testing::Values(12, 16, 32),
                         [](const testing::TestParamInfo<int> &i) { return "Fat" + std::to_string(i.param); });

}  // namespace
