// Power cuts while a music area is rewritten or emptied: the flash part dies after its n-th
// program or erase, for every n over the operation (the same way the FAT sweep cuts every
// sector write). Each cut runs in a child process, as a fresh boot. What the flash then
// holds is the old data with its old end, an empty area (the record holds the start), or
// the new data with its new end; the record's own erase-and-program leaves it erased for
// one step (it then reads as never written) with the data before or after it whole. Never
// an end address over sectors that are erased or half written.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "devices/moh.h"
#include "devices/spiflash.h"
#include "sf_card.h"

using namespace sftest;

namespace {

struct Area {
    uint32_t start, record;
};

struct Scenario {
    Area area;
    Bytes old, fresh;  // fresh empty: the area is emptied
    std::function<void(SfCard &)> prepare;  // in the task, before the cut is armed
    std::function<void()> rewrite;
};

// What the flash holds after a cut: the state's name, or "bad: ..." with the details.
std::string classify(SfCard &c, const Scenario &s)
{
    const Bytes r = c.at(s.area.record, 3);
    const uint32_t end = uint32_t(r[0]) << 16 | uint32_t(r[1]) << 8 | r[2];
    const bool oldWhole = c.at(s.area.start, s.old.size()) == s.old;
    const bool freshWhole = !s.fresh.empty() && c.at(s.area.start, s.fresh.size()) == s.fresh;
    if (end == s.area.start + s.old.size() && oldWhole) return "old";
    if (end == s.area.start) return "empty";
    if (end == 0xFFFFFF && oldWhole) return "record erased, old data";
    if (end == 0xFFFFFF && freshWhole) return "record erased, new data";
    if (!s.fresh.empty() && end == s.area.start + s.fresh.size() && freshWhole) return "new";
    char text[96];
    snprintf(text, sizeof text, "bad: end 0x%06X, old data %s, new data %s", end, oldWhole ? "whole" : "not whole",
             freshWhole ? "whole" : "not whole");
    return text;
}

// One boot in a child: the rewrite with the part dying after cut operations (-1: never).
// Answers the flash's state, and with no cut the number of operations.
std::string runCut(const Scenario &s, int64_t cut)
{
    int fds[2];
    if (pipe(fds) != 0) return "bad: no pipe";
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        std::string answer;
        {
            SfCard c(SfCard::SdCard);
            c.quickPart();
            c.put(s.area.start, s.old);
            const uint32_t oldEnd = s.area.start + static_cast<uint32_t>(s.old.size());
            c.put(s.area.record, {uint8_t(oldEnd >> 16), uint8_t(oldEnd >> 8), uint8_t(oldEnd)});
            uint64_t first = 0;
            bool finished = c.run([&] {
                if (sf_open() != 0) return;
                sf_close();
                s.prepare(c);
                first = c.card.flash.operations();
                if (cut >= 0) c.card.flash.cut_power_after(cut, [] { host::end_boot_from_event(host::Outcome::Stopped); });
                s.rewrite();
            });
            answer = cut < 0 ? std::to_string(c.card.flash.operations() - first) : classify(c, s);
            if (cut >= 0 && !c.card.flash.dead()) answer = finished ? classify(c, s) : "bad: neither cut nor finished";
        }
        ssize_t ignored = write(fds[1], answer.data(), answer.size());
        (void)ignored;
        _exit(0);
    }
    close(fds[1]);
    std::string answer;
    char buffer[256];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return answer.empty() ? "bad: the child ended without an answer" : answer;
}

std::map<std::string, int> sweep(const Scenario &s, const std::vector<int64_t> &cuts)
{
    std::map<std::string, int> states;
    for (int64_t cut : cuts) {
        std::string state = runCut(s, cut);
        EXPECT_EQ(state.rfind("bad", 0), std::string::npos) << "cut after " << cut << " operations: " << state;
        states[state]++;
    }
    return states;
}

TEST(MohPowerCut, EveryCutOfAnUploadLeavesOldEmptyOrNew)
{
    static const Bytes fresh = sound(0x600, 2);  // six pages
    Scenario s{{0x100000, 0xF0000}, sound(0x400, 1), fresh,
               [](SfCard &) { writeFile("C:\\MOH.WAV", wave(fresh)); },
               [] { upload_moh_file_to_flash_from_file(1, const_cast<char *>("C:\\MOH.WAV")); }};
    const std::string total = runCut(s, -1);
    // The record twice (erase, program), 128 data sectors, 6 pages.
    ASSERT_EQ(total, "138");
    std::vector<int64_t> cuts;
    for (int64_t n = 0; n <= 138; ++n) cuts.push_back(n);
    std::map<std::string, int> states = sweep(s, cuts);
    EXPECT_EQ(states, (std::map<std::string, int>{{"old", 1},
                                                   {"record erased, old data", 1},
                                                   {"empty", 135},
                                                   {"record erased, new data", 1},
                                                   {"new", 1}}));
}

TEST(MohPowerCut, ACutWhileAnAreaIsEmptiedLeavesItOldOrEmpty)
{
    Scenario s{{0x600000, 0xF7000}, sound(0x1800, 3), {}, [](SfCard &) {}, [] { delete_moh_file_from_flash(2); }};
    ASSERT_EQ(runCut(s, -1), "514");  // the record twice, 512 data sectors
    // Every cut around the record, and among the data sectors, where each cut is alike.
    std::map<std::string, int> states = sweep(s, {0, 1, 2, 3, 4, 100, 257, 512, 513, 514});
    EXPECT_EQ(states, (std::map<std::string, int>{{"old", 1}, {"record erased, old data", 1}, {"empty", 8}}));
}

}  // namespace
