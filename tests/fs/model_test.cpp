// A seeded random sequence of create, write, append, truncate, overwrite, rename, delete,
// mkdir and rmdir against an in-memory model: every answer and, now and then, the whole
// tree must agree with the model; at the end fsck.fat finds nothing and mtools copies out
// exactly the model's tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>

#include "fs_support.h"
#include "names.h"

using namespace fstest;

namespace {

// Folds a name to the form used as map key, so lookups in the model ignore case. The cast matters:
// a byte of a UTF-8 name such as 0xC3 may be negative as plain char, and toupper is undefined for
// that.
std::string key(const std::string &s) {
    std::string k = s;
    for (auto &c : k) c = char(std::toupper(static_cast<unsigned char>(c)));
    return k;
}

// A directory keeps its entries in children and a file keeps its content in data. Pointers into
// the map stay valid while other entries come and go, which lets step hold on to nodes while it
// edits the tree.
struct Node {
    std::string name;  // as created
    bool dir = false;
    std::string data;
    std::map<std::string, Node> children;  // by upper-case name
};

// Twelve spellings but eleven keys: the two long names differ only in case and must reach the same
// entry. The short list makes repeated hits on existing names likely.
const char *const kNames[] = {"a.txt", "B.TXT", "Long name number one.dat", "LONG NAME NUMBER ONE.DAT",
                              "x", "Data Folder", "sub", "\xc3\x84rger.txt", "twelve chars", "README",
                              "z.longext", "Mixed.Case"};

class Model : public testing::TestWithParam<int> {
protected:
    Node root{"", true, "", {}};
    // The seed depends only on the FAT width, for example 4242 + 16 = 4258.
    std::mt19937 rng{4242u + unsigned(GetParam())};

    // Gives 0 to n - 1; n must not be 0, so callers picking an offset in a possibly empty file
    // pass its size plus 1.
    uint32_t pick(uint32_t n) { return uint32_t(rng() % n); }

    // Every directory of the model, with its path text ("C:\\a\\b\\").
    void dirs(Node &n, const std::string &path, std::vector<std::pair<std::string, Node *>> &out) {
        // The directory itself goes in before its children, so the list always holds at least the
        // root.
        out.push_back({path, &n});
        for (auto &[k, c] : n.children)
            if (c.dir) dirs(c, path + c.name + "\\", out);
    }

    void compare(Node &n, const std::string &path) {
        std::map<std::string, std::pair<std::string, bool>> seen;
        DSTAT ds;
        // An empty directory may answer with an error here; seen then stays empty and the size
        // check below still decides.
        if (NU_Get_First(&ds, (path + "*.*").c_str()) == 0) {
            do {
                std::string name = ds.lfname;
                if (name != "." && name != "..") seen[key(name)] = {name, (ds.fattribute & ADIRENT) != 0};
            } while (NU_Get_Next(&ds) == 0);
            NU_Done(&ds);
        }
        // Equal sizes plus a lookup of each model child also rule out extra entries on the volume.
        ASSERT_EQ(seen.size(), n.children.size()) << path;
        for (auto &[k, c] : n.children) {
            ASSERT_TRUE(seen.count(k)) << path << c.name;
            // The spelling must match as well, not just the key.
            EXPECT_EQ(seen[k].first, c.name);
            ASSERT_EQ(seen[k].second, c.dir) << path << c.name;
            if (c.dir) {
                compare(c, path + c.name + "\\");
            } else {
                ASSERT_EQ(read_all(path + c.name), c.data) << path << c.name;
            }
        }
    }

    void compare_host(Node &n, const std::filesystem::path &dir) {
        size_t count = 0;
        for (auto &entry : std::filesystem::directory_iterator(dir)) {
            count++;
            std::string name = entry.path().filename().string();
            ASSERT_TRUE(n.children.count(key(name))) << entry.path();
            Node &c = n.children[key(name)];
            EXPECT_EQ(name, c.name);
            if (c.dir) compare_host(c, entry.path());
            else EXPECT_EQ(file_bytes(entry.path().string()), c.data) << entry.path();
        }
        // The loop catches files the model lacks; this count catches those that were not copied
        // out.
        EXPECT_EQ(count, n.children.size()) << dir;
    }

