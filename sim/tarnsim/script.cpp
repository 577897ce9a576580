/*
 * Parses scenario scripts into a list of commands, along with the durations and escapes used in
 * them. load_script reads the file and passes its text to parse_script, which takes one line at a
 * time: split cuts off the command word, then the branch for that word checks the rest and fills a
 * Command. Texts are decoded by unescape whether quoted or not. Nothing is run here, and parsing
 * stops at the first bad line. parse_duration also serves the command line's time limit.
 */
#include "script.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace sim {
namespace {

std::string trim(const std::string &s) {
    // The carriage return is trimmed too, so a script with Windows line ends parses the same.
    std::size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    std::size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Splits "word rest": the first word and the trimmed rest.
std::pair<std::string, std::string> split(const std::string &s) {
    std::size_t space = s.find_first_of(" \t");
    if (space == std::string::npos) return {s, {}};
    return {s.substr(0, space), trim(s.substr(space))};
}

// A quoted text at the start of s: its decoded content, and the rest after the quote.
bool take_quoted(const std::string &s, std::string &text, std::string &rest, std::string &error) {
    std::size_t i = 1;
    std::string raw;
    for (; i < s.size() && s[i] != '"'; ++i) {
        // A backslash is copied together with the character after it, so an escaped quote does not
        // end the text. The pair stays undecoded in raw for unescape to handle.
        if (s[i] == '\\' && i + 1 < s.size()) raw += s[i++];
        raw += s[i];
    }
    if (i >= s.size()) {
        error = "missing closing quote";
        return false;
    }
    auto decoded = unescape(raw, error);
    if (!decoded) return false;
    text = *decoded;
    rest = trim(s.substr(i + 1));
    return true;
}

// An expect's time-out carries its unit: "expect boot 2" waits for the text "boot 2".
std::optional<host::Nanoseconds> timeout(const std::string &word) {
    if (word.empty() || !std::isalpha(static_cast<unsigned char>(word.back()))) return std::nullopt;
    return parse_duration(word);
}

bool on_off(const std::string &value, const char *on, const char *off, bool &result) {
    if (value == on) return result = true, true;
    if (value == off) return result = false, true;
    return false;
}

}  // namespace

std::optional<host::Nanoseconds> parse_duration(const std::string &text) {
    // The leading digit keeps out what stod would accept by itself: signs, blanks, inf and nan.
    // For 1.5s, stod uses three characters and leaves the unit s, giving 1.5 * 1e9 = 1500000000
    // ns.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return std::nullopt;
    std::size_t used = 0;
    double value;
    try {
        value = std::stod(text, &used);
    } catch (...) {
        return std::nullopt;
    }
    std::string unit = text.substr(used);
    double scale;
    if (unit.empty() || unit == "s") scale = 1e9;
    else if (unit == "ms") scale = 1e6;
    else if (unit == "us") scale = 1e3;
    else if (unit == "ns") scale = 1;
    else if (unit == "m" || unit == "min") scale = 60e9;
    else return std::nullopt;
    double ns = value * scale;
    // The upper limit, almost 32 years, keeps the rounded value well within a signed 64-bit
    // integer.
    if (!(ns >= 0) || ns > 1e18) return std::nullopt;
    return static_cast<host::Nanoseconds>(ns + 0.5);
}

std::optional<std::string> unescape(const std::string &text, std::string &error) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i >= text.size()) {
            error = "a backslash at the end of the text";
            return std::nullopt;
        }
        switch (text[i]) {
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case 'x': {
            // substr may return fewer than two characters at the end of the text, so the length is
            // tested before either digit is looked at.
            std::string digits = text.substr(i + 1, 2);
            if (digits.size() != 2 || !std::isxdigit(static_cast<unsigned char>(digits[0])) ||
                !std::isxdigit(static_cast<unsigned char>(digits[1]))) {
                error = "\\x needs two hex digits";
                return std::nullopt;
            }
            out += static_cast<char>(std::stoi(digits, nullptr, 16));
            // Steps to the last digit; the loop's own increment then moves past it.
            i += 2;
            break;
        }
        default:
            error = std::string("unknown escape \\") + text[i];
            return std::nullopt;
        }
    }
    return out;
}

