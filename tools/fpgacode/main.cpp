// fpgacode: the FPGA programming files.
//   fpgacode asm ALGORITHM.txt OUT.iea       assemble an algorithm file
//   fpgacode data DATA.txt OUT.ied           build a data file
//   fpgacode update VERSION DIR [--size N]   the files that program and refresh the
//                                            simulated card's FPGA with that version
#include "fpgacode.h"
#include "fpga_port.h"
#include "imgbuild.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>

namespace {

int fail(const std::string &message) {
    std::fprintf(stderr, "fpgacode: %s\n", message.c_str());
    return 1;
}

// Runs one text-to-bytes tool over a file; assemble and build_data share the signature that tool
// expects. The output is written only after the tool has succeeded, so a text with errors leaves
// an existing output file untouched.
int translate(const std::string &in, const std::string &out, fpgacode::Output (*tool)(const std::string &)) {
    std::vector<uint8_t> text;
    std::string error;
    if (!imgbuild::read_file(in, text, error)) return fail(error);
    fpgacode::Output o = tool(std::string(text.begin(), text.end()));
    if (!o.ok()) return fail(in + ": " + o.error);
    if (!imgbuild::write_file(out, o.bytes, error)) return fail(error);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"The FPGA programming files: algorithm files (.iea), data files (.ied) and the set "
                 "that programs and refreshes the simulated card's FPGA."};
    app.require_subcommand(1);
    // asm and data both bind in and out. That works because exactly one subcommand is required, so
    // only one of them fills the variables.
    std::string in, out, version_text, dir;
    // Without --size the image fills the whole flash, which is also the upper limit that the
    // option accepts.
    uint32_t size = sim::FpgaPort::kFlashSize;
    auto *as = app.add_subcommand("asm", "Assemble an algorithm text into an algorithm file");
    as->add_option("text", in, "Algorithm text")->required()->check(CLI::ExistingFile);
    as->add_option("output", out, "Algorithm file to write")->required();
    auto *data = app.add_subcommand("data", "Build a data file from its text");
    data->add_option("text", in, "Data text")->required()->check(CLI::ExistingFile);
    data->add_option("output", out, "Data file to write")->required();
    auto *update = app.add_subcommand("update", "Write PRG_DOLV.iea, RFR_DOLV.iea and DOLV_R<VERSION>.ied");
    update->add_option("version", version_text, "The configuration's version, a hex byte such as 2A")->required();
    update->add_option("dir", dir, "Folder to write them into (made when missing)")->required();
    update->add_option("--size", size, "Bytes of the configuration image (a multiple of 16, 32 to 262144)")
        ->check(CLI::Range(32u, sim::FpgaPort::kFlashSize));
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // A request for help arrives as a ParseError too, with exit code 0, and counts as success.
        // Other parse errors become 2, which keeps a wrong command line apart from the 1 that fail
        // returns.
        return app.exit(e) == 0 ? 0 : 2;
    }
    if (as->parsed()) return translate(in, out, fpgacode::assemble);
    if (data->parsed()) return translate(in, out, fpgacode::build_data);
    char *end = nullptr;
    unsigned long version = std::strtoul(version_text.c_str(), &end, 16);
    // At most two characters, all of them used by the conversion: 2A passes, 123 is too long, and
    // 2G stops at the G.
    if (version_text.empty() || version_text.size() > 2 || *end != 0) return fail("version " + version_text + ": expected a hex byte such as 2A");
    // The range check lets through sizes such as 40. program_data emits whole pages only, so the
    // last 8 bytes of such an image would be missing from the data file.
    if (size % sim::FpgaPort::kPageSize) return fail("--size must be a multiple of 16");
    std::error_code ec;
    // The return value is false when the folder already exists, which is no error, so only ec is
    // tested.
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail(dir + ": cannot make the folder: " + ec.message());
    std::string error;
    if (!fpgacode::write_update(static_cast<uint8_t>(version), size, dir, error)) return fail(error);
    return 0;
}
