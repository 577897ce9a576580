// A default-card boot to image start in fast pacing as a whole tarnsim process (supervisor,
// one boot child, state directory in place from a first run), timed from spawn to exit
// against `true`, the floor of starting any process here. Another tarnsim given as the
// argument (one built from an older tree) runs in the same rounds, so both see the same load.
// The runs take turns; medians are printed with the CPU time of each. Goal: at most 20 ms.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char **environ;

namespace {

constexpr int kRounds = 31;
constexpr double kGoalMs = 20.0;

struct Sample {
    double wall_ms, cpu_ms;
};

// Runs argv with its standard streams on /dev/null; answers its wall and CPU time.
Sample run(const std::vector<std::string> &args, int expected_status)
{
    std::vector<char *> argv;
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    for (int fd = 0; fd < 3; fd++) posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd ? O_WRONLY : O_RDONLY, 0);
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[0]);
        std::exit(1);
    }
    int status = 0;
    rusage ru{};
    while (wait4(pid, &status, 0, &ru) < 0) {}
    double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    posix_spawn_file_actions_destroy(&fa);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != expected_status) {
        std::fprintf(stderr, "%s ended with status 0x%x\n", argv[0], status);
        std::exit(1);
    }
    // wait4 counts the process and the children it waited for (the boot child).
    auto ms = [](const timeval &t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return {wall, ms(ru.ru_utime) + ms(ru.ru_stime)};
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Series {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::vector<double> wall, cpu;
};

}  // namespace

int main(int argc, char **argv)
{
    char dirTemplate[] = "/tmp/tarn-procboot-XXXXXX";
    if (!mkdtemp(dirTemplate)) return 1;
    std::string dir = dirTemplate;
    std::vector<Series> series;
    series.push_back({"true", {"/bin/true"}, 0, {}, {}});
    auto tarnsim = [&](const std::string &name, const std::string &program, const std::string &state) {
        series.push_back({name, {program, "--state", dir + "/" + state, "--fast", "--boots", "1"}, 0, {}, {}});
    };
    tarnsim("tarnsim", TARNSIM_PATH, "card");
    if (argc > 1) tarnsim("other", argv[1], "other-card");
    for (auto &s : series) run(s.args, s.status);  // the state directories are made here
    for (int i = 0; i < kRounds; i++) {
        for (auto &s : series) {
            Sample x = run(s.args, s.status);
            s.wall.push_back(x.wall_ms);
            s.cpu.push_back(x.cpu_ms);
        }
    }
    double load[3] = {};
    if (getloadavg(load, 3) < 1) load[0] = -1;
    std::printf("tarnsim_boot: default card to image start, fast pacing, %d rounds, load average %.1f\n", kRounds, load[0]);
    for (const auto &s : series)
        std::printf("  %-8s median %6.2f ms wall, %6.2f ms CPU (best %.2f ms)\n", s.name.c_str(), median(s.wall),
                    median(s.cpu), *std::min_element(s.wall.begin(), s.wall.end()));
    double ours = median(series[1].wall);
    std::printf("tarnsim_boot: %.2f ms, %.2f ms above true (goal: at most %.0f ms)", ours, ours - median(series[0].wall),
                kGoalMs);
    if (series.size() > 2) std::printf("; the other tarnsim %.2f ms", median(series[2].wall));
    std::printf("\n");
    std::system(("rm -rf " + dir).c_str());
    return 0;
}
