// Power cuts: the device stops dead after write N, for every N over the writes of a few
// short operations. After each cut fsck.fat may find lost clusters (and FAT copies or a
// free count that disagree) but nothing else; every other file reads back unchanged, and
// the operation's own file holds nothing but its own data; a renamed file is whole under
// one of its names. A file or directory whose entry moves to another sector (a move, or a
// new name with no room in the old one's sector) is out of reach for the one cut between its
// old entry going and its new one taking its clusters: they are then lost clusters, never
// two names of one chain.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>

#include "fs_support.h"
#include "host/media.h"
#include "registry.h"

using namespace fstest;

namespace {

const std::string kBig = pattern(1 << 20, 11);

std::map<std::string, std::string> base_files() {
    return {
        {"C:\\MAIN.BIN", pattern(40000, 1)},
        {"C:\\DATA\\Some long name of a file.txt", pattern(3000, 2)},
        {"C:\\DATA\\victim.bin", pattern(9000, 3)},
        {"C:\\DATA\\KEEP.TXT", "keep me"},
        {"C:\\DATA\\grow.log", pattern(5000, 5)},
        {"C:\\DATA\\DHCP\\lease.dat", pattern(100, 4)},
    };
}

struct Op {
    const char *name;
    std::function<void()> run;
    std::string own = {};       // the file the operation writes or renames ("" none)
    std::string own_data = {};  // what that file may hold (a prefix of it)
    std::string gone = {};      // a file the operation removes or renames away
    std::string own_fsck = {};  // the own file as fsck.fat names it, when it may keep extra clusters
    std::string moved_from = {};  // a directory the operation renames or moves, and its new path
    std::string moved_to = {};
    int out_of_reach = 0;         // cuts after which the renamed file or that directory may be
                                  // at neither path (its old entry gone, its new one not yet
                                  // holding its clusters)
    int only_bits = 0;            // the FAT type the operation is about (0: every type)
};

bool is_dir(const std::string &path) {
    UINT8 attr = 0;
    return NU_Get_Attributes(&attr, path.c_str()) == 0 && (attr & ADIRENT);
}

void append(const char *path, size_t bytes) {
    INT fd = NU_Open(path, PO_WRONLY | PO_APPEND, 0);
    NU_Write(fd, kBig.data(), INT32(bytes));
    NU_Close(fd);
}

std::vector<Op> ops() {
    return {
        {"Marker", [] { write_all("C:\\NewMain.run", "1"); }, "C:\\NewMain.run", "1", ""},
        {"OneMiB", [] { write_all("C:\\DATA\\big.bin", kBig); }, "C:\\DATA\\big.bin", kBig, ""},
        {"Rename", [] { NU_Rename("C:\\DATA\\Some long name of a file.txt", "C:\\DATA\\A different and longer name.txt"); },
         "C:\\DATA\\A different and longer name.txt", base_files()["C:\\DATA\\Some long name of a file.txt"],
         "C:\\DATA\\Some long name of a file.txt"},
        // Into fewer slots, and into more that are free further on in the same sector: one
        // sector write each.
        {"RenameShorter", [] { NU_Rename("C:\\DATA\\Some long name of a file.txt", "C:\\DATA\\SHORT.TXT"); },
         "C:\\DATA\\SHORT.TXT", base_files()["C:\\DATA\\Some long name of a file.txt"],
         "C:\\DATA\\Some long name of a file.txt"},
        {"RenameLonger", [] { NU_Rename("C:\\DATA\\KEEP.TXT", "C:\\DATA\\Keep this file, it holds settings.txt"); },
         "C:\\DATA\\Keep this file, it holds settings.txt", base_files()["C:\\DATA\\KEEP.TXT"], "C:\\DATA\\KEEP.TXT"},
        // Five slots find no room in DATA's first sector: the new entry lands elsewhere (in
        // a new cluster of DATA where its clusters are a sector long), so one cut falls
        // between the old entry going and the new one taking the clusters.
        {.name = "RenameLongerElsewhere",
         .run = [] { NU_Rename("C:\\DATA\\grow.log", "C:\\DATA\\The growing log of the card, renamed.log"); },
         .own = "C:\\DATA\\The growing log of the card, renamed.log", .own_data = base_files()["C:\\DATA\\grow.log"],
         .gone = "C:\\DATA\\grow.log", .out_of_reach = 1},
        // Two directories, two sectors: the same one cut.
        {.name = "Move", .run = [] { NU_Rename("C:\\DATA\\victim.bin", "C:\\Moved up with a long name.bin"); },
         .own = "C:\\Moved up with a long name.bin", .own_data = base_files()["C:\\DATA\\victim.bin"],
         .gone = "C:\\DATA\\victim.bin", .out_of_reach = 1},
        // A directory gets its new name in one sector write when its sector has room (DHCP
        // is the last entry of DATA)...
        {.name = "RenameDir", .run = [] { NU_Rename("C:\\DATA\\DHCP", "C:\\DATA\\Dynamic host configuration"); },
         .moved_from = "C:\\DATA\\DHCP", .moved_to = "C:\\DATA\\Dynamic host configuration"},
        // ...and to free slots further on in its sector when it has not (MAIN.BIN follows
        // DATA in the root): one write as well.
        {.name = "RenameDirElsewhere", .run = [] { NU_Rename("C:\\DATA", "C:\\Data of the card"); },
         .moved_from = "C:\\DATA", .moved_to = "C:\\Data of the card"},
        {.name = "MoveDir", .run = [] { NU_Rename("C:\\DATA\\DHCP", "C:\\Dynamic host configuration"); },
         .moved_from = "C:\\DATA\\DHCP", .moved_to = "C:\\Dynamic host configuration", .out_of_reach = 2},
        {"Append", [] { append("C:\\DATA\\grow.log", 100000); }, "C:\\DATA\\grow.log",
         base_files()["C:\\DATA\\grow.log"] + kBig.substr(0, 100000), "", "/DATA/GROW.LOG"},
        // Long enough to pass FAT12 entries that straddle two FAT sectors (341, 682 with
        // 2 KiB clusters).
        {.name = "AppendOverFatSectors", .run = [] { append("C:\\DATA\\grow.log", 800000); },
         .own = "C:\\DATA\\grow.log", .own_data = base_files()["C:\\DATA\\grow.log"] + kBig.substr(0, 800000),
         .own_fsck = "/DATA/GROW.LOG", .only_bits = 12},
        {"Delete", [] { NU_Delete("C:\\DATA\\victim.bin"); }, "", "", "C:\\DATA\\victim.bin"},
        {"Mkdir", [] { NU_Make_Dir("C:\\DATA\\New Folder"); }, "", "", ""},
    };
}

class PowerCut : public testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(PowerCut, EveryCutLeavesASoundVolume) {
    auto [bits, which] = GetParam();
    Op op = ops()[size_t(which)];
    if (op.only_bits && op.only_bits != bits) {
        GTEST_SKIP() << "about FAT" << op.only_bits << " only";
    }
    std::string base = bits == 12 ? mkfs_image(12, 4000, "cut-base.img")
                                  : our_image(bits, bits == 32 ? (34u << 20) : (4u << 20), "cut-base.img", 1);
    {
        Drive d(base);
        ASSERT_EQ(d.status, 0);
        ASSERT_EQ(NU_Make_Dir("C:\\DATA"), 0);
        // DHCP comes last in DATA, so that free slots follow its entry.
        for (auto &[path, data] : base_files()) {
            if (path.find("DHCP") == std::string::npos) {
                ASSERT_EQ(write_all(path, data), 0) << path;
            }
        }
        ASSERT_EQ(NU_Make_Dir("C:\\DATA\\DHCP"), 0);
        for (auto &[path, data] : base_files()) {
            if (path.find("DHCP") != std::string::npos) {
                ASSERT_EQ(write_all(path, data), 0) << path;
            }
        }
    }
    std::string work = scratch() + "/cut-work.img";
    std::string image = file_bytes(base);
    // How many sector writes the operation makes.
    put_file(work, image);
    uint64_t total;
    {
        Drive d(work);
        uint64_t before = host::media::sector_writes("sda00");
        op.run();
        total = host::media::sector_writes("sda00") - before;
        if (!op.moved_from.empty()) {
            EXPECT_TRUE(is_dir(op.moved_to)) << op.moved_to;
        }
    }
    ASSERT_GT(total, 0u);
    std::string report;
    ASSERT_TRUE(fsck_clean(work, &report)) << "without a cut\n" << report;
    int out_of_reach = 0;
    for (uint64_t n = 0; n < total; n++) {
        SCOPED_TRACE("cut after write " + std::to_string(n) + " of " + std::to_string(total));
        restore_file(work, image);
        {
            Drive d(work);
            host::media::cut_power_after("sda00", int64_t(n));
            op.run();
        }
        std::string bad;
        fsck_clean(work, &report);
        ASSERT_TRUE(fsck_after_cut_ok(report, op.own_fsck, &bad)) << bad << "\n" << report;
        Drive d(work);
        ASSERT_EQ(d.status, 0);
        // Where the moved directory is now ("" nowhere): at one path at most.
        std::string moved_at = op.moved_from;
        if (!op.moved_from.empty()) {
            bool at_old = is_dir(op.moved_from), at_new = is_dir(op.moved_to);
            ASSERT_FALSE(at_old && at_new);
            moved_at = at_old ? op.moved_from : at_new ? op.moved_to : "";
            if (moved_at.empty()) {
                out_of_reach++;
                ASSERT_NE(report.find("Reclaimed "), std::string::npos) << "out of reach but not lost\n" << report;
            }
        }
        for (auto &[path, data] : base_files()) {
            if (path == op.gone || path == op.own) continue;
            std::string at = path;
            if (!op.moved_from.empty() && path.rfind(op.moved_from + "\\", 0) == 0) {
                if (moved_at.empty()) continue;
                at = moved_at + path.substr(op.moved_from.size());
            }
            ASSERT_EQ(read_all(at), data) << at;
        }
        if (!op.gone.empty()) {
            std::string left = read_all(op.gone);
            ASSERT_TRUE(left == base_files()[op.gone] || left == "<err -3024>") << op.gone;
            // A renamed file is whole under one of its names.
            if (!op.own.empty() && left != base_files()[op.gone] && read_all(op.own) != op.own_data) {
                out_of_reach++;
                ASSERT_NE(report.find("Reclaimed "), std::string::npos) << "out of reach but not lost\n" << report;
            }
        }
        if (!op.own.empty()) {
            std::string got = read_all(op.own);
            if (got != "<err -3024>") {
                size_t same = 0;
                while (same < got.size() && same < op.own_data.size() && got[same] == op.own_data[same]) same++;
                ASSERT_EQ(same, got.size()) << op.own << ": " << got.size() << " bytes, differs from byte " << same;
            }
        }
    }
    EXPECT_LE(out_of_reach, op.out_of_reach);
}

// Runs op on work (a copy of image) once whole, then once for every sector write it made
// with the power cut after that many; check(n) looks at the volume after each run (n = -1:
// the whole one).
void each_cut(const std::string &image, const std::string &work, const std::function<void()> &op,
              const std::function<void(int64_t)> &check) {
    put_file(work, image);
    uint64_t total;
    {
        Drive d(work);
        op();
        total = host::media::sector_writes("sda00");
    }
    check(-1);
    for (uint64_t n = 0; n < total && !testing::Test::HasFatalFailure(); n++) {
        SCOPED_TRACE("cut after write " + std::to_string(n) + " of " + std::to_string(total));
        restore_file(work, image);
        {
            Drive d(work);
            host::media::cut_power_after("sda00", int64_t(n));
            op();
        }
        check(int64_t(n));
    }
}

// A directory whose cluster is full grows by one for the next entry: at every cut the
// directory still reads, with or without the new entry.
class DirGrowth : public testing::TestWithParam<int> {};

TEST_P(DirGrowth, EveryCutLeavesTheDirectoryReadable) {
    int bits = GetParam();
    std::string base = bits == 12 ? mkfs_image(12, 4000, "grow-base.img") : our_image(bits, bits == 32 ? (34u << 20) : (4u << 20), "grow-base.img", 1);
    const Layout l = layout_of(file_bytes(base));
    const uint32_t files = l.spc * 16 - 2;  // with "." and "..": one cluster
    {
        Drive d(base);
        // The directory's cluster near the end of the first FAT sector, so that the cluster
        // it grows by has its entry in the next one.
        uint32_t per_fat_sector = 512 * 8 / uint32_t(bits);
        ASSERT_EQ(write_all("C:\\FILLER.BIN", std::string(size_t(per_fat_sector - 6) * l.spc * 512, 'f')), 0);
        ASSERT_EQ(NU_Make_Dir("C:\\D"), 0);
        for (uint32_t k = 0; k < files; k++) ASSERT_EQ(write_all("C:\\D\\F" + std::to_string(k) + ".TXT", std::to_string(k)), 0);
    }
    const std::string work = scratch() + "/grow-work.img";
    each_cut(file_bytes(base), work, [] { write_all("C:\\D\\LAST.TXT", "last"); }, [&](int64_t) {
        std::string report, bad;
        fsck_clean(work, &report);
        ASSERT_TRUE(fsck_after_cut_ok(report, "", &bad)) << bad << "\n" << report;
        Drive d(work);
        for (uint32_t k = 0; k < files; k++) ASSERT_EQ(read_all("C:\\D\\F" + std::to_string(k) + ".TXT"), std::to_string(k));
    });
}

// Long names at a sector boundary of a directory. A new set goes into one sector, although
// free (deleted) slots before the boundary would take it: no cut leaves a part of it, which
// fsck.fat reports ("Long filename fragment found outside a LFN sequence"). A set that
// mtools put over the boundary gets its new name in the sector of its short entry, and its
// first part goes after: a cut between leaves that part alone, an orphan fsck.fat deletes,
// and the file whole under its new name.
class LongNameSet : public testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(LongNameSet, NoCutLeavesAFragmentOrTheFileWithoutItsName) {
    auto [bits, by_tools] = GetParam();
    std::string base = bits == 12 ? mkfs_image(12, 4000, "set-base.img") : our_image(bits, bits == 32 ? (34u << 20) : (4u << 20), "set-base.img", 1);
    const std::string old_name = "C:\\D\\The last one with a name.txt", data = pattern(3000, 9);
    std::vector<std::string> others;
    if (by_tools) {
        // ".", "..", F0 .. F12, then the four slots of the long name from slot 15 on.
        for (int k = 0; k <= 12; k++) others.push_back('F' + std::to_string(k) + ".TXT");
        for (auto &f : others) mt_put(base, "D/" + f, f);
        mt_put(base, "D/The last one with a name.txt", data);
    } else {
        Drive d(base);
        ASSERT_EQ(NU_Make_Dir("C:\\D"), 0);
        for (int k = 0; k <= 17; k++) ASSERT_EQ(write_all("C:\\D\\F" + std::to_string(k) + ".TXT", "f"), 0);
        // Slots 14 to 17, two on either side of the boundary, free again.
        for (int k = 12; k <= 15; k++) ASSERT_EQ(NU_Delete(("C:\\D\\F" + std::to_string(k) + ".TXT").c_str()), 0);
        for (int k : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 16, 17}) others.push_back("F" + std::to_string(k) + ".TXT");
    }
    const std::string new_name = by_tools ? "C:\\D\\SHORT.TXT" : "C:\\D\\A name long enough for three parts.txt";
    auto op = [&] {
        if (by_tools) NU_Rename(old_name.c_str(), new_name.c_str());
        else write_all(new_name, data);
    };
    const std::string work = scratch() + "/set-work.img";
    each_cut(file_bytes(base), work, op, [&](int64_t n) {
        std::string report, kept, line, bad;
        fsck_clean(work, &report);
        std::istringstream in(report);
        bool orphan = false;
        while (std::getline(in, line)) {
            if (by_tools && line.rfind("Orphaned long file name part", 0) == 0) orphan = true;
            else if (!(orphan && line == "  Auto-deleting.")) kept += line + "\n";
        }
        ASSERT_TRUE(fsck_after_cut_ok(kept, "", &bad)) << bad << "\n" << report;
        Drive d(work);
        for (auto &f : others) ASSERT_EQ(read_all("C:\\D\\" + f), by_tools ? f : "f") << f;
        std::string now = read_all(new_name);
        if (by_tools) {
            ASSERT_TRUE(now == data || read_all(old_name) == data) << "the file under neither name";
        } else {
            ASSERT_TRUE(now == "<err -3024>" || data.compare(0, now.size(), now) == 0) << now.size() << " bytes";
        }
        if (n < 0) {
            ASSERT_EQ(now, data) << "without a cut";
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Fat, LongNameSet, testing::Combine(testing::Values(12, 16, 32), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<int, bool>> &i) {
                             return "Fat" + std::to_string(std::get<0>(i.param)) +
                                    (std::get<1>(i.param) ? "RenameOfAToolsSetOverTheBoundary" : "NewSetBesideDeletedSlots");
                         });

INSTANTIATE_TEST_SUITE_P(Fat, DirGrowth, testing::Values(12, 16, 32),
                         [](const testing::TestParamInfo<int> &i) { return "Fat" + std::to_string(i.param); });

INSTANTIATE_TEST_SUITE_P(Ops, PowerCut, testing::Combine(testing::Values(12, 16, 32), testing::Range(0, int(ops().size()))),
                         [](const testing::TestParamInfo<std::tuple<int, int>> &i) {
                             return "Fat" + std::to_string(std::get<0>(i.param)) + ops()[size_t(std::get<1>(i.param))].name;
                         });

}  // namespace
