// COPY A:\BIG.BIN C:\BIG.BIN of a 64 MiB file at the monitor's prompt under tarnsim (fast
// pacing), against mcopy copying the same file between the same two images. The monitor's
// copy time is a run with the COPY line less the same run without it (boot, monitor and
// shutdown of the run cost both the same). Each is run several times in turn, the SD image
// fresh each time; the best and the median are printed with their ratios, for two layouts
// of the images: small clusters (long chains) and an SD card's 32 KiB clusters. Goal: the
// monitor's copy at most 1.5 times mcopy's time on the small clusters (its FAT and FSInfo
// change with every 1 KiB write) and at most mcopy's own on the 32 KiB ones.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr size_t kFile = 64u << 20;
constexpr int kRuns = 5;

std::string dir;

void fail(const std::string &what)
{
    std::fprintf(stderr, "bench_monitor_copy: %s\n", what.c_str());
    std::exit(1);
}

void sh(const std::string &command)
{
    if (std::system(command.c_str()) != 0) fail("failed: " + command);
}

double timed(const std::string &command)
{
    auto t0 = std::chrono::steady_clock::now();
    int rc = std::system(command.c_str());
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // tarnsim ends the run with quit: status 7.
    if (rc != 0 && !(WIFEXITED(rc) && WEXITSTATUS(rc) == 7)) fail("failed (" + std::to_string(rc) + "): " + command);
    return s;
}

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeText(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Data that neither repeats nor compresses.
void writePattern(const std::string &path)
{
    std::vector<char> data(kFile);
    uint32_t x = 2463534242u;
    for (char &c : data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double best(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

// One layout of the two images: the monitor's copy and mcopy, each kRuns times in turn.
void measure(const std::string &what, const std::string &options, const std::string &kib, const std::string &big,
             double goal)
{
    const std::string usb = dir + "/usb.img", sdFresh = dir + "/sd-fresh.img", sd = dir + "/sd.img";
    sh("rm -f " + usb + " " + sdFresh);
    for (const std::string &image : {usb, sdFresh}) sh("mkfs.fat -C " + options + " " + image + " " + kib + " >/dev/null");
    std::string mtools = "MTOOLS_SKIP_CHECK=1 MTOOLSRC=" + dir + "/mtoolsrc";
    writeText(dir + "/mtoolsrc", "drive a: file=\"" + usb + "\"\ndrive c: file=\"" + sd + "\"\n");
    sh(mtools + " mcopy " + big + " a:BIG.BIN");

    const std::string head = "expect \"\\r3 >>>\"\nsend m\nexpect 2ndboot>>\n";
    const std::string copy = "send \"COPY A:\\\\BIG.BIN C:\\\\BIG.BIN\\r\"\nexpect 2ndboot>> 60m\n";
    const std::string tail = "quit\n";
    writeText(dir + "/copy.txt", head + copy + tail);
    writeText(dir + "/idle.txt", head + tail);
    auto tarnsim = [&](const std::string &script) {
        return std::string(TARNSIM_PATH) + " --state " + dir + "/state --sd " + sd + " --usb " + usb +
               " --fast --boots 1 --max-time 120m --script " + dir + "/" + script + " </dev/null >" + dir +
               "/console.txt 2>&1";
    };
    const std::string fresh = "cp --sparse=always " + sdFresh + " " + sd;

    sh(fresh);
    timed(tarnsim("idle.txt"));  // first run: the state directory is made
    std::vector<double> monitor, idle, mcopy;
    for (int i = 0; i < kRuns; i++) {
        sh(fresh);
        double withCopy = timed(tarnsim("copy.txt"));
        if (i == 0) {
            std::string console = slurp(dir + "/console.txt");
            if (console.find("COPY A:\\BIG.BIN C:\\BIG.BIN\r\n2ndboot>>") == std::string::npos)
                fail("the monitor did not copy quietly:\n" + console);
            sh(mtools + " mcopy -n c:BIG.BIN " + dir + "/back.bin && cmp -s " + big + " " + dir + "/back.bin");
            sh("fsck.fat -n " + sd + " >/dev/null");
        }
        sh(fresh);
        double without = timed(tarnsim("idle.txt"));
        monitor.push_back(withCopy - without);
        idle.push_back(without);
        sh(fresh);
        mcopy.push_back(timed(mtools + " mcopy a:BIG.BIN c:BIG.BIN"));
    }
    double mb = static_cast<double>(kFile) / (1 << 20);
    std::printf("%s\n", what.c_str());
    std::printf("  monitor COPY A: to C:   best %.3f s, median %.3f s (%.0f MiB/s); the run around it %.3f s\n",
                best(monitor), median(monitor), mb / median(monitor), median(idle));
    std::printf("  mcopy a: to c:          best %.3f s, median %.3f s (%.0f MiB/s)\n", best(mcopy), median(mcopy),
                mb / median(mcopy));
    std::printf("  ratio monitor/mcopy: best %.2fx, median %.2fx (goal: at most %.2fx)\n", best(monitor) / best(mcopy),
                median(monitor) / median(mcopy), goal);
}

}  // namespace

int main()
{
    char dirTemplate[] = "/tmp/tarn-copybench-XXXXXX";
    if (!mkdtemp(dirTemplate)) return 1;
    dir = dirTemplate;
    const std::string big = dir + "/big.bin";
    writePattern(big);
    std::printf("a 64 MiB file from the USB stick image to the SD card image; tarnsim in fast pacing\n");
    measure("FAT32 images of 256 MiB as mkfs.fat makes them (512-byte clusters)", "-F 32", "262144", big, 1.5);
    measure("FAT32 images of 4 GiB with 32 KiB clusters, as SD cards are formatted", "-F 32 -s 64", "4194304", big, 1.0);
    sh("rm -rf " + dir);
    return 0;
}
