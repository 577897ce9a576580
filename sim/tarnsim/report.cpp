/*
 * Turns a boot's report into text and back, so that the boot's process can send it through a pipe
 * to the supervisor. Each line holds a key and its values, and a last line marks the end. The
 * decoder goes by key, not by line order, so a line added to the encoder needs its branch in the
 * decoder.
 */
#include "boot.h"

#include <sstream>

namespace sim {
namespace {

// Texts travel hex-encoded so that any byte survives the line format.
std::string to_hex(const std::string &s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Taken as unsigned, a byte above 0x7F still gives indexes from 0 to 15: 0xE9 becomes "e9".
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    // An empty text needs a token of its own: with nothing there, the decoder's >> would take the
    // next word as the value.
    return out.empty() ? "-" : out;
}

std::string from_hex(const std::string &s) {
    std::string out;
    if (s == "-") return out;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) out += static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16));
    return out;
}

}  // namespace

std::string encode_report(const BootReport &r) {
    std::ostringstream out;
    out << "outcome " << static_cast<int>(r.outcome) << "\n"
        << "entry " << r.entry << "\n"
        << "time " << r.time << "\n"
        << "command " << r.command << " " << r.command_left << "\n"
        << "expect " << r.expect_timed_out << " " << to_hex(r.expect_text) << "\n"
        << "quit " << r.quit << "\n"
        << "tail " << to_hex(r.console_tail) << " " << r.mid_line << "\n"
        << "power " << r.power.switch_off << r.power.mains_fail << r.power.system_battery_alarm
        << r.power.backup_battery_alarm << r.power.fan_alarm << "\n"
        << "load " << r.load_switch << "\n"
        << "usb " << to_hex(r.usb) << "\n"
        << "error " << to_hex(r.error) << "\n"
        << "input " << to_hex(r.unsent) << " " << r.input_lost << "\n"
        << "end\n";
    return out.str();
}

bool decode_report(const std::string &text, BootReport &r) {
    std::istringstream in(text);
    std::string key;
    bool ended = false;
    try {
        while (in >> key) {
            std::string s;
            if (key == "outcome") {
                int v;
                in >> v;
                r.outcome = static_cast<host::Outcome>(v);
            } else if (key == "entry") {
                in >> r.entry;
            } else if (key == "time") {
                in >> r.time;
            } else if (key == "command") {
                in >> r.command >> r.command_left;
            } else if (key == "expect") {
                in >> r.expect_timed_out >> s;
                r.expect_text = from_hex(s);
            } else if (key == "quit") {
                in >> r.quit;
            } else if (key == "tail") {
                in >> s >> r.mid_line;
                r.console_tail = from_hex(s);
            } else if (key == "power") {
                in >> s;
                // The five flags come as one word and are told apart by position, in
                // encode_report's order: "01000" is mains_fail alone.
                if (s.size() != 5) return false;
                r.power = {s[0] == '1', s[1] == '1', s[2] == '1', s[3] == '1', s[4] == '1'};
            } else if (key == "load") {
                in >> r.load_switch;
            } else if (key == "usb") {
                in >> s;
                r.usb = from_hex(s);
            } else if (key == "error") {
                in >> s;
                r.error = from_hex(s);
            } else if (key == "input") {
                in >> s >> r.input_lost;
                r.unsent = from_hex(s);
            } else if (key == "end") {
                // Text without this mark was cut short, as when a boot dies while writing, and is
                // refused even if each line before it was good.
                ended = true;
                break;
            } else {
                return false;
            }
            // A missing or malformed number leaves the stream failed.
            if (!in) return false;
        }
    } catch (...) {
        // std::stoi in from_hex throws on a pair that does not start as a hex number.
        return false;
    }
    return ended;
}

}  // namespace sim
