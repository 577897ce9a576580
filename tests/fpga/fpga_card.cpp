/*
 * Keeps one simulated card per test process and runs test code on it as a task. runOnCard makes
 * sure the card exists, starts the body and returns once card_task::finish does. withSdCard is
 * called before the run, while useDriveC and putCardFile belong inside the body, where the file
 * system has a task to work for.
 */
#include "fpga_card.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "card_task.h"
#include "host/console.h"
#include "host/media.h"
#include "nu_file.h"
#include "test_image.h"

namespace fpga_test {

sim::Card &card(const sim::BoardSettings &settings)
{
    // The settings count only at the first call. runOnCard calls card() with the defaults, so a
    // test with settings of its own must call card(settings) before it.
    static sim::Card *c = [&] {
        auto *made = new sim::Card(settings);
        if (!made->install()) std::abort();
        host::console::install();
        return made;
    }();
    return *c;
}

host::BootResult runOnCard(std::function<void()> body, host::Nanoseconds limit, bool *finished)
{
    card();
    card_task::start(std::move(body));
    host::BootResult r = card_task::finish(limit);
    if (finished) *finished = card_task::done();
    return r;
}

void withSdCard()
{
    // Removed when the test process ends.
    static struct Image {
        // Formatted once per process; a later withSdCard installs the same image again.
        std::string path = harness::formatted_image(testing::TempDir() + "fpga_sd_" + std::to_string(getpid()) + ".img",
                                                    8ull << 20, 16);
        ~Image() { unlink(path.c_str()); }
    } image;
    host::media::install(image.path);
}

void useDriveC()
{
    // A failed ASSERT leaves only this function; the calling body goes on.
    ASSERT_EQ(NU_Become_File_User(), NU_SUCCESS);
    ASSERT_EQ(NU_Open_Disk("C:"), NU_SUCCESS);
    ASSERT_EQ(NU_Set_Default_Drive(2), NU_SUCCESS);
}

void putCardFile(const std::string &path, const std::vector<uint8_t> &bytes)
{
    INT fd = NU_Open(path.c_str(), PO_WRONLY | PO_CREAT | PO_TRUNC | PO_BINARY, PS_IREAD | PS_IWRITE);
    ASSERT_GE(fd, 0) << path;
    if (!bytes.empty()) {
        EXPECT_EQ(NU_Write(fd, reinterpret_cast<const CHAR *>(bytes.data()), INT32(bytes.size())), INT32(bytes.size()));
    }
    EXPECT_EQ(NU_Close(fd), NU_SUCCESS);
}

std::vector<std::string> traced(const std::string &name)
{
    std::vector<std::string> values;
    for (const host::TraceEvent &e : host::trace_events()) {
        if (e.name == name) values.push_back(e.values);
    }
    return values;
}

std::string console() { return host::console::output(); }

}  // namespace fpga_test
