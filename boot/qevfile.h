// The executable-image file: loads an image file at the address its 32-byte header names,
// plain or as one zlib stream, and starts it.
#ifndef TARN_BOOT_QEVFILE_H
#define TARN_BOOT_QEVFILE_H

#include <stdint.h>

enum ImageLoadResult {
    IMAGE_LOADED = 0,
    IMAGE_NOT_FOUND = 1,
    IMAGE_READ_ERROR = 2,
    IMAGE_INVALID_HEADER = 3,
    IMAGE_IO_ERROR = 4,
    IMAGE_ADDRESS_ERROR = 5,
    IMAGE_SIZE_ERROR = 6,
    IMAGE_NOT_EXECUTABLE = 7,
};

// Header layout, in bytes.
constexpr int kImageHeaderSize = 32;
constexpr int kImageMarkOffset = 8;
constexpr int kImageLoadOffset = 16;
constexpr int kImageLastOffset = 20;
constexpr int kImageReservedOffset = 24;
constexpr int kImageEntryOffset = 32;

// Images live in the card's RAM, the first GiB.
constexpr uint32_t kImageLoadLimit = 0x3FFFFFFFu;
constexpr uint32_t kImageLastLimit = 0x40000000u;

class vexoFile {
public:
    vexoFile();
    ~vexoFile();

    bool isExecutable() const { return executable; }
    int load(char const *name);
    int load(int fd);
    int run(char const *name);
    int run();

    uint32_t address() const { return loadAddress; }

private:
    int uncompload(int fd);
    int uncompress(int fd, unsigned int start, unsigned int end, int headerOnly);

    uint32_t loadAddress;
    bool executable;
};

// Whether [load, last) touches the memory the running loader occupies: its own image from
// 0x37000000, and the memory pools above it (the boot task's stack among them).
bool overlapsLoaderMemory(uint32_t load, uint32_t last);

#endif
