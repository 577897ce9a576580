// The 8.3 wildcard matcher and the batch path rule, on their own.
#include <gtest/gtest.h>

#include <string>

#include "batch/batch.h"
#include "batch/bpath.h"

namespace {

// A match must cover the whole name: ABC refuses ABCD, and *ABCDEFG refuses ABCDEFGX for its
// trailing X. A name without a dot still fits *.* and *., while ? takes exactly one character, so
// ?.TXT refuses both AB.TXT and .TXT.
TEST(BatchMatch, PatternsAgainstNames)
{
    struct Case {
        const char *pattern, *name;
        // 0 for a match, 1 for none.
        int result;
    } cases[] = {
        {"*.TXT", "README.TXT", 0},
        {"*.TXT", "README.DOC", 1},
        {"R*", "README", 0},
        {"R*", "README.TXT", 0},
        {"*ME", "README", 0},
        {"*ME", "READ", 1},
        {"*AD*", "README.TXT", 0},
        {"*AD*", "RAED.TXT", 1},
        {"*.*", "README", 0},
        {"*.*", "A.B", 0},
        {"*.", "README", 0},
        {"*.", "README.TXT", 1},
        {"ABC", "ABCD", 1},
        {"ABC", "ABC", 0},
        {"ABCDEFG?.TXT", "ABCDEFGH.DOC", 1},
        {"ABCDEFG?.TXT", "ABCDEFGH.TXT", 0},
        {"?.TXT", "A.TXT", 0},
        {"?.TXT", "AB.TXT", 1},
        {"?.TXT", ".TXT", 1},
        {"A?C.*", "ABC.DOC", 0},
        {"*.T*", "X.TXT", 0},
        {"*.T*", "X.DOC", 1},
        {"*.*T", "X.TXT", 0},
        {"*.*T", "X.TXA", 1},
        {"*.?", "X.C", 0},
        {"*.?", "X.CC", 1},
        {"**", "ANYNAME.EXT", 0},
        {"*ABCDEFG", "XABCDEFG", 0},
        {"*ABCDEFG", "ABCDEFGX", 1},
        {"*.TXT", "VERYLONGNAME.TXT", 1},  // 16 characters
        {"*.TXTTXTTXTXT", "A.TXT", 1},     // 13 characters
    };
    for (const Case &c : cases) {
        // Copied for each row because data() of a non-const string gives a writable pointer, which
        // the literals in the table cannot.
        std::string pattern = c.pattern, name = c.name;
        EXPECT_EQ(isFileNameMatch(pattern.data(), name.data()), c.result) << c.pattern << " with " << c.name;
    }
}

TEST(BatchPath, RuleAndDestinationCase)
{
    struct Case {
        std::string arg;
        bool destination;
        int result;
        std::string out;
    } cases[] = {
        {"A:\\X.TXT", false, 0, "A:\\X.TXT"},
        {"E:\\X", false, 0, "E:\\X"},
        {"X.TXT", false, 0, "C:\\X.TXT"},
        {"B:\\X", false, 0, "C:\\B:\\X"},
        {"A:X", false, 0, "C:\\A:X"},
        {"A:X.TXT", true, 0, "A:\\X.TXT"},
        {"D:", true, 0, "D:\\"},
        {"B:X", true, 0, "C:\\B:X"},
        {"\\DATA", false, 0, "C:\\\\DATA"},
        {std::string(60, 'N'), false, 0, "C:\\" + std::string(60, 'N')},
        {std::string(61, 'N'), false, 1, ""},
        {"C:" + std::string(61, 'N'), true, 1, ""},
    };
    for (const Case &c : cases) {
        // Zeroed for each row, so a refused path must leave it reading as empty.
        char out[kBatchPathSize] = {};
        EXPECT_EQ(batchPath(c.arg.c_str(), out, c.destination), c.result) << c.arg;
        EXPECT_EQ(std::string(out), c.out) << c.arg;
    }
}

}  // namespace
