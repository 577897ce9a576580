/*
 * Sets up the simulated card for a flash test and supplies its data. A fixture installs the card,
 * the console and, if asked, disk images, runs the test's body as a task and removes the images at
 * the end. Tests place and inspect flash contents directly in the model's memory, around the
 * driver under test, while files go through the file system and so have to be written from inside
 * a run.
 */
#include "sf_card.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "card_task.h"
#include "host/console.h"
#include "host/media.h"
#include "nu_file.h"
#include "test_image.h"

namespace sftest {

namespace {

// The process id in the name keeps test processes that run side by side off each other's image,
// which is 4 MiB.
std::string freshImage(const char *name)
{
    return harness::formatted_image(testing::TempDir() + "spiflash_" + name + "_" + std::to_string(getpid()) + ".img",
                                    4ull << 20);
}

}  // namespace

SfCard::SfCard(Media media)
{
    EXPECT_TRUE(card.install());
    host::console::install();
    // A stick comes in addition to the SD card, never alone; an image that is not wanted keeps an
    // empty path.
    if (media != NoMedia) sdImage = freshImage("sd");
    if (media == SdCardAndStick) usbImage = freshImage("usb");
    if (media != NoMedia) host::media::install(sdImage, usbImage);
}

SfCard::~SfCard()
{
    for (const std::string &image : {sdImage, usbImage})
        if (!image.empty()) unlink(image.c_str());
}

bool SfCard::run(std::function<void()> body, host::Nanoseconds limit)
{
    card_task::run(std::move(body), limit);
    // Answers whether the body finished, so callers assert it before they trust what the body
    // gathered.
    return card_task::done();
}

std::string SfCard::console() const
{
    std::string out;
    // Carriage returns are dropped, so expected texts need only the newline.
    for (char c : host::console::output())
        if (c != '\r') out += c;
    return out;
}

void SfCard::put(uint32_t offset, const Bytes &bytes)
{
    // Written past the driver, without an erase or program being counted. The caller keeps the
    // range inside the flash.
    std::copy(bytes.begin(), bytes.end(), card.flash.contents().begin() + offset);
}

Bytes SfCard::at(uint32_t offset, std::size_t length) const
{
    const auto &c = card.flash.contents();
    return {c.begin() + offset, c.begin() + offset + length};
}

Bytes wave(const Bytes &data, int64_t statedLength)
{
    // A negative length means the true size; any other goes into the header as given, so that it
    // can contradict the data.
    const uint32_t length = statedLength < 0 ? static_cast<uint32_t>(data.size()) : static_cast<uint32_t>(statedLength);
    auto le32 = [](Bytes &b, uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    Bytes w = {'R', 'I', 'F', 'F'};
    le32(w, 36 + length);
    for (char ch : std::string("WAVEfmt ")) w.push_back(static_cast<uint8_t>(ch));
    le32(w, 16);
    // PCM, mono, 8000 Hz, 8000 bytes/s, block 1, 8 bits
    for (uint8_t b : {1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x40, 0x1F, 0, 0, 1, 0, 8, 0}) w.push_back(b);
    for (char ch : std::string("data")) w.push_back(static_cast<uint8_t>(ch));
    le32(w, length);
    w.insert(w.end(), data.begin(), data.end());
    return w;
}

Bytes sound(std::size_t n, uint8_t seed)
{
    Bytes b(n);
    uint32_t x = 0x9E3779B9u * (seed + 1u);
    for (std::size_t i = 0; i < n; ++i) {
        // The byte is taken from the top of the state, as the low bits of such a generator repeat
        // after short periods.
        x = x * 1103515245u + 12345u;
        b[i] = static_cast<uint8_t>(x >> 24);
    }
    return b;
}

void writeFile(const std::string &path, const Bytes &bytes)
{
    const std::string drive = path.substr(0, 2);
    ASSERT_EQ(NU_Become_File_User(), NU_SUCCESS);
    ASSERT_EQ(NU_Open_Disk(drive.c_str()), NU_SUCCESS);
    INT fd = NU_Open(path.c_str(), PO_WRONLY | PO_CREAT | PO_TRUNC | PO_BINARY, PS_IREAD | PS_IWRITE);
    ASSERT_GE(fd, 0) << path;
    // With no bytes the truncating open alone leaves an empty file.
    if (!bytes.empty()) {
        EXPECT_EQ(NU_Write(fd, reinterpret_cast<const CHAR *>(bytes.data()), static_cast<INT32>(bytes.size())),
                  static_cast<INT32>(bytes.size()));
    }
    EXPECT_EQ(NU_Close(fd), NU_SUCCESS);
    EXPECT_EQ(NU_Close_Disk(drive.c_str()), NU_SUCCESS);
}

}  // namespace sftest
