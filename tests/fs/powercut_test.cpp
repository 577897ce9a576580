// Power cuts: the device stops dead after write N, for every N over the writes of a few
// short operations. After each cut fsck.fat may find lost clusters (and FAT copies or a
// free count that disagree) but nothing else; every other file reads back unchanged, and
// the operation's own file holds nothing but its own data. A directory that moves to
// another sector is out of reach for the one cut between its old entry going and its new
// one taking its clusters: its files are then lost clusters, never two names of one chain.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>

#include "fs_support.h"
#include "host/media.h"
#include "registry.h"

using namespace fstest;

namespace {

// The lines fsck.fat -n may print after a cut. Besides lost clusters, the operation's own
// file (own, as fsck names it) may hold more clusters than its size needs: a cut after the
// FAT linked new clusters and before the entry took the new size.
bool acceptable_fsck(const std::string &report, const std::string &own, std::string *bad) {
    std::istringstream in(report);
    std::string line;
    bool own_excess = false;
    while (std::getline(in, line)) {
        if (line.empty() || line.rfind("fsck.fat", 0) == 0 || line.find(" files, ") != std::string::npos) continue;
        if (!own.empty() && line == own) {
            own_excess = true;
            continue;
        }
        if (own_excess && (line.find("cluster chain length is > ") != std::string::npos ||
                           line.find("  Truncating file to ") == 0))
            continue;
        own_excess = false;
        bool ok = false;
        for (const char *allowed : {"Reclaimed ", "FATs differ but appear to be intact", "  Using first FAT",
                                    "Leaving filesystem unchanged", "Free cluster summary", "  Auto-correcting",
                                    "  Setting free clusters"})
            ok = ok || line.find(allowed) != std::string::npos;
        if (!ok) {
            *bad = line;
            return false;
        }
    }
    return true;
}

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
    int out_of_reach = 0;         // cuts after which that directory may be at neither path (its
                                  // old entry gone, its new one not yet holding its clusters)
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
        {"Move", [] { NU_Rename("C:\\DATA\\victim.bin", "C:\\Moved up with a long name.bin"); },
         "C:\\Moved up with a long name.bin", base_files()["C:\\DATA\\victim.bin"], "C:\\DATA\\victim.bin"},
        // A directory gets its new name in one sector write when its sector has room (DHCP
        // is the last entry of DATA)...
        {.name = "RenameDir", .run = [] { NU_Rename("C:\\DATA\\DHCP", "C:\\DATA\\Dynamic host configuration"); },
         .moved_from = "C:\\DATA\\DHCP", .moved_to = "C:\\DATA\\Dynamic host configuration"},
        // ...and moves to other slots when it has not (MAIN.BIN follows DATA in the root).
        {.name = "RenameDirElsewhere", .run = [] { NU_Rename("C:\\DATA", "C:\\Data of the card"); },
         .moved_from = "C:\\DATA", .moved_to = "C:\\Data of the card", .out_of_reach = 1},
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
        ASSERT_TRUE(acceptable_fsck(report, op.own_fsck, &bad)) << bad << "\n" << report;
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
    const std::string image = file_bytes(base);
    std::string work = scratch() + "/grow-work.img";
    put_file(work, image);
    auto op = [] { write_all("C:\\D\\LAST.TXT", "last"); };
    uint64_t total;
    {
        Drive d(work);
        op();
        total = host::media::sector_writes("sda00");
    }
    for (uint64_t n = 0; n < total; n++) {
        SCOPED_TRACE("cut after write " + std::to_string(n) + " of " + std::to_string(total));
        restore_file(work, image);
        {
            Drive d(work);
            host::media::cut_power_after("sda00", int64_t(n));
            op();
        }
        std::string report, bad;
        fsck_clean(work, &report);
        ASSERT_TRUE(acceptable_fsck(report, "", &bad)) << bad << "\n" << report;
        Drive d(work);
        for (uint32_t k = 0; k < files; k++) ASSERT_EQ(read_all("C:\\D\\F" + std::to_string(k) + ".TXT"), std::to_string(k));
    }
}

INSTANTIATE_TEST_SUITE_P(Fat, DirGrowth, testing::Values(12, 16, 32),
                         [](const testing::TestParamInfo<int> &i) { return "Fat" + std::to_string(i.param); });

INSTANTIATE_TEST_SUITE_P(Ops, PowerCut, testing::Combine(testing::Values(12, 16, 32), testing::Range(0, int(ops().size()))),
                         [](const testing::TestParamInfo<std::tuple<int, int>> &i) {
                             return "Fat" + std::to_string(std::get<0>(i.param)) + ops()[size_t(std::get<1>(i.param))].name;
                         });

}  // namespace
