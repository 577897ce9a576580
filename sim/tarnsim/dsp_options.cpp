/*
 * Turns the text of the DSP and host-port options into specs, carries a DSP spec into the
 * channel's model, and writes the dumps asked for. The parsers split the text into comma-separated
 * settings and check counts, durations, record files and dump directories straight away, so a bad
 * option is refused with a message before its spec is applied. Parsing changes nothing but the
 * spec; apply_dsp has to run before the card does, and the two dump functions after it, since they
 * write what the models gathered.
 */
#include "dsp_options.h"

#include "imgbuild.h"
#include "script.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace sim {

const char *const kDspHelp =
    "A DSP behind the CPLD channel at every boot: NAME (main, sub, ombel) and settings: absent, fitted, "
    "running (takes no program), silent (no completion, no acknowledge), no-ack, bad-sum (records with a "
    "wrong sum), reject=N (the first N programs not taken), delay=DURATION (added to each transfer), "
    "status=FILE and up=FILE (the records it answers), dump=FILE (what was downloaded since its last reset)";
const char *const kHostPortHelp =
    "The DSP host port at every boot: never-ready, ignore-setups=N, dump=FILE (one line per DMA transfer)";

namespace {

// has_value tells "key" from "key=": a flag written "silent=" is refused as unknown, though its
// value is empty either way.
struct Setting {
    std::string key, value;
    bool has_value = false;
};

// Splits "reject=2,silent" into {reject, 2} and {silent}. An empty text or a trailing comma still
// gives an item, with an empty key, which both parsers refuse. A value cannot hold a comma.
std::vector<Setting> settings(const std::string &text) {
    std::vector<Setting> out;
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t comma = text.find(',', at);
        std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        std::size_t eq = item.find('=');
        // Only the first '=' divides, so a file name may contain more of them.
        out.push_back({item.substr(0, eq), eq == std::string::npos ? "" : item.substr(eq + 1), eq != std::string::npos});
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return out;
}

// Digits only, without sign or space; nine at most, so the largest, 999999999, fits a 32-bit
// unsigned. On failure value keeps what it had.
bool count(const std::string &text, unsigned &value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9) return false;
    value = static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10));
    return true;
}

// Looks only at whether the parent directory exists, not at permissions. Making the path absolute
// first gives a bare name such as "out.bin" the current directory as its parent.
bool writable(const std::string &file) {
    std::error_code ec;
    auto parent = std::filesystem::absolute(file, ec).parent_path();
    return !file.empty() && std::filesystem::is_directory(parent, ec);
}

// A file shorter than the record is accepted; bytes is set only on success.
bool record(const std::string &file, std::size_t limit, std::optional<std::vector<uint8_t>> &bytes,
            std::string &error) {
    std::vector<uint8_t> data;
    if (!imgbuild::read_file(file, data, error)) return false;
    if (data.size() > limit) {
        error = file + ": holds " + std::to_string(data.size()) + " bytes; the record has " + std::to_string(limit);
        return false;
    }
    bytes = std::move(data);
    return true;
}

}  // namespace

