// What the monitor's file commands send, built the way the tests expect it.
#ifndef TARN_TESTS_MFILE_CONSOLE_TEXT_H
#define TARN_TESTS_MFILE_CONSOLE_TEXT_H

#include <cstdio>
#include <string>

namespace mfile_test {

// Every line feed leaves the card as CR LF.
inline std::string crlf(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// A row of the file dump: offset, up to 16 hex bytes padded to the full row's width, the
// characters.
inline std::string dumpRow(unsigned offset, const std::string &bytes)
{
    char head[16];
    std::snprintf(head, sizeof head, "%08X ", offset);
    std::string hex, chars;
    for (unsigned char c : bytes) {
        char h[4];
        std::snprintf(h, sizeof h, "%02X ", c);
        hex += h;
        chars += (c >= 0x20 && c <= 0x7E) ? static_cast<char>(c) : '.';
    }
    return head + hex + std::string(48 - hex.size(), ' ') + ": " + chars + "\n";
}

// The dump's first two lines.
inline std::string dumpHead(unsigned length)
{
    char line[80];
    std::snprintf(line, sizeof line, "Target = 00000000H, Length = %u (%XH)\n", length, length);
    return std::string(line) + "Address. +0 +1 +2 +3 +4 +5 +6 +7 +8 +9 +A +B +C +D +E +F : 0123456789ABCDEF\n";
}

}  // namespace mfile_test

#endif
