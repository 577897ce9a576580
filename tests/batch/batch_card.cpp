/*
 * Prepares disk images in a scratch folder shared by the whole process and runs test code against
 * them in a card task. runInCardTask installs the card, console and media before the body starts,
 * and cardFile then reads through the card's file calls.
 */
#include "batch_card.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "card.h"
#include "card_task.h"
#include "host/console.h"
#include "host/media.h"
#include "nu_file.h"
#include "test_image.h"

namespace batch_test {

std::string scratch()
{
    static std::string dir;
    static pid_t owner = 0;
    if (dir.empty()) {
        char name[] = "/tmp/tarn-batch-XXXXXX";
        dir = mkdtemp(name) ? name : "/tmp";
        // The images go with the process that made them, not with a forked child.
        owner = getpid();
        // The handler cannot capture, so dir and owner are static. Registered after dir was
        // constructed, it runs before dir is destroyed. The /tmp fallback gets no handler, which
        // would delete /tmp itself.
        if (dir != "/tmp") std::atexit([] {
            if (getpid() == owner) std::filesystem::remove_all(dir);
        });
    }
    return dir;
}

std::string freshImage(const std::string &name, uint64_t bytes, int fatBits)
{
    return harness::formatted_image(scratch() + "/" + name, bytes, fatBits);
}

std::string cardFile(const std::string &path)
{
    INT fd = NU_Open(path.c_str(), PO_RDONLY, PS_IREAD);
    if (fd < 0) return "<missing>";
    std::string data;
    char buffer[4096];
    for (INT32 n; (n = NU_Read(fd, buffer, sizeof buffer)) > 0;) data.append(buffer, size_t(n));
    NU_Close(fd);
    return data;
}

bool runInCardTask(const std::string &sd, const std::string &usb, std::function<void()> body,
                   host::Nanoseconds limit)
{
    // The card's registers: the system's file hooks light the access lamp.
    static sim::Card card{sim::BoardSettings{}};
    // The card is built once per process, but these installs run on every call.
    card.install();
    host::console::install();
    host::media::install(sd, usb);
    card_task::run(std::move(body), limit);
    return card_task::done();
}

}  // namespace batch_test
