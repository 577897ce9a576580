/*
 * Plays typed steps against tarnsim and returns what came out. The steps become a script in the
 * scratch folder, tarnsim runs there through the shell, and its output files are read back into a
 * Session, with the console text cut into replies at the prompts. The folder is made on first use
 * and shared by the whole process, and a test environment removes it at the end.
 */
#include "session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "slurp.h"

namespace monitor_test {
namespace {

// Text before the first prompt is dropped, and the last reply runs to the end of the output.
// Without a prompt the list is empty.
std::vector<std::string> splitAtPrompts(const std::string &console)
{
    static const std::string prompt = "2ndboot>>";
    std::vector<std::string> replies;
    size_t at = console.find(prompt);
    while (at != std::string::npos) {
        size_t from = at + prompt.size();
        at = console.find(prompt, from);
        replies.push_back(console.substr(from, at == std::string::npos ? std::string::npos : at - from));
    }
    return replies;
}

// Lets the cleanup ask whether a folder was made without calling scratch(), which would make one.
bool &scratchMade()
{
    static bool made = false;
    return made;
}

// Each case runs in a process of its own: its folder goes with it, unless it failed.
class ScratchCleanup : public testing::Environment {
public:
    void TearDown() override
    {
        if (scratchMade() && !testing::UnitTest::GetInstance()->Failed()) {
            std::system(("rm -rf '" + scratch() + "'").c_str());
        }
    }
};
testing::Environment *const cleanup = testing::AddGlobalTestEnvironment(new ScratchCleanup);

}  // namespace

Step line(const std::string &text) { return Step{text + "\r"}; }

std::string scratch()
{
    // The initialiser runs once per process, so the name is that of the first test to ask, and the
    // process number keeps parallel runs apart.
    static std::string dir = [] {
        const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
        std::string d = testing::TempDir() + "monitor_" + (info ? info->name() : "x") + "_" + std::to_string(getpid());
        std::system(("rm -rf '" + d + "'").c_str());
        mkdir(d.c_str(), 0700);
        scratchMade() = true;
        return d;
    }();
    return dir;
}

std::string quoted(const std::string &text)
{
    std::string out = "\"";
    // The unsigned type keeps bytes from 0x80 up at two hex digits. A carriage return becomes
    // \x0D, so a step's keys stay on one script line.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

Session runScript(const std::string &script, const Card &card)
{
    std::string dir = scratch();
    {
        // The temporary stream closes at the end of the statement, so the script is written out
        // before tarnsim opens it.
        std::ofstream(dir + "/s.txt", std::ios::binary) << script;
    }
    std::string command = "cd '" + dir + "' && " TARNSIM " --state card --fast --max-time 10m --boots " +
                          std::to_string(card.boots) + " --script s.txt --trace trace.txt";
    if (!card.sd.empty()) command += " --sd '" + card.sd + "'";
    if (!card.usb.empty()) command += " --usb '" + card.usb + "'";
    if (!card.args.empty()) command += " " + card.args;
    command += " </dev/null >out.txt 2>err.txt";
    Session s;
    int raw = std::system(command.c_str());
    s.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    s.console = slurp(dir + "/out.txt");
    s.err = slurp(dir + "/err.txt");
    s.trace = slurp(dir + "/trace.txt");
    s.replies = splitAtPrompts(s.console);
    return s;
}

Session run(const std::vector<Step> &steps, const Card &card)
{
    // The first prompt is awaited here, before any step, so a step's default expect means the
    // prompt after its own command.
    std::string script = "expect \"\\r3 >>>\"\nsend m\nexpect 2ndboot>>\n";
    for (const Step &step : steps) {
        if (!step.keys.empty()) script += "send " + quoted(step.keys) + "\n";
        if (!step.expect.empty()) script += "expect " + quoted(step.expect) + "\n";
    }
    if (card.exit) script += "send \"EXIT\\r\"\nexpect \"Now Booting!\"\n";
    return runScript(script, card);
}

}  // namespace monitor_test