// The spec is filled as settings are read, so after a failure it may hold the earlier ones.
bool parse_dsp(const std::string &text, DspSpec &spec, std::string &error) {
    auto fail = [&](const std::string &why) {
        error = "--dsp " + text + ": " + why;
        return false;
    };
    std::size_t colon = text.find(':');
    // Without a colon this takes the whole text, so "main" alone passes the name check and fails
    // on the missing settings instead.
    std::string name = text.substr(0, colon);
    if (name == "main") spec.which = DspChannel::kMain;
    else if (name == "sub") spec.which = DspChannel::kSub;
    else if (name == "ombel") spec.which = DspChannel::kOmbel;
    else return fail("expected main, sub or ombel before the settings");
    if (colon == std::string::npos || colon + 1 == text.size()) return fail("expected NAME:SETTING[,SETTING...]");
    // Made only to learn how long this DSP's records are; the channel itself is not touched.
    Dsp layouts = DspChannel::make(spec.which);
    for (const Setting &s : settings(text.substr(colon + 1))) {
        std::string why;
        if (!s.has_value && s.key == "absent") spec.fitted = false;
        else if (!s.has_value && s.key == "fitted") spec.fitted = true;
        else if (!s.has_value && s.key == "running") spec.running = true;
        else if (!s.has_value && s.key == "silent") spec.faults.silent = true;
        else if (!s.has_value && s.key == "no-ack") spec.faults.no_acknowledge = true;
        else if (!s.has_value && s.key == "bad-sum") spec.faults.corrupt_sum = true;
        else if (s.key == "reject") {
            if (!count(s.value, spec.faults.reject_programs)) return fail("reject=N needs a count");
        } else if (s.key == "delay") {
            auto d = parse_duration(s.value);
            if (!d) return fail("delay=DURATION needs a duration such as 2s or 500ms");
            spec.faults.completion_delay = *d;
        } else if (s.key == "status" && s.has_value) {
            if (!record(s.value, layouts.status_layout.length, spec.status, why)) return fail(why);
        } else if (s.key == "up" && s.has_value) {
            if (!record(s.value, layouts.up_layout.length, spec.up, why)) return fail(why);
        } else if (s.key == "dump" && s.has_value) {
            if (!writable(s.value)) return fail(s.value + ": its directory does not exist");
            spec.dump = s.value;
        } else {
            return fail("unknown setting '" + s.key + "'");
        }
    }
    return true;
}

bool parse_host_port(const std::string &text, HostPortSpec &spec, std::string &error) {
    // The ignore-setups branch is empty because count() in its condition has already stored the
    // number; a bad count falls through to the error.
    for (const Setting &s : settings(text)) {
        if (!s.has_value && s.key == "never-ready") {
            spec.faults.never_ready = true;
        } else if (s.key == "ignore-setups" && count(s.value, spec.faults.ignore_setups)) {
        } else if (s.key == "dump" && s.has_value && writable(s.value)) {
            spec.dump = s.value;
        } else {
            error = "--host-port " + text + ": expected never-ready, ignore-setups=N or dump=FILE (in an existing directory)";
            return false;
        }
    }
    return true;
}

void apply_dsp(const DspSpec &spec, DspChannel &channel) {
    Dsp &d = channel.dsp(spec.which);
    // An empty optional means neither absent nor fitted was given, and the DSP keeps its own
    // setting.
    if (spec.fitted) d.fitted = *spec.fitted;
    if (spec.running) d.running = true;
    // Several --dsp options for one DSP add up.
    d.faults.silent |= spec.faults.silent;
    d.faults.no_acknowledge |= spec.faults.no_acknowledge;
    d.faults.corrupt_sum |= spec.faults.corrupt_sum;
    // Zero counts as not given: "reject=2" followed by a second option with "reject=0" still
    // rejects two.
    if (spec.faults.reject_programs) d.faults.reject_programs = spec.faults.reject_programs;
    if (spec.faults.completion_delay) d.faults.completion_delay = spec.faults.completion_delay;
    if (spec.status) d.status_record = *spec.status;
    if (spec.up) d.up_record = *spec.up;
}

bool dump_dsp(const DspSpec &spec, DspChannel &channel, std::string &error) {
    return spec.dump.empty() || imgbuild::write_file(spec.dump, channel.dsp(spec.which).receiving(), error);
}

// A closing transfer of the words 1 and 0xFF to 0x1000, with a count of 2, becomes "0x00001000
// words=2 closing: 0001 00FF".
bool dump_host_port(const HostPortSpec &spec, const HostPort &port, std::string &error) {
    if (spec.dump.empty()) return true;
    std::string text;
    for (const HostPort::Transfer &t : port.transfers()) {
        char head[64];
        std::snprintf(head, sizeof head, "0x%08X words=%u%s:", static_cast<unsigned>(t.address), t.count,
                      t.closing ? " closing" : "");
        text += head;
        for (uint16_t w : t.words) {
            char word[8];
            std::snprintf(word, sizeof word, " %04X", w);
            text += word;
        }
        text += "\n";
    }
    return imgbuild::write_file(spec.dump, std::vector<uint8_t>(text.begin(), text.end()), error);
}

}  // namespace sim