    // Performs one random operation on the volume and applies it to the model only where success
    // is expected. A failed ASSERT leaves just this function, so the caller has to check
    // HasFatalFailure.
    void step() {
        std::vector<std::pair<std::string, Node *>> all;
        dirs(root, "C:\\", all);
        auto &[dpath, dir] = all[pick(uint32_t(all.size()))];
        std::string name = kNames[pick(sizeof kNames / sizeof *kNames)];
        std::string k = key(name);
        bool exists = dir->children.count(k) != 0;
        Node *e = exists ? &dir->children[k] : nullptr;
        std::string path = dpath + name;
        // About one time in four the length may reach 119999 bytes, otherwise it stays below 3000;
        // zero is possible too.
        std::string data = pattern(pick(4) == 0 ? pick(120000) : pick(3000), rng());
        switch (pick(9)) {
        case 0:
        case 1: {  // create or replace
            int r = write_all(path, data);
            if (e && e->dir) {
                EXPECT_EQ(r, NUF_ACCES) << path;
            } else {
                ASSERT_EQ(r, 0) << path;
                if (!e) dir->children[k] = Node{name, false, "", {}};
                // Replacing a file changes its data but keeps the name it was created with, even
                // if this call spells it in another case.
                dir->children[k].data = data;
            }
            break;
        }
        case 2:
        case 3: {  // append or overwrite inside
            if (!e || e->dir) break;
            bool append = pick(2);
            INT fd = NU_Open(path.c_str(), UINT16(PO_RDWR | (append ? PO_APPEND : 0)), 0);
            ASSERT_GE(fd, 0) << path;
            // An overwrite may start anywhere from 0 up to the end of the file, so it can also
            // extend it.
            uint32_t at = append ? uint32_t(e->data.size()) : pick(uint32_t(e->data.size()) + 1);
            if (!append) {
                ASSERT_EQ(NU_Seek(fd, INT32(at), PSEEK_SET), INT32(at));
            }
            ASSERT_EQ(NU_Write(fd, data.data(), INT32(data.size())), INT32(data.size())) << path;
            ASSERT_EQ(NU_Close(fd), 0);
            // With 100 bytes in the file, at = 80 and 50 bytes of data, the model grows to 130 and
            // bytes 80 to 129 are replaced.
            if (e->data.size() < at + data.size()) e->data.resize(at + data.size());
            e->data.replace(at, data.size(), data);
            break;
        }
        case 4: {  // truncate part-way
            if (!e || e->dir) break;
            INT fd = NU_Open(path.c_str(), PO_RDWR, 0);
            ASSERT_GE(fd, 0);
            // The new length is at most the current one, so this never grows a file.
            uint32_t to = pick(uint32_t(e->data.size()) + 1);
            ASSERT_EQ(NU_Truncate(fd, INT32(to)), 0);
            ASSERT_EQ(NU_Close(fd), 0);
            e->data.resize(to);
            break;
        }
        case 5: {  // rename, maybe into another directory
            if (!e) break;
            auto &[tpath, target] = all[pick(uint32_t(all.size()))];
            std::string nn = kNames[pick(sizeof kNames / sizeof *kNames)];
            int r = NU_Rename(path.c_str(), (tpath + nn).c_str());
            bool inside = e->dir && tpath.compare(0, path.size() + 1, path + "\\") == 0;
            // A rename onto the same entry, perhaps changing only the case, must succeed although
            // the target name exists.
            bool same = target == dir && key(nn) == k;
            if (inside) {
                EXPECT_NE(r, 0) << path << " -> " << tpath + nn;
            } else if (target->children.count(key(nn)) && !same) {
                EXPECT_EQ(r, NUF_EXIST) << path << " -> " << tpath + nn;
            } else {
                ASSERT_EQ(r, 0) << path << " -> " << tpath + nn;
                // The node is moved out before the erase destroys it, and the erase comes before
                // the insert: when both keys are equal, the other order would delete the entry
                // just stored. A directory takes its whole subtree along.
                Node moved = std::move(*e);
                dir->children.erase(k);
                moved.name = nn;
                target->children[key(nn)] = std::move(moved);
            }
            break;
        }
        case 6: {  // delete
            int r = NU_Delete(path.c_str());
            if (!e) EXPECT_EQ(r, NUF_NOFILE);
            else if (e->dir) EXPECT_EQ(r, NUF_ACCES);
            else {
                ASSERT_EQ(r, 0) << path;
                dir->children.erase(k);
            }
            break;
        }
        case 7: {  // mkdir
            // The list includes the root, so the tree stops at twelve directories below it.
            if (all.size() > 12) break;
            int r = NU_Make_Dir(path.c_str());
            // A file of that name blocks the new directory just as a directory does.
            if (e) EXPECT_EQ(r, NUF_EXIST);
            else {
                ASSERT_EQ(r, 0) << path;
                dir->children[k] = Node{name, true, "", {}};
            }
            break;
        }
        default: {  // rmdir
            int r = NU_Remove_Dir(path.c_str());
            if (!e) EXPECT_EQ(r, NUF_NOFILE);
            else if (!e->dir) EXPECT_EQ(r, NUF_NOT_DIR);
            else if (!e->children.empty()) EXPECT_EQ(r, NUF_NOEMPTY);
            else {
                ASSERT_EQ(r, 0) << path;
                dir->children.erase(k);
            }
            break;
        }
        }
    }
};

TEST_P(Model, RandomSequenceAgreesWithTheModelAndTheTools) {
    int bits = GetParam();
    std::string img = bits == 12 ? mkfs_image(12, 8000, "model12.img")
                                 : our_image(bits, bits == 32 ? (40u << 20) : (16u << 20), "model.img");
    {
        Drive d(img);
        ASSERT_EQ(d.status, 0);
        for (int i = 0; i < 1500; i++) {
            SCOPED_TRACE("step " + std::to_string(i));
            step();
            if (HasFatalFailure()) return;
            // Compares the whole tree after 250, 500 and so on up to 1500 steps, since reading
            // back all files at each step would be slow.
            if (i % 250 == 249) {
                compare(root, "C:\\");
                if (HasFatalFailure()) return;
            }
        }
        compare(root, "C:\\");
        EXPECT_GE(root.children.size(), 4u);  // the sequence did build a tree
    }
    // The drive's scope has ended, so the volume is unmounted before the outside tools read the
    // image.
    std::string report;
    EXPECT_TRUE(fsck_clean(img, &report)) << report;
    std::filesystem::path out = scratch() + "/model-out";
    // The cases can share one scratch folder, and leftovers of an earlier one would count as extra
    // entries.
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    int st = 0;
    // The quotes keep the host shell from expanding the wildcard, which mcopy has to match inside
    // the image.
    std::string copied = mtools("mcopy", img, "-s -n -m '::/*' '" + out.string() + "'", &st);
    ASSERT_EQ(st, 0) << copied;
    compare_host(root, out);
}

INSTANTIATE_TEST_SUITE_P(Fat, Model, testing::Values(12, 16, 32),
                         [](const testing::TestParamInfo<int> &i) { return "Fat" + std::to_string(i.param); });

}  // namespace
