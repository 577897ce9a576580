// The file system's start-up on a card and the media poll task: the parts that need the
// kernel.
#include "host/media.h"

#include "registry.h"

#include "host/kernel.h"
#include "nu_file.h"

namespace host::media {

namespace {

constexpr UNSIGNED kPollTicks = UNSIGNED(kMediaPollPeriod / kTick);
NU_TASK poll_task;
uint8_t poll_stack[16 * 1024];

void poll_main(UNSIGNED, VOID *) {
    for (;;) {
        NU_Sleep(kPollTicks);
        poll_media();
    }
}

// A call's transfers end at a virtual time: the calling task waits for it as for the card's
// DMA, or where it cannot wait (no task, interrupts masked) the time passes busy.
void wait_for_transfers(uint64_t at) {
    if (!host::wait_for_device(at)) host::charge(at - host::now());
}
constexpr fs::TransferClock transfer_clock{&host::now, &wait_for_transfers};

}  // namespace

void insert_stick_at(Nanoseconds at, const std::string &image) {
    host::schedule_at(at, [image] { insert_stick(image); });
}

void pull_stick_at(Nanoseconds at) {
    host::schedule_at(at, [] { pull_stick(); });
}

void install(const std::string &sd_image, const std::string &usb_image) {
    fs::set_user_source(&NU_Current_Task_Pointer);
    fs::set_transfer_clock(&transfer_clock);
    if (!sd_image.empty()) attach(kSdDevice, sd_image);
    if (!usb_image.empty()) insert_stick(usb_image);
    host::add_run_level(7, "FILE", [] {
        if (fs::find_device(kSdDevice)) NU_Mount_File_System("FAT", "C", kSdDevice, nullptr);
        poll_media();  // a stick already in the slot at power-on
        NU_Create_Task(&poll_task, "MEDIA", poll_main, 0, nullptr, poll_stack, sizeof poll_stack, 20, 0,
                       NU_PREEMPT, NU_START);
    });
}

}  // namespace host::media
