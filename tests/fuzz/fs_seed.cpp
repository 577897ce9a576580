// fs_seed IMAGE OUT [--stick] [--partition]: writes the fuzz case of a disk image (see
// fs_case.h); --partition puts the volume behind a partition table first, 64 sectors in.
#include "fs_case.h"
#include "le.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

// Turns a raw disk image into a fuzz case: it reads the whole image into memory, can put the first
// sectors of a partitioned disk in front of it, and writes out the bytes fsfuzz::encode gives
// back. The options are checked before either file is opened, so a bad one leaves an existing
// output untouched.
int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: fs_seed IMAGE OUT [--stick] [--partition]\n");
        return 2;
    }
    bool stick = false, partition = false;
    for (int i = 3; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--stick") stick = true;
        else if (a == "--partition") partition = true;
        else {
            std::fprintf(stderr, "fs_seed: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "fs_seed: cannot read %s\n", argv[1]);
        return 1;
    }
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (partition) {
        constexpr uint32_t kStart = 64;
        std::vector<uint8_t> disk(kStart * 512, 0);
        uint8_t *e = disk.data() + 446;
        e[4] = 0x06;
        fs::st32(e + 8, kStart);
        // The entry counts whole sectors: an image of 1,474,560 bytes gives 2880. A trailing part
        // sector is not counted, though its bytes are still appended below.
        fs::st32(e + 12, uint32_t(image.size() / 512));
        disk[510] = 0x55;
        disk[511] = 0xAA;
        disk.insert(disk.end(), image.begin(), image.end());
        image.swap(disk);
    }
    auto out = fsfuzz::encode(image, stick);
    std::ofstream o(argv[2], std::ios::binary);
    o.write(reinterpret_cast<const char *>(out.data()), std::streamsize(out.size()));
    return o ? 0 : 1;
}
