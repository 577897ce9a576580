// Scenario scripts: one command a line, all in virtual time.
//   expect TEXT [TIMEOUT]   wait for TEXT on the console (default 10 s), in what the card
//                           sent after the last match or send
//   send TEXT               type TEXT (escapes \r \n \t \xNN \\ \")
//   wait DURATION
//   set load-switch|power-switch on|off, set mains ok|fail,
//   set system-battery|backup-battery ok|alarm
//   usb insert FILE, usb remove
//   quit
// TEXT is either in double quotes (with escapes) or the rest of the line; for expect an
// unquoted text whose last word is a duration with its unit takes that word as the
// timeout ("expect boot 2" waits for "boot 2"). Durations: a number with ns, us, ms, s or
// m (for wait and --max-time no unit means seconds; an expect's time-out needs one).
// Blank lines and lines starting with # are skipped.
#ifndef TARN_SIM_SCRIPT_H
#define TARN_SIM_SCRIPT_H

#include <host/card.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct Command {
    enum Kind { Expect, Send, Wait, Set, UsbInsert, UsbRemove, Quit };
    Kind kind;
    std::string text;      // expect/send text, set's input name, usb's file
    bool on = false;       // set: on / fail / alarm
    host::Nanoseconds duration = 0;  // expect timeout, wait
    int line = 0;
};

struct Script {
    std::string path;
    std::vector<Command> commands;
};

constexpr host::Nanoseconds kDefaultExpectTimeout = 10 * host::kSecond;

std::optional<host::Nanoseconds> parse_duration(const std::string &text);
// Decodes \r \n \t \xNN \\ \"; empty optional (and error) on a bad escape.
std::optional<std::string> unescape(const std::string &text, std::string &error);

// Parses a script's text; on the first bad line answers false with "PATH:LINE: reason".
bool parse_script(const std::string &path, const std::string &text, Script &script, std::string &error);
bool load_script(const std::string &path, Script &script, std::string &error);

}  // namespace sim

#endif
