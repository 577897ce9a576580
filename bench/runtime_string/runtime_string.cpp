// __wrap_memcpy and __wrap_memcmp against the host C library's memcpy and memcmp on aligned
// buffers of 4 KiB and 2 MiB (the image loader's read buffer). Prints the time ratios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "runtime/clibwrap.h"

namespace {

using Copy = void *(*)(void *, const void *, size_t);
using Compare = int (*)(const void *, const void *, size_t);

void *host_memcpy(void *d, const void *s, size_t n) { return std::memcpy(d, s, n); }
int host_memcmp(const void *a, const void *b, size_t n) { return std::memcmp(a, b, n); }

struct Buffers {
    std::vector<unsigned char> a, b;
    explicit Buffers(size_t n) : a(n + 64), b(n + 64)
    {
        for (size_t i = 0; i < n; ++i)
            pa()[i] = pb()[i] = static_cast<unsigned char>(i * 31);
    }
    // Both 64-byte aligned (vector storage is at least 16-byte aligned; round up).
    unsigned char *pa() { return align(a.data()); }
    unsigned char *pb() { return align(b.data()); }
    static unsigned char *align(unsigned char *p)
    {
        return p + ((64 - reinterpret_cast<uintptr_t>(p) % 64) % 64);
    }
};

void copy(benchmark::State &state, Copy fn)
{
    const size_t n = static_cast<size_t>(state.range(0));
    Buffers buffers(n);
    for (auto _ : state) {
        fn(buffers.pa(), buffers.pb(), n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void compare(benchmark::State &state, Compare fn)
{
    const size_t n = static_cast<size_t>(state.range(0));
    Buffers buffers(n);  // equal contents: the whole range is compared
    for (auto _ : state) {
        int r = fn(buffers.pa(), buffers.pb(), n);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

BENCHMARK_CAPTURE(copy, wrap_memcpy, __wrap_memcpy)->Arg(4096)->Arg(2 << 20);
BENCHMARK_CAPTURE(copy, host_memcpy, host_memcpy)->Arg(4096)->Arg(2 << 20);
BENCHMARK_CAPTURE(compare, wrap_memcmp, __wrap_memcmp)->Arg(4096)->Arg(2 << 20);
BENCHMARK_CAPTURE(compare, host_memcmp, host_memcmp)->Arg(4096)->Arg(2 << 20);

// Keeps the time per iteration of every run for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> nanoseconds;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        // With repetitions, the median stands for the run.
        for (const Run &run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.iterations > 0 && (run.run_type == Run::RT_Iteration || median))
                nanoseconds[run.run_name.str()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nratio (system / host C library, time per call; above 1 = slower):\n");
    for (const char *fn : {"memcpy", "memcmp"})
        for (const char *size : {"4096", "2097152"}) {
            const std::string kind = std::string(fn) == "memcpy" ? "copy" : "compare";
            const std::string wrap = kind + "/wrap_" + fn + "/" + size;
            const std::string host = kind + "/host_" + fn + "/" + size;
            if (reporter.nanoseconds.count(wrap) && reporter.nanoseconds.count(host))
                std::printf("  %s %8s bytes: %.2f\n", fn, size,
                            reporter.nanoseconds[wrap] / reporter.nanoseconds[host]);
        }
    benchmark::Shutdown();
    return 0;
}
