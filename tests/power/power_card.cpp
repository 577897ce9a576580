/*
 * Sets up a simulated card with image files as its drives and runs test code on it as a task. The
 * constructor installs the card, the console and the media, in that order; run() then starts the
 * task and reports whether it finished. The destructor deletes the image files.
 */
#include "power_card.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "card_task.h"
#include "host/console.h"
#include "host/media.h"
#include "nu_file.h"
#include "test_image.h"

namespace power_test {

namespace {

std::string formattedImage(const char *name)
{
    return harness::formatted_image(testing::TempDir() + "power_" + name + "_" + std::to_string(getpid()) + ".img");
}

}  // namespace

PowerCard::PowerCard(bool usbStick)
{
    EXPECT_TRUE(card.install());
    host::console::install();
    sdImage = formattedImage("sd");
    if (usbStick) usbImage = formattedImage("usb");
    host::media::install(sdImage, usbImage);
}

PowerCard::~PowerCard()
{
    for (const std::string &image : {sdImage, usbImage}) {
        if (!image.empty()) unlink(image.c_str());
    }
}

bool PowerCard::run(std::function<void()> body, host::Nanoseconds limit)
{
    card_task::run(std::move(body), limit);
    return card_task::done();
}

std::string PowerCard::console() const { return host::console::output(); }

void sleepUntil(host::Nanoseconds at)
{
    host::Nanoseconds now = host::now();
    // A time already passed has to leave here, since the difference below would wrap to a very
    // long sleep once cast to UNSIGNED.
    if (at <= now) return;
    // Part ticks are rounded up: 2.5 ticks left become a sleep of 3.
    NU_Sleep(static_cast<UNSIGNED>((at - now + host::kTick - 1) / host::kTick));
}

void spawnFileUser(const char *name, std::function<void()> body)
{
    harness::spawn(name, 10, [body = std::move(body)] {
        EXPECT_EQ(NU_Become_File_User(), NU_SUCCESS);
        body();
        NU_Release_File_User();
    });
}

}  // namespace power_test
