#include "board_card.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "host/bus.h"
#include "host/console.h"
#include "host/kernel.h"
#include "host/media.h"
#include "nucleus.h"
#include "test_image.h"

namespace board_test {

BoardCard *BoardCard::current = nullptr;

namespace {

NU_TASK testTask;
std::function<void()> testBody;
bool *testFinished = nullptr;

void testTaskEntry(UNSIGNED, VOID *)
{
    // Starts at the first tick, inside run_until: power_on returns before the body runs.
    NU_Sleep(1);
    testBody();
    *testFinished = true;
    // The flag is already true here, so a waiter that checks it on this wake-up sees the end of
    // the body.
    host::notify();
}

}  // namespace

BoardCard::BoardCard()
{
    current = this;
    auto log = [this](uint32_t address, uint32_t value) { writes.push_back({host::now(), address, value}); };
    // Each offset holds one byte whatever the access width, but the log keeps the whole value:
    // writing 0x1FF stores 0xFF and records 0x1FF.
    host::bus::add_block({"test-fpga", kFpga, sizeof fpga,
                          [this](uint32_t offset, int) -> uint32_t { return fpga[offset]; },
                          [this, log](uint32_t offset, int, uint32_t value) {
                              fpga[offset] = static_cast<uint8_t>(value);
                              log(kFpga + offset, value);
                          }});
    // The base drops twelve address bits and the offset test keeps eight, so kGpioData has to lie
    // in the first 0x100 bytes of its 4 KiB page.
    host::bus::add_block({"test-gpio", kGpioData & ~0xFFFu, 0x100,
                          [this](uint32_t offset, int) -> uint32_t {
                              return offset == (kGpioData & 0xFF) ? gpio : 0;
                          },
                          [this, log](uint32_t offset, int, uint32_t value) {
                              if (offset == (kGpioData & 0xFF)) gpio = value;
                              log((kGpioData & ~0xFFu) + offset, value);
                          }});
    // Writes here are only logged; reads of kGpporcr keep returning the gpporcr member.
    host::bus::add_block({"test-guts", kGpporcr & ~0xFFFu, 0x1000,
                          [this](uint32_t offset, int) -> uint32_t {
                              return offset == (kGpporcr & 0xFFF) ? gpporcr : 0;
                          },
                          [this, log](uint32_t offset, int, uint32_t value) {
                              uint32_t address = (kGpporcr & ~0xFFFu) + offset;
                              log(address, value);
                              // Only the first write of 2 ends the boot. It is logged beforehand,
                              // and the console text is captured before end_boot.
                              if (address == kRstcr && value == 2 && !reset) {
                                  reset = true;
                                  consoleAtReset = host::console::output();
                                  host::end_boot(host::Outcome::ResetController);
                              }
                          }});
}

namespace {

std::string formattedImage(const char *name)
{
    return harness::formatted_image(testing::TempDir() + "board_" + name + "_" + std::to_string(getpid()) + ".img");
}

}  // namespace

BoardCard::~BoardCard()
{
    for (const std::string &image : {sdImage, usbImage}) {
        if (!image.empty()) unlink(image.c_str());
    }
}

void BoardCard::withSdCard() { sdImage = formattedImage("sd"); }
void BoardCard::withUsbStick() { usbImage = formattedImage("usb"); }

// The caller must pass a flag that is false and outlives the run, since nothing here clears it.
host::BootResult runInTask(std::function<void()> body, host::Nanoseconds span, std::function<void()> setup,
                           bool *finished)
{
    host::console::install();
    testBody = std::move(body);
    testFinished = finished;
    host::set_test_application([setup](NU_MEMORY_POOL *pool, NU_MEMORY_POOL *) -> STATUS {
        // Runs before the task exists, so the body finds its effects in place.
        if (setup) setup();
        constexpr UNSIGNED kStack = 0x10000;
        VOID *stack = nullptr;
        STATUS status = NU_Allocate_Memory(pool, &stack, kStack, NU_NO_SUSPEND);
        if (status != NU_SUCCESS) return status;
        return NU_Create_Task(&testTask, "BTEST", testTaskEntry, 0, nullptr, stack, kStack, 10, 0,
                              NU_PREEMPT, NU_START);
    });
    host::power_on();
    return host::run_until([finished] { return *finished; }, host::now() + span);
}

host::BootResult BoardCard::run(std::function<void()> body, host::Nanoseconds span,
                                std::function<void()> setup)
{
    host::media::install(sdImage, usbImage);
    return runInTask(std::move(body), span, std::move(setup), &finished_);
}

std::vector<Write> BoardCard::writesTo(uint32_t address) const
{
    std::vector<Write> found;
    for (const Write &w : writes) {
        if (w.address == address) found.push_back(w);
    }
    return found;
}

std::vector<uint32_t> BoardCard::valuesWritten(uint32_t address) const
{
    std::vector<uint32_t> values;
    for (const Write &w : writesTo(address)) values.push_back(w.value);
    return values;
}

std::string BoardCard::console() const { return host::console::output(); }

}  // namespace board_test
