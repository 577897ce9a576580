/*
 * Puts a simulated card together for one test, boots it and runs the test's code in a task of its
 * own. The card, the console and the SD image, if there is one, are installed before power-on,
 * because the boot already uses them. The path of the image doubles as the sign that one exists,
 * both for the run and for the clean-up.
 */
#include "dsp_card.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "board/tarn.h"
#include "boot_card.h"
#include "card_task.h"
#include "host/console.h"
#include "host/media.h"

namespace dsp_test {

DspCard::DspCard() {}

DspCard::~DspCard()
{
    if (sdImage.empty()) return;
    unlink(sdImage.c_str());
    rmdir(sdImage.substr(0, sdImage.rfind('/')).c_str());  // the scratch folder, once empty
}

void DspCard::withFiles(const std::map<std::string, std::vector<uint8_t>> &files)
{
    sdImage = boot_test::freshImage("dsp_sd.img", 32ull << 20, 16);
    for (const auto &[path, bytes] : files) boot_test::putFile(sdImage, path, bytes);
}

host::BootResult DspCard::run(std::function<void()> body, host::Nanoseconds limit)
{
    // On the bus only now: the SD image is written by a child process with a card of its own.
    EXPECT_TRUE(card.install());
    host::console::install();
    if (!sdImage.empty()) host::media::install(sdImage);
    harness::power_on_with([] { tarn::boardInitate(); });
    harness::spawn("TEST", 10, [body = std::move(body)] {
        NU_Sleep(1);
        body();
        // Set only after body has returned, so finished() tells a complete run from one cut off by
        // the limit.
        card_task::done() = true;
    });
    return card_task::finish(limit);
}

bool DspCard::finished() const { return card_task::done(); }

std::string DspCard::console() const { return host::console::output(); }

std::string DspCard::trace(const std::string &prefix) const
{
    std::string lines;
    for (const host::TraceEvent &e : host::trace_events()) {
        if (e.name.compare(0, prefix.size(), prefix) == 0) lines += e.name + " " + e.values + "\n";
    }
    return lines;
}

std::vector<uint8_t> pattern(std::size_t n, uint8_t seed)
{
    std::vector<uint8_t> bytes(n);
    // A linear congruential generator: the same seed gives the same bytes every time. The output
    // is taken from bit 16 up, since the low bits of such a generator repeat quickly.
    uint32_t x = seed * 2654435761u + 1;
    for (auto &b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return bytes;
}

}  // namespace dsp_test
