/*
 * Turns two small line-based texts into binary files: assemble makes a stream of instructions,
 * build_data a series of frames. Both pull lines from a Parser, which has split cut each one into
 * words, then pick a branch by the upper-cased first word and append bytes to a vector. Byte
 * operands go through hex_bytes and counts through number. A refused line records its message and
 * line number in the Parser and ends the run at once with an Output without bytes. Nesting state
 * lives in assemble, the compression flag in DataFile.
 */
#include "fpgacode.h"

#include <cctype>
#include <cstdlib>
#include <map>
#include <optional>

namespace fpgacode {
namespace {

// These values go into the output as they are, so changing one changes the file format.
// kCommentEnd, 0x26, is also the ASCII '&', so a COMMENT text holding that character is refused.
constexpr uint8_t kStart = 0x10, kRestart = 0x11, kStop = 0x12, kShift = 0x13, kShiftCheck = 0x14,
                  kDelay = 0x16, kLoop = 0x17, kLoopEnd = 0x18, kTdi = 0x19, kHeaderEnd = 0x1A,
                  kTdo = 0x1B, kMask = 0x1C, kRepeat = 0x1D, kRepeatEnd = 0x1E, kFrameEnd = 0x1F,
                  kDataTag = 0x20, kDataSave = 0x21, kDataRestore = 0x22, kDtdi = 0x23, kDtdo = 0x24,
                  kComment = 0x25, kCommentEnd = 0x26, kTrst = 0x27, kEnd = 0x7F;

// The text has lost its quote marks and escapes by the time it is stored, so quoted is what still
// tells "abc" from abc; COMMENT depends on it.
struct Word {
    std::string text;
    bool quoted = false;
};

// Unlike words, rest keeps the spacing between words and any quote marks as they were typed.
struct Line {
    int number = 0;
    std::vector<Word> words;
    std::string rest;  // the text after the first word, trimmed, comment removed
};

std::string upper(std::string s) {
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string &s) {
    std::size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

// Splits a line into words; a '#' or ';' outside quotes ends it. Quoted words take \" \\ \xNN.
bool split(const std::string &text, int number, Line &line, std::string &error) {
    // Callers reuse one Line for the whole text, so the words of the line before must be cleared
    // here.
    line = Line{};
    line.number = number;
    std::size_t i = 0, end_of_first = std::string::npos;
    while (i < text.size()) {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        if (c == '#' || c == ';') break;
        Word w;
        if (c == '"') {
            w.quoted = true;
            // Each turn takes one character or one escape. For \x41 the index ends on the last
            // digit, and the loop's own step moves past it. A backslash before another character
            // yields that character, so \" does not close the text and \n gives a plain n.
            for (++i;; ++i) {
                if (i >= text.size()) {
                    error = "line " + std::to_string(number) + ": a quoted text does not end";
                    return false;
                }
                if (text[i] == '"') break;
                if (text[i] == '\\' && i + 1 < text.size()) {
                    char e = text[++i];
                    if (e == 'x' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
                        w.text += static_cast<char>(std::strtoul(text.substr(i + 1, 2).c_str(), nullptr, 16));
                        i += 2;
                    } else {
                        w.text += e;
                    }
                    continue;
                }
                w.text += text[i];
            }
            ++i;
        } else {
            while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '#' &&
                   text[i] != ';')
                w.text += text[i++];
        }
        line.words.push_back(w);
        if (line.words.size() == 1) end_of_first = i;
    }
    if (end_of_first != std::string::npos) {
        // By now i stands on the comment sign or at the end of the text, so the comment stays out:
        // COMMENT a  b # c leaves "a  b", with both inner spaces.
        std::string rest = text.substr(end_of_first, i - end_of_first);
        line.rest = trim(rest);
    }
    return true;
}

class Parser {
public:
    // Only a reference is kept, so the string must outlive the Parser.
    explicit Parser(const std::string &text) : text_(text) {}
    // The next line with words; false at the end.
    bool next(Line &line) {
        while (at_ < text_.size()) {
            std::size_t nl = text_.find('\n', at_);
            std::string one = text_.substr(at_, nl == std::string::npos ? std::string::npos : nl - at_);
            at_ = nl == std::string::npos ? text_.size() : nl + 1;
            // Blank and comment lines are counted too, which keeps the numbers in messages equal
            // to those of the text.
            ++number_;
            // False here means a malformed line, not the end of the text. Callers tell the two
            // apart by looking at error after their loop.
            if (!split(one, number_, line, error)) return false;
            if (!line.words.empty()) return true;
        }
        return false;
    }
    // The constant false lets a bool helper record the message and leave in one statement.
    bool fail(const Line &line, const std::string &message) {
        error = "line " + std::to_string(line.number) + ": " + message;
        return false;
    }
    std::string error;

private:
    const std::string &text_;
    std::size_t at_ = 0;
    int number_ = 0;
};

// Signs are refused up front because strtoull would take -1 and wrap it to a huge value. A number
// too large for strtoull comes back as its maximum, which the 32-bit limit then rejects, and the
// test of *end rejects trailing text such as 12ms.
std::optional<uint32_t> number(const std::string &text) {
    if (text.empty() || text[0] == '-' || text[0] == '+') return std::nullopt;
    char *end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (*end != 0 || v > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<uint32_t>(v);
}

// Hex bytes of one word: pairs of digits, or XX*N.
bool hex_bytes(const std::string &word, std::vector<uint8_t> &out) {
    auto digits = [](const std::string &s) {
        return !s.empty() && s.size() % 2 == 0 &&
               s.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    };
    std::size_t star = word.find('*');
    if (star != std::string::npos) {
        std::string byte = word.substr(0, star);
        auto count = number(word.substr(star + 1));
        // FF*16 gives sixteen FF bytes. The count is capped at 64 << 20, or 67108864, for one
        // word; without the cap a few characters could ask for nearly 4 GiB.
        if (byte.size() != 2 || !digits(byte) || !count || *count > (64u << 20)) return false;
        out.insert(out.end(), *count, static_cast<uint8_t>(std::strtoul(byte.c_str(), nullptr, 16)));
        return true;
    }
    // The whole word is checked before a byte is added, so a refused word leaves out unchanged.
    if (!digits(word)) return false;
    for (std::size_t i = 0; i < word.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::strtoul(word.substr(i, 2).c_str(), nullptr, 16)));
    return true;
}

void append(std::vector<uint8_t> &out, std::span<const uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

bool shift(Parser &p, const Line &line, uint8_t op, std::vector<uint8_t> &out) {
    auto bits = line.words.size() > 1 ? number(line.words[1].text) : std::nullopt;
    if (!bits) return p.fail(line, "a shift needs its bit count, a number from 0 to 4294967295");
    // Widened to 64 bits first, since 4294967295 + 7 would wrap in 32. A shift of 9 bits needs (9
    // + 7) / 8 = 2 bytes, a shift of 0 bits none.
    const uint64_t bytes = (uint64_t(*bits) + 7) / 8;
    out.push_back(op);
    append(out, leb128(*bits));
    static const std::map<std::string, uint8_t> fields = {{"TDI", kTdi}, {"TDO", kTdo}, {"MASK", kMask}};
    bool dtdi = false, dtdo = false;
    // The body moves i itself: past the tag, then past each data word up to the next tag. Fields
    // are written in the order in which the text gives them.
    for (std::size_t i = 2; i < line.words.size();) {
        std::string tag = upper(line.words[i].text);
        ++i;
        if (tag == "DTDI" || tag == "DTDO") {
            if (tag == "DTDI" && dtdo) return p.fail(line, "DTDI comes before DTDO");
            (tag == "DTDI" ? dtdi : dtdo) = true;
            // These two take no bytes from the text; kDataTag follows where the other fields have
            // their data.
            out.push_back(tag == "DTDI" ? kDtdi : kDtdo);
            out.push_back(kDataTag);
            continue;
        }
        auto field = fields.find(tag);
        if (field == fields.end()) return p.fail(line, "unknown operand " + line.words[i - 1].text);
        std::vector<uint8_t> data;
        while (i < line.words.size() && !fields.count(upper(line.words[i].text)) &&
               upper(line.words[i].text) != "DTDI" && upper(line.words[i].text) != "DTDO") {
            if (!hex_bytes(line.words[i].text, data)) return p.fail(line, "not hex bytes: " + line.words[i].text);
            ++i;
        }
        // A field may be spread over several words, so its length is known only when the next tag
        // or the end of the line is reached. SHIFT 8 TDI E0 00 is refused: 2 bytes where 1 is
        // needed.
        if (data.size() != bytes)
            return p.fail(line, tag + " holds " + std::to_string(data.size()) + " bytes; a shift of " +
                                    std::to_string(*bits) + " bits needs " + std::to_string(bytes));
        out.push_back(field->second);
        append(out, data);
    }
    out.push_back(kHeaderEnd);
    return true;
}

// Takes words from index from to the end of the line. With no words there it succeeds and adds
// nothing, so an empty FRAME is valid. On failure the bytes of earlier words stay in out, which
// both callers then drop.
bool raw_bytes(Parser &p, const Line &line, std::size_t from, std::vector<uint8_t> &out) {
    for (std::size_t i = from; i < line.words.size(); ++i)
        if (!hex_bytes(line.words[i].text, out)) return p.fail(line, "not hex bytes: " + line.words[i].text);
    return true;
}

}  // namespace

std::vector<uint8_t> leb128(uint32_t value) {
    std::vector<uint8_t> out;
    // The test comes last so that 0 still yields one byte, 00. The top bit says that more bytes
    // follow: 300 leaves 2C with a rest of 2, which gives AC 02.
    do {
        uint8_t b = value & 0x7F;
        value >>= 7;
        out.push_back(value ? static_cast<uint8_t>(b | 0x80) : b);
    } while (value);
    return out;
}

Output assemble(const std::string &text) {
    Parser p(text);
    std::string version = "_I2C1.0";
    std::vector<uint8_t> code;
    Line line;
    // any becomes true at the first instruction, which confines VERSION to the top. The two
    // nesting flags are separate, so a LOOP may stand inside a REPEAT, as the page programming
    // needs, but neither may stand inside its own kind.
    bool any = false, in_loop = false, in_repeat = false;
    auto failed = [&] { return Output{{}, p.error}; };
    auto refuse = [&](const std::string &message) {
        p.fail(line, message);
        return failed();
    };
    static const std::map<std::string, uint8_t> plain = {
        {"I2C_START", kStart}, {"I2C_RESTART", kRestart}, {"I2C_STOP", kStop}, {"END", kEnd}};
    while (p.next(line)) {
        std::string m = upper(line.words[0].text);
        auto argument = [&](std::size_t i) { return i < line.words.size() ? number(line.words[i].text) : std::nullopt; };
        if (m == "VERSION") {
            if (any || line.words.size() != 2) return refuse("VERSION and its text come first, once");
            version = line.words[1].text;
            any = true;
            continue;
        }
        any = true;
        if (plain.count(m)) {
            code.push_back(plain.at(m));
        } else if (m == "SHIFT" || m == "SHIFT_CHECK") {
            if (!shift(p, line, m == "SHIFT" ? kShift : kShiftCheck, code)) return failed();
        } else if (m == "DELAY" || m == "LOOP") {
            auto n = argument(1);
            if (!n || line.words.size() != 2) return refuse(m + " needs one number");
            if (m == "LOOP" && (in_loop || *n > 0xFFFF)) return refuse("a loop inside a loop, or a limit above 65535");
            if (m == "LOOP") in_loop = true;
            code.push_back(m == "DELAY" ? kDelay : kLoop);
            append(code, leb128(*n));
        } else if (m == "LOOP_END") {
            if (!in_loop) return refuse("LOOP_END without LOOP");
            in_loop = false;
            code.push_back(kLoopEnd);
        } else if (m == "REPEAT") {
            auto n = argument(1);
            std::string position = line.words.size() > 2 ? upper(line.words[2].text) : "";
            if (!n || line.words.size() > 3 || (!position.empty() && position != "DATA_SAVE" && position != "DATA_RESTORE"))
                return refuse("REPEAT count [DATA_SAVE | DATA_RESTORE]");
            if (in_repeat) return refuse("a repeat inside a repeat");
            in_repeat = true;
            code.push_back(kRepeat);
            append(code, leb128(*n));
            // This byte is written even when the operand is absent, then as 0. REPEAT 300
            // DATA_SAVE becomes 1D AC 02 21.
            code.push_back(position == "DATA_SAVE" ? kDataSave : position == "DATA_RESTORE" ? kDataRestore : 0);
        } else if (m == "REPEAT_END") {
            if (!in_repeat) return refuse("REPEAT_END without REPEAT");
            in_repeat = false;
            code.push_back(kRepeatEnd);
        } else if (m == "COMMENT") {
            // Only a single quoted word is taken with its escapes resolved. In other cases the raw
            // rest of the line is used, quote marks included.
            std::string t = line.words.size() == 2 && line.words[1].quoted ? line.words[1].text : line.rest;
            if (t.find(static_cast<char>(kCommentEnd)) != std::string::npos) return refuse("the comment holds its end byte");
            code.push_back(kComment);
            code.insert(code.end(), t.begin(), t.end());
            code.push_back(kCommentEnd);
        } else if (m == "TRST") {
            auto n = argument(1);
            if (!n || *n > 0xFF || line.words.size() != 2) return refuse("TRST needs one byte value");
            code.push_back(kTrst);
            code.push_back(static_cast<uint8_t>(*n));
        } else if (m == "BYTES") {
            if (!raw_bytes(p, line, 1, code)) return failed();
        } else {
            return refuse("unknown instruction " + line.words[0].text);
        }
    }
    // The loop also stops at a quoted text that does not end. Without this test the instructions
    // before that line would be returned as a complete file.
    if (!p.error.empty()) return failed();
    // An open block shows only at the end of the text, so this message carries no line number.
    if (in_loop || in_repeat) return {{}, std::string(in_loop ? "a LOOP" : "a REPEAT") + " is not closed"};
    Output out;
    // The version stands ahead of the code without a length or a terminator. By default the output
    // therefore begins with the seven characters _I2C1.0, directly followed by the first opcode.
    out.bytes.assign(version.begin(), version.end());
    append(out.bytes, code);
    return out;
}

std::vector<uint8_t> run_length(std::span<const uint8_t> data) {
    std::vector<uint8_t> out;
    for (std::size_t i = 0; i < data.size();) {
        if (data[i] != 0xFF) {
            out.push_back(data[i++]);
            continue;
        }
        // A lone FF must also become a pair, FF 01, or the byte after it would be read as its
        // count; coding can thus lengthen the data. A run of 300 is split after 256 into FF 00 FF
        // 2C.
        std::size_t run = 0;
        while (i < data.size() && data[i] == 0xFF && run < 256) ++i, ++run;
        out.push_back(0xFF);
        out.push_back(static_cast<uint8_t>(run));  // 256 is 0: the decoder counts in 8 bits
    }
    return out;
}

// The flag is the first byte of the file and is there even when no frame follows. build_data reads
// it back to learn which kind of file it is building.
DataFile::DataFile(bool compressed) : compressed_(compressed), bytes_{static_cast<uint8_t>(compressed ? 1 : 0)} {}

void DataFile::frame(std::span<const uint8_t> data, Coding coding) {
    if (compressed_) {
        std::vector<uint8_t> coded = run_length(data);
        // Shorter takes the coded form only when it saves something: FF FF codes to FF 02, the
        // same length, and stays plain. The frame 00 FF FF FF is stored as 01 00 FF 03 1F: flag,
        // coded data, end byte.
        bool use = coding == Coding::Coded || (coding == Coding::Shorter && coded.size() < data.size());
        bytes_.push_back(use ? 1 : 0);
        append(bytes_, use ? std::span<const uint8_t>(coded) : data);
    } else {
        append(bytes_, data);
    }
    bytes_.push_back(kFrameEnd);
}

void DataFile::raw(std::span<const uint8_t> bytes) { append(bytes_, bytes); }

Output build_data(const std::string &text) {
    Parser p(text);
    Line line;
    std::optional<DataFile> file;
    auto failed = [&] { return Output{{}, p.error}; };
    auto refuse = [&](const std::string &message) {
        p.fail(line, message);
        return failed();
    };
    while (p.next(line)) {
        std::string m = upper(line.words[0].text);
        if (m == "COMPRESSED") {
            std::string v = line.words.size() == 2 ? upper(line.words[1].text) : "";
            // file exists as soon as one line has been handled, so testing it refuses both a
            // second COMPRESSED and one that comes after a frame.
            if (file || (v != "YES" && v != "NO")) return refuse("COMPRESSED yes | no comes first, once");
            file.emplace(v == "YES");
            continue;
        }
        // A first line other than COMPRESSED settles the file as compressed.
        if (!file) file.emplace(true);
        std::vector<uint8_t> bytes;
        if (m == "FRAME") {
            std::size_t from = 1;
            DataFile::Coding coding = DataFile::Coding::Shorter;
            std::string how = line.words.size() > 1 ? upper(line.words[1].text) : "";
            if (how == "CODED" || how == "PLAIN") {
                coding = how == "CODED" ? DataFile::Coding::Coded : DataFile::Coding::Plain;
                from = 2;
                if (file->bytes()[0] == 0) return refuse("a file without compression has no coded or plain frames");
            }
            if (!raw_bytes(p, line, from, bytes)) return failed();
            file->frame(bytes, coding);
        } else if (m == "BYTES") {
            if (!raw_bytes(p, line, 1, bytes)) return failed();
            file->raw(bytes);
        } else {
            return refuse("unknown line " + line.words[0].text);
        }
    }
    if (!p.error.empty()) return failed();
    // A text without lines still gives a valid Output: the single flag byte 01.
    if (!file) file.emplace(true);
    return {file->bytes(), {}};
}

}  // namespace fpgacode
