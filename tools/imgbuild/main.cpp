// imgbuild: writes an image file around a payload.
//   imgbuild --load 0x1000000 [--magic KZTEXEC] [--compress] -o MAIN.BIN payload.bin
#include "imgbuild.h"

#include <CLI/CLI.hpp>

#include <cstdio>

namespace {

// Stores the most significant byte first whatever the host's byte order: the shift runs from 56 at
// i = 0 down to 0 at i = 7, so 1 becomes seven zero bytes followed by 01.
std::array<uint8_t, 8> bytes8(uint64_t v) {
    std::array<uint8_t, 8> out{};
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"Writes an image file: the 32-byte image header around a payload, plain or "
                 "as one zlib stream."};
    imgbuild::Spec spec;
    std::string output, payload_path, raw_magic;
    std::size_t pattern_size = 0;
    uint32_t last = 0;
    uint64_t reserved = 0, mark = 0;
    app.add_option("payload", payload_path, "File holding the image body (after the header)")
        ->check(CLI::ExistingFile);
    app.add_option("--pattern", pattern_size, "Use a generated body of this many bytes instead");
    app.add_option("-o,--output", output, "Image file to write")->required();
    // A CLI11 check accepts the value when it returns an empty string; other text rejects it and
    // becomes the error message.
    app.add_option("--magic", spec.magic, "Magic text, up to 7 characters (KZTEXEC, KZTLOAD, KZTBOOT)")
        ->check([](const std::string &m) { return m.size() <= 7 ? "" : "at most 7 characters"; });
    app.add_option("--raw-magic", raw_magic, "The 8 magic bytes as given, without a terminating NUL")
        ->check([](const std::string &m) { return m.size() == 8 ? "" : "exactly 8 characters"; });
    app.add_option("--load", spec.load, "Load address")->required();
    // The option handle is kept because the value alone cannot tell an explicit --last 0 from no
    // --last at all.
    auto *last_opt = app.add_option("--last", last, "Last address (default: load + file size)");
    app.add_flag("-z,--compress", spec.compress, "Write the whole image as one zlib stream");
    app.add_option("--reserved", reserved, "Bytes 24-31 as one 64-bit number (malformed when non-zero)");
    app.add_option("--mark", mark, "Bytes 8-15 as one 64-bit number (a plain image has 0)");
    app.add_option("--truncate", spec.truncate, "Cut this many bytes off the end of the file");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // Asking for help also arrives as a ParseError; exit() prints the text and returns 0 for
        // it, while real parse errors are all folded into status 2.
        return app.exit(e) == 0 ? 0 : 2;
    }

    if (last_opt->count()) spec.last = last;
    // The check on --raw-magic lets through exactly 8 characters, so a non-empty string has a byte
    // for every index in the loop.
    if (!raw_magic.empty()) {
        std::array<uint8_t, 8> m{};
        for (int i = 0; i < 8; ++i) m[i] = static_cast<uint8_t>(raw_magic[i]);
        spec.raw_magic = m;
    }
    spec.reserved = bytes8(reserved);
    spec.mark = bytes8(mark);

    std::vector<uint8_t> body;
    std::string error;
    // A payload file wins over --pattern, which is then ignored; with neither given, the body is
    // requested with size 0.
    if (!payload_path.empty()) {
        if (!imgbuild::read_file(payload_path, body, error)) {
            std::fprintf(stderr, "imgbuild: %s\n", error.c_str());
            return 2;
        }
    } else {
        body = imgbuild::pattern(pattern_size);
    }
    auto image = imgbuild::build(spec, body);
    if (!imgbuild::write_file(output, image, error)) {
        std::fprintf(stderr, "imgbuild: %s\n", error.c_str());
        return 2;
    }
    return 0;
}
