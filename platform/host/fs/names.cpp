/*
 * Converts names between the UTF-8 used by callers and the two forms of a FAT directory, UCS-2
 * long names and blank-padded 11-byte short names, and compares them. short_form accepts a name
 * that the 11 bytes and the case flags can reproduce, and short_display turns them back into it.
 * For other names short_basis builds an approximation and apply_tail numbers it. Case folding
 * throughout covers ASCII letters alone, and nothing is kept between calls.
 */
#include "names.h"

#include <cstdio>
#include <cstring>

namespace fs {

namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

// Characters allowed in an 8.3 name besides letters and digits.
bool short_char(unsigned char c) {
    if (c >= 0x80) return false;  // no code page: such names get a long entry
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    // strchr also finds the terminating zero, hence the separate test for c.
    return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != 0;
}

// Matches without recursion: on a mismatch it goes back to the latest '*' and lets it take one
// more byte. With "*ab" on "aab" the star first takes nothing, fails at the second 'a', then takes
// one 'a' and matches. Earlier stars need no second try, since the latest can absorb whatever they
// could.
bool glob(const char *p, const char *s) {
    const char *star = nullptr, *resume = nullptr;
    while (*s) {
        if (*p == '?' || (*p && upper(*p) == upper(*s))) {
            p++;
            s++;
        } else if (*p == '*') {
            star = p++;
            resume = s;
        } else if (star) {
            p = star + 1;
            s = ++resume;
        } else {
            return false;
        }
    }
    while (*p == '*') p++;
    // The name is used up, so what is left of the pattern must have been stars, which match
    // nothing as well.
    return *p == 0;
}

}  // namespace

std::string trim_name(const std::string &name) {
    std::string n = name;
    while (!n.empty() && (n.back() == '.' || n.back() == ' ')) n.pop_back();
    // Tests the name as given, because the loop above has already emptied n for these two. A name
    // such as "..." does come back empty, and valid_long_name refuses that.
    if (name == "." || name == "..") return name;
    return n;
}

// Each lead byte gives the top bits and the number of bytes to follow: C3 A9 starts with 3 and
// becomes 3 * 64 + 0x29 = 0xE9. On false, out may hold the characters decoded so far.
bool ucs2_from_utf8(const std::string &s, std::u16string &out) {
    out.clear();
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        uint32_t cp;
        int extra;
        if (c < 0x80) { cp = c; extra = 0; }
        else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; extra = 1; }
        else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; extra = 2; }
        else return false;  // beyond the basic plane, or not UTF-8
        for (int k = 1; k <= extra; k++) {
            // A sequence cut off by the end of the string is an error and must not be read past
            // it.
            if (i + k >= s.size()) return false;
            unsigned char cc = s[i + k];
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Surrogate halves are not characters, and UCS-2 has no pairs.
        if (cp >= 0xD800 && cp <= 0xDFFF) return false;
        out.push_back(char16_t(cp));
        i += extra + 1;
    }
    return true;
}

