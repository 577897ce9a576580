// The test programs' main. Every test case needs a process of its own (a card boot wants
// fresh static data), which ctest gives by running one case per call. Run directly, with
// a filter that selects several cases or none, the program gives each selected case its
// own forked child and sums up, so `./loader_test` behaves as it does under ctest.
// Each program also gets a scratch folder of its own as testing::TempDir(), removed when
// every case passed (a failure keeps it for a look), so images and state folders do not pile
// up in /tmp.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::string scratch_dir;
pid_t scratch_owner = 0;

// A program that leaves through exit() rather than main's return still takes away its
// folder when nothing was put in it; forked children never do.
void remove_if_empty()
{
    std::error_code ignored;
    if (getpid() == scratch_owner && std::filesystem::is_empty(scratch_dir, ignored))
        std::filesystem::remove(scratch_dir, ignored);
}

std::string make_scratch(const char *program)
{
    const char *base = std::getenv("TEST_TMPDIR");
    if (base == nullptr || *base == '\0')
        base = std::getenv("TMPDIR");
    if (base == nullptr || *base == '\0')
        base = "/tmp";
    std::string name = std::filesystem::path(program).filename().string();
    std::string pattern = std::string(base) + "/tarn-" + name + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        return "";
    setenv("TEST_TMPDIR", pattern.c_str(), 1);
    scratch_dir = pattern;
    scratch_owner = getpid();
    std::atexit(remove_if_empty);
    return pattern;
}

int finish(const std::string &scratch, int status)
{
    if (scratch.empty())
        return status;
    if (status == 0) {
        std::error_code ignored;
        std::filesystem::remove_all(scratch, ignored);
    } else {
        std::fprintf(stderr, "scratch files kept in %s\n", scratch.c_str());
    }
    return status;
}

// ctest names one case exactly: that runs here, in this process.
bool names_one_case(const std::string &filter)
{
    return !filter.empty() && filter.find_first_of("*?:-") == std::string::npos;
}

// The cases the filter selects, as the program's own listing gives them (the filter is
// applied only inside a run, so a child lists them).
std::vector<std::string> selected_cases()
{
    std::vector<std::string> names;
    int out[2];
    if (pipe(out) != 0)
        return names;
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        GTEST_FLAG_SET(list_tests, true);
        _exit(RUN_ALL_TESTS());
    }
    close(out[1]);
    std::string listing;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        listing.append(buffer, size_t(n));
    close(out[0]);
    if (child > 0)
        waitpid(child, nullptr, 0);

    // "Suite.   # TypeParam = ..." then "  Case   # GetParam() = ..." per case.
    std::string suite;
    size_t at = 0;
    while (at < listing.size()) {
        size_t end = listing.find('\n', at);
        if (end == std::string::npos)
            end = listing.size();
        std::string line = listing.substr(at, end - at);
        at = end + 1;
        std::string word = line.substr(0, line.find("  #", 2));
        if (word.rfind("  ", 0) == 0)
            names.push_back(suite + word.substr(2));
        else if (!word.empty() && word.back() == '.')
            suite = word;
    }
    return names;
}

// Runs one case in a child process; answers a description of its failure, or "".
std::string run_alone(const std::string &name)
{
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0)
        return "could not fork";
    if (child == 0) {
        GTEST_FLAG_SET(filter, name);
        std::fflush(nullptr);
        _exit(RUN_ALL_TESTS());
    }
    int status = 0;
    if (waitpid(child, &status, 0) < 0)
        return "lost its process";
    if (WIFSIGNALED(status))
        return "killed by signal " + std::to_string(WTERMSIG(status));
    if (WEXITSTATUS(status) != 0)
        return "exit status " + std::to_string(WEXITSTATUS(status));
    return "";
}

}  // namespace

int main(int argc, char **argv)
{
    const std::string scratch = make_scratch(argv[0]);
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests) || names_one_case(GTEST_FLAG_GET(filter)))
        return finish(scratch, RUN_ALL_TESTS());
    const std::vector<std::string> names = selected_cases();
    if (names.size() <= 1)
        return finish(scratch, RUN_ALL_TESTS());

    std::vector<std::string> failed;
    for (const std::string &name : names) {
        std::string why = run_alone(name);
        if (!why.empty())
            failed.push_back(name + " (" + why + ")");
    }
    std::printf("\n[==========] %zu tests, each in its own process.\n", names.size());
    std::printf("[  PASSED  ] %zu tests.\n", names.size() - failed.size());
    for (const std::string &f : failed)
        std::printf("[  FAILED  ] %s\n", f.c_str());
    return finish(scratch, failed.empty() ? 0 : 1);
}
