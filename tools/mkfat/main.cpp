// mkfat [-F 16|32] [-s sectors-per-cluster] [-n LABEL] IMAGE SIZE[K|M|G]
// Writes a fresh FAT volume filling IMAGE (created or replaced) of SIZE bytes.
#include "host/media.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int usage() {
    std::fprintf(stderr, "usage: mkfat [-F 16|32] [-s sectors-per-cluster] [-n LABEL] IMAGE SIZE[K|M|G]\n");
    return 2;
}

// Takes decimal digits and at most one unit letter: "64M" gives v = 64 and unit = 1048576, so out
// = 67108864. Results under 512 are refused.
bool parse_size(const char *text, uint64_t &out) {
    char *end = nullptr;
    unsigned long long v = std::strtoull(text, &end, 10);
    if (end == text) return false;
    uint64_t unit = 1;
    if (*end == 'K' || *end == 'k') unit = 1ull << 10;
    else if (*end == 'M' || *end == 'm') unit = 1ull << 20;
    else if (*end == 'G' || *end == 'g') unit = 1ull << 30;
    else if (*end != 0) return false;
    // Refuses anything after the unit letter, such as "64MB". Testing *end first avoids reading
    // beyond the terminator when there is no suffix.
    if (*end && end[1]) return false;
    out = v * unit;
    return out >= 512;
}

}  // namespace

int main(int argc, char **argv) {
    host::media::FormatOptions o;
    int i = 1;
    // Options must precede IMAGE, since the loop stops at the first argument without a leading
    // dash. Each one consumes a value through ++i, which the check on i + 1 keeps within argv.
    for (; i < argc && argv[i][0] == '-'; i++) {
        if (i + 1 >= argc) return usage();
        if (!std::strcmp(argv[i], "-F")) o.fat_bits = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "-s")) o.sectors_per_cluster = uint32_t(std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "-n")) o.label = argv[++i];
        else return usage();
    }
    // The count is tested first, so argv[i + 1] is read only when exactly IMAGE and SIZE remain.
    if (argc - i != 2 || !parse_size(argv[i + 1], o.bytes)) return usage();
    if (o.label.size() > 11) {
        std::fprintf(stderr, "mkfat: a label has at most 11 characters\n");
        return 2;
    }
    std::string why;
    if (!host::media::format_image(argv[i], o, &why)) {
        std::fprintf(stderr, "mkfat: %s\n", why.c_str());
        return 1;
    }
    return 0;
}