bool parse_script(const std::string &path, const std::string &text, Script &script, std::string &error) {
    script.path = path;
    // Clearing first lets a Script be reused. After a failure it holds the commands before the bad
    // line, so only a true answer means a whole script.
    script.commands.clear();
    std::istringstream in(text);
    std::string raw;
    int number = 0;
    auto fail = [&](const std::string &why) {
        error = path + ":" + std::to_string(number) + ": " + why;
        return false;
    };
    while (std::getline(in, raw)) {
        ++number;
        std::string line = trim(raw);
        // A # counts only at the start of a line; further on it is part of the text.
        if (line.empty() || line[0] == '#') continue;
        auto [word, rest] = split(line);
        Command c{};
        c.line = number;
        std::string why;
        if (word == "expect" || word == "send") {
            c.kind = word == "expect" ? Command::Expect : Command::Send;
            c.duration = kDefaultExpectTimeout;
            std::string after;
            if (!rest.empty() && rest[0] == '"') {
                if (!take_quoted(rest, c.text, after, why)) return fail(why);
            } else {
                std::string body = rest;
                if (c.kind == Command::Expect) {
                    // For expect login 5s the last word is a time-out, so the text is login. For
                    // expect 5s there is no blank in rest, so 5s is itself the text.
                    std::size_t space = rest.find_last_of(" \t");
                    if (space != std::string::npos && timeout(rest.substr(space + 1))) {
                        body = trim(rest.substr(0, space));
                        after = rest.substr(space + 1);
                    }
                }
                // The time-out is cut off before decoding, so a blank written as \x20 does not
                // separate words.
                auto decoded = unescape(body, why);
                if (!decoded) return fail(why);
                c.text = *decoded;
            }
            if (c.text.empty()) return fail(word + " needs a text");
            // After a quoted text anything may follow, so it is checked here; an unquoted text
            // sets after only to a word that already passed as a time-out.
            if (!after.empty()) {
                auto d = timeout(after);
                if (c.kind == Command::Send || !d)
                    return fail("unexpected \"" + after + "\" after the text" +
                                (c.kind == Command::Expect ? " (a time-out has its unit, such as 5s)" : ""));
                c.duration = *d;
            }
        } else if (word == "wait") {
            auto d = parse_duration(rest);
            if (!d) return fail("wait needs a duration such as 500ms or 3s");
            c.kind = Command::Wait;
            c.duration = *d;
        } else if (word == "set") {
            auto [name, value] = split(rest);
            c.kind = Command::Set;
            c.text = name;
            bool ok = false;
            if (name == "load-switch" || name == "power-switch") ok = on_off(value, "on", "off", c.on);
            else if (name == "mains") ok = on_off(value, "fail", "ok", c.on);
            else if (name == "system-battery" || name == "backup-battery") ok = on_off(value, "alarm", "ok", c.on);
            else return fail("unknown input \"" + name + "\"");
            if (!ok) return fail("bad value \"" + value + "\" for " + name);
        } else if (word == "usb") {
            auto [what, file] = split(rest);
            // split leaves everything after insert in file, so a file name may contain blanks.
            if (what == "insert" && !file.empty()) {
                c.kind = Command::UsbInsert;
                c.text = file;
            } else if (what == "remove" && file.empty()) {
                c.kind = Command::UsbRemove;
            } else {
                return fail("usage: usb insert FILE | usb remove");
            }
        } else if (word == "quit" && rest.empty()) {
            c.kind = Command::Quit;
        } else {
            return fail("unknown command \"" + word + "\"");
        }
        script.commands.push_back(std::move(c));
    }
    return true;
}

bool load_script(const std::string &path, Script &script, std::string &error) {
    std::ifstream f(path);
    if (!f) {
        error = path + ": cannot read: " + std::strerror(errno);
        return false;
    }
    std::stringstream text;
    text << f.rdbuf();
    return parse_script(path, text.str(), script, error);
}

}  // namespace sim
