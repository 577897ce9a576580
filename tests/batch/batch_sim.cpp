/*
 * Builds FAT images, runs tarnsim on them as a child process and reads the results back, with
 * shell commands and mtools doing the work on the images. The path is put or stick, then runCard,
 * then get, dirLine or attributes on the image, and batchText on the console. Intermediate files
 * have fixed names in the scratch folder and are overwritten by the next call, so results are
 * returned as strings.
 */
#include "batch_sim.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "boot_card.h"

namespace batch_test {
namespace {

// A file that cannot be opened reads as an empty string, so a run that wrote no trace gives an
// empty trace.
std::string readHost(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeHost(const std::string &path, const std::string &data)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// "DIR\\X.TXT" becomes "::DIR/X.TXT"; "::" is how mtools names the image given on its command
// line.
std::string mtoolsPath(const std::string &path)
{
    std::string p = "::";
    for (char c : path) p += c == '\\' ? '/' : c;
    return p;
}

// system returns a wait status, not the exit code: exit 3 comes back as 3, and a shell that could
// not start or was killed as -1.
int shell(const std::string &command)
{
    int rc = std::system(command.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Inner runs of blanks shrink to one as well: "  R  A " becomes "R A".
std::string folded(const std::string &text)
{
    std::istringstream in(text);
    std::string word, out;
    while (in >> word) out += (out.empty() ? "" : " ") + word;
    return out;
}

}  // namespace

// Entries are made in list order, so a directory must come before the files in it. A failed ASSERT
// leaves only this function; the caller goes on with the failure recorded.
void put(const std::string &image, const std::vector<StickFile> &files)
{
    std::string host = scratch() + "/put.bin";
    for (const StickFile &f : files) {
        int status = 0;
        std::string out;
        if (!f.path.empty() && f.path.back() == '\\') {
            out = boot_test::mtools("mmd", image, std::string("'") + mtoolsPath(f.path.substr(0, f.path.size() - 1)) + "'",
                                    &status);
        } else {
            writeHost(host, f.data);
            // The time is set after the write, which would otherwise reset it to now.
            if (!f.time.empty()) {
                ASSERT_EQ(shell("touch -d '" + f.time + "' '" + host + "'"), 0) << f.time;
            }
            // -m carries the host file's time into the image, and -o overwrites an existing entry
            // without asking.
            out = boot_test::mtools("mcopy", image, "-o -m '" + host + "' '" + mtoolsPath(f.path) + "'", &status);
        }
        ASSERT_EQ(status, 0) << f.path << ": " << out;
        if (!f.attributes.empty()) {
            out = boot_test::mtools("mattrib", image, f.attributes + " '" + mtoolsPath(f.path) + "'", &status);
            ASSERT_EQ(status, 0) << f.path << ": " << out;
        }
    }
}

std::string stick(const std::string &name, const std::vector<StickFile> &files, int fatBits, unsigned kib)
{
    std::string image = scratch() + "/" + name;
    // mkfs.fat -C refuses to create a file that already exists, so an image of the same name goes
    // first.
    unlink(image.c_str());
    std::string command = "mkfs.fat -C -F " + std::to_string(fatBits) + " '" + image + "' " + std::to_string(kib) +
                          " >/dev/null 2>&1";
    EXPECT_EQ(shell(command), 0) << command;
    put(image, files);
    return image;
}

std::string get(const std::string &image, const std::string &path)
{
    std::string host = scratch() + "/get.bin";
    unlink(host.c_str());
    int status = 0;
    boot_test::mtools("mcopy", image, "-n '" + mtoolsPath(path) + "' '" + host + "'", &status);
    return status == 0 ? readHost(host) : "<missing>";
}

std::string dirLine(const std::string &image, const std::string &path)
{
    int status = 0;
    std::string out = boot_test::mtools("mdir", image, std::string("'") + mtoolsPath(path) + "'", &status);
    if (status != 0) return "";
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        // Header and summary lines are recognised by their words; the first line left is the
        // entry, such as "X TXT 1000 2019-05-06 7:08".
        std::string f = folded(line);
        // The entry's line: name, extension, size, date, time (and a long name).
        if (!f.empty() && f.find("Volume") == std::string::npos && f.find("Directory") == std::string::npos &&
            f.find("file") == std::string::npos && f.find("bytes") == std::string::npos)
            return f;
    }
    return "";
}

std::string attributes(const std::string &image, const std::string &path)
{
    int status = 0;
    std::string out = boot_test::mtools("mattrib", image, std::string("'") + mtoolsPath(path) + "'", &status);
    if (status != 0) return "<missing>";
    // mattrib prints the letters before the path, so the cut is at "::"; a file without attributes
    // gives "".
    size_t colon = out.find("::");
    return colon == std::string::npos ? out : folded(out.substr(0, colon));
}

CardRun runCard(const std::string &sd, const std::string &usb, std::vector<std::string> script,
                const std::string &options, bool checkStick)
{
    // The doubled backslash puts the two characters \r into the script, not a carriage return.
    if (script.empty()) script = {"expect \"press return key\" 60s", "send \"\\r\""};
    std::string text;
    for (const std::string &line : script) text += line + "\n";
    std::string dir = scratch();
    writeHost(dir + "/script.txt", text);
    std::string log = dir + "/tarnsim.log", trace = dir + "/trace.txt";
    // options stays unquoted so that the shell splits it into separate arguments.
    std::string command = std::string(TARNSIM) + " --state '" + dir + "/card' --sd '" + sd + "'" +
                          (usb.empty() ? "" : " --usb '" + usb + "'") + " --fast --script '" + dir +
                          "/script.txt' --trace '" + trace + "' " + options + " </dev/null >'" + log + "' 2>&1";
    CardRun run;
    // The status is only stored; a caller that cares must check it.
    run.status = shell(command);
    run.console = readHost(log);
    run.trace = readHost(trace);
    std::string report;
    EXPECT_TRUE(boot_test::fsckClean(sd, &report)) << "SD card after the run:\n" << report;
    if (!usb.empty() && checkStick) {
        EXPECT_TRUE(boot_test::fsckClean(usb, &report)) << "USB stick after the run:\n" << report;
    }
    return run;
}

std::string batchText(const std::string &console)
{
    // Both markers are left out of the result, and the first run on the console is the one taken.
    const std::string start = "Batch Process start!\r\n", end = "\r\n\r\n_/_/_/ BATCH [A:\\BATCHUC.TXT] process complete";
    size_t from = console.find(start);
    if (from == std::string::npos) return "<no batch run>";
    from += start.size();
    size_t to = console.find(end, from);
    if (to == std::string::npos) return "<no banner> " + console.substr(from);
    return console.substr(from, to - from);
}

}  // namespace batch_test
