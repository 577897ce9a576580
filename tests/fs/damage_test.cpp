// Volumes made by mkfs.fat and mtools, then damaged in one chosen field: a directory entry
// that names no directory, FAT chains that loop, end early or run on. Every call that meets
// the damage answers the I/O error and the image stays as it was, byte for byte.
#include <gtest/gtest.h>

#include <functional>

#include "fs_support.h"

using namespace fstest;

namespace {

const std::string kMain = pattern(5000, 1);

struct Call {
    const char *name;
    std::function<int()> run;
};

std::vector<Call> calls_into_data() {
    return {
        {"DeletePattern", [] { return NU_Delete("C:\\DATA\\*.*"); }},
        {"DeleteFile", [] { return NU_Delete("C:\\DATA\\LOG.TXT"); }},
        {"Search", [] {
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

struct BadCluster {
    const char *name;
    std::function<uint32_t(const Layout &)> value;
};

class DirectoryEntry : public testing::TestWithParam<int> {};

TEST_P(DirectoryEntry, NamingNoDirectoryIsRefusedAndTouchesNothing) {
    int bits = GetParam();
    std::string img = tools_card(bits, "dirent.img", kMain);
    const std::string sound = file_bytes(img);
    const Layout l = layout_of(sound);
    ASSERT_EQ(l.bits, bits);
    size_t data = entry_at(sound, "DATA       ");
    ASSERT_NE(data, std::string::npos);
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
        if (std::string(b.name) == "MarkedBad") set_fat_entry(damaged, l, l.clusters, bits == 12 ? 0xFF7 : bits == 16 ? 0xFFF7 : 0x0FFFFFF7);
        for (const Call &c : calls_into_data()) {
            SCOPED_TRACE(std::string(b.name) + " " + c.name);
            restore_file(img, damaged);
            {
                Drive d(img);
                ASSERT_EQ(d.status, 0);
                EXPECT_EQ(c.run(), NUF_IO_ERROR);
                EXPECT_TRUE(read_all("C:\\MAIN.BIN") == kMain);
            }
            ASSERT_TRUE(file_is(img, damaged));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fat, DirectoryEntry, testing::Values(12, 16, 32),
                         [](const testing::TestParamInfo<int> &i) { return "Fat" + std::to_string(i.param); });

}  // namespace
