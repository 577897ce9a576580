// Every sector of the 128-sector (16 MiB) boot NOR flash updated through the driver
// (compare, erase, unlock-bypass programming with read-back) against the model with the
// part's own erase and program times, in fast pacing: virtual time over wall time in one
// run. Goal: at least 100 virtual seconds per wall second. An argument updates only that
// many sectors, for a quick look.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "card.h"
#include "card_task.h"
#include "devices/bflash.h"
#include "host/console.h"
#include "imgbuild.h"

int main(int argc, char **argv)
{
    int sectors = argc > 1 ? std::atoi(argv[1]) : sim::NorFlash::kSectors;
    if (sectors < 1 || sectors > sim::NorFlash::kSectors) {
        std::fprintf(stderr, "usage: bench_bflash [sectors 1-%d]\n", sim::NorFlash::kSectors);
        return 2;
    }
    static sim::Card card{sim::BoardSettings{}};
    if (!card.install()) return 1;
    host::console::install();
    const uint32_t size = sim::NorFlash::kSectorSize;
    // The flash holds an old image, so every sector needs its erase.
    card.nor.contents() = imgbuild::pattern(card.nor.size(), 1);
    const std::vector<uint8_t> image = imgbuild::pattern(card.nor.size(), 2);

    int failed = 0;
    host::Nanoseconds virtualStart = 0, virtualEnd = 0;
    auto wallStart = std::chrono::steady_clock::now();
    host::BootResult result = card_task::run(
        [&] {
            bootFlashS29GL128 flash;
            virtualStart = host::now();
            for (int s = 0; s < sectors; s++) failed += flash.update(s, image.data() + std::size_t(s) * size);
            virtualEnd = host::now();
        },
        24 * 3600 * host::kSecond);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    double virt = static_cast<double>(virtualEnd - virtualStart) / host::kSecond;

    bool exact = std::equal(image.begin(), image.begin() + std::ptrdiff_t(sectors) * size, card.nor.contents().begin());
    std::printf("bflash: %d sectors of %u KiB updated (%u erases, %llu word programs) in %.1f virtual s and "
                "%.2f wall s = %.1f virtual s per wall s (goal 100)\n",
                sectors, size / 1024, card.nor.erases(), static_cast<unsigned long long>(card.nor.programs()), virt,
                wall, virt / wall);
    if (!card_task::done() || failed || !exact) {
        std::printf("bflash: the update did not complete (outcome %d, %d sectors failed, contents %s)\n",
                    static_cast<int>(result.outcome), failed, exact ? "exact" : "wrong");
        return 1;
    }
    return 0;
}