// One to three bytes per character: 0x20AC becomes E2 82 AC.
std::string utf8_from_ucs2(const std::u16string &s) {
    std::string out;
    for (char16_t ch : s) {
        uint32_t c = ch;
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Takes the name as given; trimming is left to trim_name. ucs2 may be null and is written on
// success alone.
bool valid_long_name(const std::string &name, std::u16string *ucs2) {
    if (name.empty() || name == "." || name == "..") return false;
    for (unsigned char c : name)
        if (c < 0x20 || std::strchr("\"*/:<>?\\|", c)) return false;
    std::u16string u;
    // The limit counts UCS-2 units, not bytes: 200 two-byte characters are 400 bytes and pass.
    if (!ucs2_from_utf8(name, u) || u.empty() || u.size() > 255) return false;
    if (ucs2) *ucs2 = u;
    return true;
}

// "readme.TXT" gives "README  TXT" with kCaseLowerBase, while "Readme.txt" is refused because one
// flag covers the whole part. out and case_flags are overwritten even when the answer is false.
bool short_form(const std::string &name, uint8_t out[11], uint8_t *case_flags) {
    std::memset(out, ' ', 11);
    *case_flags = 0;
    if (name.empty() || name[0] == '.') return false;
    // Splits at the first dot, so a second dot ends up in ext and is refused below.
    size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos)
        return false;
    // The 11 bytes cannot record a trailing dot, so "AB." would come back as "AB".
    if (dot != std::string::npos && ext.empty()) return false;
    auto part = [&](const std::string &p, uint8_t *dst, uint8_t flag) {
        bool lower = false, up = false;
        for (size_t i = 0; i < p.size(); i++) {
            if (!short_char((unsigned char)p[i])) return false;
            lower |= is_lower(p[i]);
            up |= is_upper(p[i]);
            dst[i] = uint8_t(upper(p[i]));
        }
        if (lower && up) return false;  // mixed case needs a long entry
        if (lower) *case_flags |= flag;
        return true;
    };
    if (!part(base, out, kCaseLowerBase) || !part(ext, out + 8, kCaseLowerExt)) return false;
    if (out[0] == 0xE5) out[0] = 0x05;
    return true;
}

// ".My file.tar.gz" gives "MYFILETAGZ ": the leading dot goes, the last dot splits off the
// extension, blanks and inner dots are skipped, and the base is cut at 8. Folding to upper case
// does not count as a loss.
bool short_basis(const std::string &name, uint8_t out[11]) {
    std::memset(out, ' ', 11);
    std::string n = name;
    bool lossy = false;
    while (!n.empty() && n[0] == '.') {
        n.erase(0, 1);
        lossy = true;
    }
    size_t dot = n.rfind('.');
    std::string base = dot == std::string::npos ? n : n.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : n.substr(dot + 1);
    if (base.find('.') != std::string::npos) lossy = true;
    auto fill = [&lossy](const std::string &p, uint8_t *dst, size_t max) {
        size_t k = 0;
        for (size_t i = 0; i < p.size(); i++) {
            unsigned char c = (unsigned char)p[i];
            if (c == ' ' || c == '.') {
                lossy = true;
                continue;
            }
            if (c >= 0x80) {
                // One '_' per multi-byte character.
                lossy = true;
                if ((c & 0xC0) == 0x80) continue;
                c = '_';
            } else if (!short_char(c)) {
                lossy = true;
                c = '_';
            }
            // Tested before storing, so a part that fills its field exactly loses nothing.
            if (k == max) {
                lossy = true;
                break;
            }
            dst[k++] = uint8_t(upper(char(c)));
        }
        return k;
    };
    // A name of nothing but dots and blanks still needs a non-blank first byte.
    if (fill(base, out, 8) == 0) {
        out[0] = '_';
        lossy = true;
    }
    fill(ext, out + 8, 3);
    return lossy;
}

// The tail follows a short base and overwrites the end of a long one: "AB" with 1 gives "AB~1",
// "MYFILETA" with 12 gives "MYFIL~12". n must stay below 10000000, so that the tail fits the 8
// bytes.
void apply_tail(const uint8_t basis[11], unsigned n, uint8_t out[11]) {
    std::memcpy(out, basis, 11);
    char tail[12];
    int len = std::snprintf(tail, sizeof tail, "~%u", n);
    int base_len = 8;
    while (base_len > 0 && basis[base_len - 1] == ' ') base_len--;
    int at = base_len + len > 8 ? 8 - len : base_len;
    std::memcpy(out + at, tail, size_t(len));
}

// Rotates the sum right by one bit before adding each byte, so order matters: 0x41 then 0x42 gives
// 0xA0 + 0x42 = 0xE2. It runs over the bytes as stored, padding included.
uint8_t lfn_checksum(const uint8_t s[11]) {
    uint8_t sum = 0;
    for (int i = 0; i < 11; i++) sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + s[i]);
    return sum;
}

std::string short_display(const uint8_t raw[11], uint8_t case_flags) {
    std::string out;
    for (int i = 0; i < 8 && raw[i] != ' '; i++) {
        // A stored 0x05 stands for a first byte of 0xE5, since 0xE5 there marks a deleted entry.
        char c = char(i == 0 && raw[0] == 0x05 ? 0xE5 : raw[i]);
        if ((case_flags & kCaseLowerBase) && is_upper(c)) c = char(c + 32);
        out.push_back(c);
    }
    if (raw[8] != ' ') {
        out.push_back('.');
        for (int i = 8; i < 11 && raw[i] != ' '; i++) {
            char c = char(raw[i]);
            if ((case_flags & kCaseLowerExt) && is_upper(c)) c = char(c + 32);
            out.push_back(c);
        }
    }
    return out;
}

// The blanks stay in and the case flags are not applied, unlike in short_display.
void short_parts(const uint8_t raw[11], char base[9], char ext[4]) {
    std::memcpy(base, raw, 8);
    if (uint8_t(base[0]) == 0x05) base[0] = char(0xE5);
    base[8] = 0;
    std::memcpy(ext, raw + 8, 3);
    ext[3] = 0;
}

bool has_wildcard(const std::string &pattern) {
    return pattern.find_first_of("*?") != std::string::npos;
}

// The plain match comes first; a name without a dot then gets a second try with the pattern's ".*"
// or final dot removed. "*.*" fails on "README" at the dot, then matches as "*".
bool wildcard_match(const std::string &pattern, const std::string &name) {
    if (glob(pattern.c_str(), name.c_str())) return true;
    bool no_dot = name.find('.') == std::string::npos;
    if (no_dot && pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0)
        return glob(pattern.substr(0, pattern.size() - 2).c_str(), name.c_str());
    if (no_dot && !pattern.empty() && pattern.back() == '.')
        return glob(pattern.substr(0, pattern.size() - 1).c_str(), name.c_str());
    return false;
}

// Compares bytes, so accented letters that differ in case are different names.
bool same_name(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

}  // namespace fs
