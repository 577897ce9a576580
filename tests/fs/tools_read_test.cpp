// Volumes made and filled by mkfs.fat and mtools read back exactly: names long and short
// (and their case), deep directories, every attribute, contents and sizes.
#include <gtest/gtest.h>

#include <map>

#include "fs_support.h"

using namespace fstest;

namespace {

// Copies one table of files onto a fresh volume with mtools, then mounts it and compares what our
// code reads with the same table. Both halves call tree(), so a row added there is written and
// checked without further work, provided its directories are made by the mmd call. Contents are
// checked through read_all for every path; names, sizes and attributes through a listing of the
// root. All mtools changes come before the Drive is opened.
struct HostFile {
    std::string path;  // below the root, with '/'
    std::string data;
};

// Sizes and names sit on edges: an empty file, one byte, 513 bytes (one past a sector), and a name
// of 13 characters, which exactly fills one long-name entry.
std::vector<HostFile> tree() {
    return {
        {"README.TXT", "short upper-case name\n"},
        {"lower.txt", "lower case short name"},
        {"MixedCase.Txt", pattern(1, 1)},
        {"A long file name with spaces.data", pattern(70000, 2)},
        {"exactly13char", "13"},
        {"twenty-six-characters-abc", "26"},
        {"empty", ""},
        {"\xc3\x84pfel-\xc3\xbc.txt", "utf-8 name"},
        {"Deep/er/and/deeper/still/leaf file.bin", pattern(5000, 3)},
        {"Deep/er/SIBLING.DAT", pattern(513, 4)},
    };
}

class ToolsRead : public testing::TestWithParam<int> {};

TEST_P(ToolsRead, MtoolsTreeReadsBackExactly) {
    int bits = GetParam();
    std::string img = mkfs_image(bits, bits == 32 ? 40000 : bits == 16 ? 20000 : 8000, "read" + std::to_string(bits) + ".img");
    ASSERT_TRUE(fsck_clean(img));
    // The parents are listed before their children, since mcopy below needs the directories to
    // exist.
    mtools("mmd", img, "-D o ::/Deep ::/Deep/er ::/Deep/er/and ::/Deep/er/and/deeper ::/Deep/er/and/deeper/still");
    for (const auto &f : tree()) {
        std::string host = scratch() + "/src";
        put_file(host, f.data);
        int st = 0;
        std::string out = mtools("mcopy", img, "-D o '" + host + "' '::/" + f.path + "'", &st);
        ASSERT_EQ(st, 0) << out;
    }
    mtools("mattrib", img, "+r ::/README.TXT");
    mtools("mattrib", img, "+h ::/lower.txt");
    mtools("mattrib", img, "+s ::/empty");
    // Clears the archive bit that mcopy set, leaving this file with no attribute at all; the
    // others keep ARCHIVE next to the bit they are given.
    mtools("mattrib", img, "-a ::/exactly13char");
    mtools("mlabel", img, "::TARNDISK");

    Drive drive(img);
    ASSERT_EQ(drive.status, 0);
    for (const auto &f : tree()) {
        std::string p = "C:\\" + f.path;
        for (auto &c : p)
            if (c == '/') c = '\\';
        EXPECT_EQ(read_all(p), f.data) << f.path;
    }
    // Listing of the root: names as written, sizes, attributes.
    std::map<std::string, DSTAT> seen;
    DSTAT ds;
    ASSERT_EQ(NU_Get_First(&ds, "C:\\*.*"), NU_SUCCESS);
    // The entry from NU_Get_First is stored before NU_Get_Next overwrites ds. Keying by lfname
    // makes the later lookups depend on the exact case of each name.
    do seen[ds.lfname] = ds;
    while (NU_Get_Next(&ds) == NU_SUCCESS);
    NU_Done(&ds);
    for (const auto &f : tree()) {
        // The listing covers the root alone; files further down were checked by their contents
        // above.
        if (f.path.find('/') != std::string::npos) continue;
        ASSERT_TRUE(seen.count(f.path)) << f.path;
        EXPECT_EQ(seen[f.path].fsize, f.data.size()) << f.path;
    }
    // The mask keeps the six attribute bits and drops the top two.
    EXPECT_EQ(seen["README.TXT"].fattribute & 0x3F, ARDONLY | ARCHIVE);
    EXPECT_EQ(seen["lower.txt"].fattribute & 0x3F, AHIDDEN | ARCHIVE);
    EXPECT_EQ(seen["empty"].fattribute & 0x3F, ASYSTEM | ARCHIVE);
    EXPECT_EQ(seen["exactly13char"].fattribute & 0x3F, 0);
    EXPECT_EQ(seen["Deep"].fattribute, ADIRENT);
    // The listing by "*.*" does show the volume label, marked by AVOLUME, although it can't be
    // opened as a file.
    EXPECT_EQ(seen["TARNDISK"].fattribute, AVOLUME);
    UINT8 attr = 0;
    EXPECT_EQ(NU_Get_Attributes(&attr, "C:\\TARNDISK"), NUF_NOFILE);  // a label is no file
    // The short name comes in two fields without the dot, and the base is padded with spaces to
    // eight characters.
    EXPECT_STREQ(seen["README.TXT"].sfname, "README  ");
    EXPECT_STREQ(seen["README.TXT"].fext, "TXT");
    // A subdirectory lists its dot entries first.
    ASSERT_EQ(NU_Get_First(&ds, "C:\\Deep\\er\\*.*"), NU_SUCCESS);
    EXPECT_STREQ(ds.lfname, ".");
    ASSERT_EQ(NU_Get_Next(&ds), NU_SUCCESS);
    EXPECT_STREQ(ds.lfname, "..");
    NU_Done(&ds);
}

INSTANTIATE_TEST_SUITE_P(Fat, ToolsRead, testing::Values(12, 16, 32),
                         [](const testing::TestParamInfo<int> &i) { return "Fat" + std::to_string(i.param); });

}  // namespace
