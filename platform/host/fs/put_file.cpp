// Putting a file into a FAT image from the host, without a card: the file system's engine
// on the image for the one call.
#include "host/media.h"

#include "device.h"
#include "engine.h"
#include "names.h"

namespace host::media {

namespace {

bool fail(std::string *why, const std::string &text) {
    if (why) *why = text;
    return false;
}

}  // namespace

bool put_file(const std::string &image, const std::string &path, const std::vector<uint8_t> &bytes, FileTime stamp,
              std::string *why) {
    fs::Path parts;
    for (size_t i = 0; i <= path.size();) {
        size_t j = path.find_first_of("\\/", i);
        if (j == std::string::npos) j = path.size();
        std::string part = path.substr(i, j - i);
        if (part == "." || part == "..") return fail(why, path + ": a path in the image has no . or ..");
        if (!part.empty()) parts.push_back(part);
        i = j + 1;
    }
    if (parts.empty()) return fail(why, path + ": no file name");
    std::string name = fs::trim_name(parts.back());
    if (!fs::valid_long_name(name, nullptr)) return fail(why, path + ": not a valid file name");
    parts.back() = name;
    // Held in 64 bits: on a 32-bit host, whose sizes cannot pass the limit, the test is no warning.
    uint64_t size = bytes.size();
    if (size > 0xFFFFFFFFull) return fail(why, path + ": too large for a FAT file");

    std::string reason;
    auto device = fs::Device::open_image(image, &reason);
    if (!device) return fail(why, reason);
    fs::Engine engine;
    if (engine.mount(device.get()) != 0) return fail(why, image + ": not a FAT image");
    // Let go afterwards: nothing of the call stays behind in the process.
    fs::HeldStamp held(FS_DATESTAMP{0, stamp.date, stamp.time});
    fs::Dir parent;
    fs::Entry entry;
    int r = engine.lookup(parts, parent, entry);
    if (r == 1) return fail(why, image + ": already holds " + path);
    if (r < 0) return fail(why, image + ": no folder for " + path);
    if (engine.create_file(parent, name, 0x20, entry) != 0) return fail(why, image + ": no room for " + path);
    int status = 0;
    fs::Node *node = engine.open_node(parent, entry, status);
    if (!node) return fail(why, image + ": cannot open " + path + " in it");
    int64_t n = bytes.empty() ? 0 : engine.write(node, 0, bytes.data(), static_cast<uint32_t>(bytes.size()));
    engine.close_node(node);
    if (n == static_cast<int64_t>(bytes.size())) return true;
    // What did not fit goes again: the image keeps no part of the file.
    if (engine.lookup(parts, parent, entry) == 1) engine.remove_file(parent, entry);
    return fail(why, image + ": no room for " + std::to_string(bytes.size()) + " bytes of " + path);
}

}  // namespace host::media
