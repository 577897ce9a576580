// Names on a FAT volume: long-name validity, the 8.3 form (with the lower-case flags of
// the entry's case byte), short-name tails, the long-name checksum, UCS-2 <-> UTF-8 and
// the wildcard match of the search and delete calls.
#ifndef TARN_FS_NAMES_H
#define TARN_FS_NAMES_H

#include <cstdint>
#include <string>


namespace fs {

constexpr uint8_t kCaseLowerBase = 0x08;
constexpr uint8_t kCaseLowerExt = 0x10;

// A long name the volume can hold: 1-255 UCS-2 characters, none of "*/:<>?\| or controls,
// not "." or "..". Trailing dots and blanks are dropped first, as FAT tools do.
bool valid_long_name(const std::string &name, std::u16string *ucs2);
std::string trim_name(const std::string &name);

// The 8.3 form of name when it is one: upper-case 11 bytes, with the case byte that gives
// back exactly name; false when the name needs a long entry.
bool short_form(const std::string &name, uint8_t out[11], uint8_t *case_flags);
// The basis of a generated short name (upper case, invalid characters as '_'), before a
// tail; answers true when the basis lost something (then it always gets a tail).
bool short_basis(const std::string &name, uint8_t out[11]);
// Puts "~n" into a basis.
void apply_tail(const uint8_t basis[11], unsigned n, uint8_t out[11]);

uint8_t lfn_checksum(const uint8_t short_name[11]);

// Display form of a short entry: "NAME.EXT", with the case flags applied.
std::string short_display(const uint8_t raw[11], uint8_t case_flags);
// Blank-filled parts for a search record.
void short_parts(const uint8_t raw[11], char base[9], char ext[4]);

std::string utf8_from_ucs2(const std::u16string &s);
bool ucs2_from_utf8(const std::string &s, std::u16string &out);

bool has_wildcard(const std::string &pattern);
// Matches as FAT tools do: case-insensitive, '*' any run, '?' one character; "*.*" also
// matches names without a dot, "X*." names without an extension.
bool wildcard_match(const std::string &pattern, const std::string &name);
bool same_name(const std::string &a, const std::string &b);

}  // namespace fs

#endif
