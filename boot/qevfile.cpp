/*
 * Brings an executable image into the card's RAM and jumps to it. Loading by name prepares the
 * path, opens the file and hands the descriptor on; that step reads the header and either copies a
 * plain file straight to its load address or inflates a zlib stream in two passes, a short probe
 * for the header and then the whole image. Both ways pass the same address check before a byte
 * lands at the load address. A load has to succeed before run(), because the start address comes
 * from the state it leaves in the object.
 */
#include "boot/qevfile.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <zlib.h>

#include "board/tarn.h"
#include "cpu.h"
#include "hw.h"
#include "monitor/mftool.h"
#include "nu_file.h"
#include "nucleus.h"

namespace {

// The normalised copy of the name during a load by name.
char temp[kPathBufferSize];

constexpr uint32_t kLoaderImageBase = 0x37000000u;
constexpr int32_t kPlainChunk = 0x1000000;       // 16 MiB per read of a plain image
constexpr unsigned int kInflateBlock = 0x200000;  // 2 MiB of compressed input per read
constexpr unsigned int kProbeSize = 512;
constexpr int kMaxPools = 16;

const char kExecMagic[8] = {'K', 'Z', 'T', 'E', 'X', 'E', 'C', '\0'};
const char kLoadMagic[8] = {'K', 'Z', 'T', 'L', 'O', 'A', 'D', '\0'};

// Header fields are stored high byte first: 01 20 00 00 gives 0x01200000. The casts come before
// the shifts because a byte promoted to int could overflow when shifted by 24.
uint32_t be32(const unsigned char *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// n is positive at each call, so one comparison catches a short read and a negative error code
// alike.
bool readExactly(int fd, unsigned char *buffer, int32_t n)
{
    return NU_Read(fd, reinterpret_cast<CHAR *>(buffer), n) == n;
}

// The address checks both roads share: the card's RAM only, never the running loader.
int checkRange(uint32_t load, uint32_t last)
{
    // last is the first address after the image, so it may equal 0x40000000 while load must stay
    // below that.
    if (load > kImageLoadLimit || last < load || last > kImageLastLimit) return IMAGE_ADDRESS_ERROR;
    if (overlapsLoaderMemory(load, last)) return IMAGE_ADDRESS_ERROR;
    return IMAGE_LOADED;
}

const char *streamMessage(const z_stream &s) { return s.msg != nullptr ? s.msg : "???"; }

// zlib's inflate state comes from the system's heap.
voidpf zlibAlloc(voidpf, uInt items, uInt size) { return malloc(static_cast<size_t>(items) * size); }
void zlibFree(voidpf, voidpf block) { free(block); }

}  // namespace

bool overlapsLoaderMemory(uint32_t load, uint32_t last)
{
    // The loader's memory is treated as one span from the lowest to the highest address found,
    // gaps included. The 64-bit sums keep base plus size from wrapping.
    uint64_t begin = kLoaderImageBase;
    uint64_t end = kLoaderImageBase;
    NU_MEMORY_POOL *pools[kMaxPools];
    UNSIGNED count = NU_Memory_Pool_Pointers(pools, kMaxPools);
    for (UNSIGNED i = 0; i < count; i++) {
        CHAR name[NU_MAX_NAME];
        VOID *start = nullptr;
        UNSIGNED size = 0, minimum = 0, available = 0, waiting = 0;
        OPTION suspend = 0;
        NU_TASK *first = nullptr;
        if (NU_Memory_Pool_Information(pools[i], name, &start, &size, &minimum, &available, &suspend, &waiting,
                                       &first) != NU_SUCCESS) {
            continue;
        }
        uint32_t base = hw_card_address(start);
        if (base == 0) continue;
        if (base < begin) begin = base;
        if (uint64_t(base) + size > end) end = uint64_t(base) + size;
    }
    // Both ranges exclude their end: with begin at 0x37000000, an image from 0x36000000 with last
    // 0x37000000 passes, and with last 0x37000001 it overlaps.
    return load < end && last > begin;
}

vexoFile::vexoFile() : loadAddress(0), executable(false) {}

vexoFile::~vexoFile() {}

int vexoFile::load(char const *name)
{
    if (name == nullptr) return IMAGE_NOT_FOUND;
    memset(temp, 0, sizeof temp);
    size_t length = 0;
    while (length < sizeof temp && name[length] != '\0') length++;
    // No terminator within the buffer means the strcpy below would have no room for one.
    if (length == sizeof temp) {
        puts("*** cmdRun : file name too long ***");
        return IMAGE_READ_ERROR;
    }
    strcpy(temp, name);
    if (cmdFileNameAna(2, temp) != 0) {
        puts("*** cmdRun : cmdFileNameAna error ***");
        return IMAGE_READ_ERROR;
    }
    // Once this succeeds, both later exits call cmdEpilogue with the same path; a new early return
    // has to do so too.
    if (cmdPrologue(temp, 0) != 0) {
        puts("*** cmdRun : cmdPrologue error ***");
        return IMAGE_READ_ERROR;
    }
    printf("Loading %s\n", name);
    // The drive is now the default drive with its root current, so a name without a drive
    // opens the same file as the normalised path.
    INT fd = NU_Open(name, PO_RDONLY, PS_IREAD);
    if (fd < 0) {
        cmdEpilogue(temp);
        return IMAGE_NOT_FOUND;
    }
    int r = load(fd);
    NU_Close(fd);
    cmdEpilogue(temp);
    return r;
}

int vexoFile::load(int fd)
{
    // Cleared first, so that a file refused before its mark is recognised cannot be started on the
    // state of an earlier load.
    loadAddress = 0;
    executable = false;

    unsigned char head[16];
    if (!readExactly(fd, head, sizeof head)) return IMAGE_READ_ERROR;
    // A plain image has zeros in bytes 8 to 15; one non-zero byte there sends the file to the zlib
    // path, rewound because inflate needs the stream from its first byte.
    for (int i = kImageMarkOffset; i < 16; i++) {
        if (head[i] != 0) {
            if (NU_Seek(fd, 0, PSEEK_SET) < 0) return IMAGE_IO_ERROR;
            return uncompload(fd);
        }
    }
    // An image with the load mark is placed in memory like the other, but run() then answers
    // IMAGE_NOT_EXECUTABLE.
    if (memcmp(head, kExecMagic, sizeof kExecMagic) == 0) executable = true;
    else if (memcmp(head, kLoadMagic, sizeof kLoadMagic) != 0) return IMAGE_INVALID_HEADER;

    unsigned char field[8];
    // The file position is 16 here, so the next reads fall on the load address, the last address
    // and the reserved bytes in turn.
    if (!readExactly(fd, field, 4)) return IMAGE_READ_ERROR;
    uint32_t load = be32(field);
    if (!readExactly(fd, field, 4)) return IMAGE_READ_ERROR;
    uint32_t last = be32(field);
    if (!readExactly(fd, field, 8)) return IMAGE_READ_ERROR;
    for (unsigned char b : field) {
        if (b != 0) return IMAGE_INVALID_HEADER;
    }

    INT32 size = NU_Seek(fd, 0, PSEEK_END);
    if (size < 0) return IMAGE_IO_ERROR;
    // The copy starts at byte 0, header included, which is why the entry point lies 32 bytes above
    // the load address.
    if (NU_Seek(fd, 0, PSEEK_SET) < 0) return IMAGE_IO_ERROR;

    int check = checkRange(load, last);
    if (check != IMAGE_LOADED) return check;
    // The sum cannot wrap: load is at most 0x3FFFFFFF and size below 0x80000000. A file of 0x200
    // bytes at 0x01000000 needs last to be at least 0x01000200.
    if (load + static_cast<uint32_t>(size) > last) return IMAGE_SIZE_ERROR;
    auto *destination = static_cast<CHAR *>(hw_ram_pointer(load, static_cast<uint32_t>(size)));
    if (destination == nullptr) return IMAGE_ADDRESS_ERROR;

    UNSIGNED started = TMD_System_Clock;
    INT32 remaining = size;
    while (remaining > 0) {
        INT32 chunk = remaining < kPlainChunk ? remaining : kPlainChunk;
        // A short read would leave part of the image unwritten.
        if (NU_Read(fd, destination, chunk) != chunk) return IMAGE_READ_ERROR;
        remaining -= chunk;
        destination += chunk;
        printf("%u Byte loaded..\r\n", static_cast<unsigned int>(chunk));
    }
    // The literal 0 after %u multiplies the tick count by ten: 25 ticks print as 250 msec.
    printf("%d Byte complete. (%u0 msec)\r\n", static_cast<int>(size),
           static_cast<unsigned int>(TMD_System_Clock - started));
    loadAddress = load;
    return IMAGE_LOADED;
}

int vexoFile::uncompload(int fd)
{
    UNSIGNED started = TMD_System_Clock;
    loadAddress = 0;
    puts("Kestrane Binary Header check!");
    unsigned char *probe = new unsigned char[kProbeSize];
    if (probe == nullptr) {
        puts("*** ERROR uncompload : memory allocate err ***");
        return IMAGE_READ_ERROR;
    }
    int r = IMAGE_LOADED;
    uint32_t probeAddress = hw_card_address(probe);
    // An image is longer than 512 bytes, so the outcome wanted here is the failure of a full
    // output buffer, with the header already in probe.
    if (probeAddress == 0 || uncompress(fd, probeAddress, probeAddress + kProbeSize, 1) == 0) {
        // The whole stream fits the probe: too short to be an image.
        r = IMAGE_READ_ERROR;
    } else if (memcmp(probe, kExecMagic, sizeof kExecMagic) != 0) {
        r = IMAGE_INVALID_HEADER;
    } else {
        executable = true;
        uint32_t load = be32(probe + kImageLoadOffset);
        uint32_t last = be32(probe + kImageLastOffset);
        printf("\nloadAddress[%x], lastAddress[%x]\n", static_cast<unsigned int>(load), static_cast<unsigned int>(last));
        r = checkRange(load, last);
        if (r == IMAGE_LOADED && hw_ram_pointer(load, last - load) == nullptr) r = IMAGE_ADDRESS_ERROR;
        if (r == IMAGE_LOADED) {
            if (NU_Seek(fd, 0, PSEEK_SET) < 0) {
                r = IMAGE_IO_ERROR;
            } else if (uncompress(fd, load, last, 0) != 0) {
                puts("Error : UnCompress");
                r = IMAGE_READ_ERROR;
            } else {
                loadAddress = load;
            }
        }
    }
    delete[] probe;
    if (r == IMAGE_LOADED) {
        printf("Load complete! (%u0 msec)\r\n", static_cast<unsigned int>(TMD_System_Clock - started));
    }
    return r;
}

int vexoFile::uncompress(int fd, unsigned int start, unsigned int end, int headerOnly)
{
    z_stream stream;
    memset(&stream, 0, sizeof stream);
    stream.next_in = Z_NULL;
    stream.avail_in = 0;
    stream.next_out = static_cast<Bytef *>(hw_ram_pointer(start, end - start));
    stream.avail_out = end - start;
    stream.zalloc = zlibAlloc;
    stream.zfree = zlibFree;
    stream.opaque = Z_NULL;
    if (stream.next_out == Z_NULL) return -1;

    // The version and record size of the zlib actually linked, not of some other build.
    int status = inflateInit_(&stream, zlibVersion(), static_cast<int>(sizeof stream));
    if (status != Z_OK) {
        printf("inflateInit: %s\n", streamMessage(stream));
        return -1;
    }
    unsigned int block = kInflateBlock;
    // The probe thus reads 512 bytes at a time instead of 2 MiB.
    if (end > start && end - start < kInflateBlock) block = end - start;

    // This takes 2 MiB of the calling task's stack even for the probe, so a task that loads
    // compressed images needs more than that.
    unsigned char input[kInflateBlock];
    bool success = false;
    puts("uncompress start!");
    do {
        INT32 n = NU_Read(fd, reinterpret_cast<CHAR *>(input), static_cast<INT32>(block));
        if (n < 1) {
            printf("Error (%d): NU_Read()\n", static_cast<int>(n));
            break;
        }
        // Replacing the input loses nothing needed: after Z_OK, inflate leaves input unread only
        // when the output is full.
        stream.next_in = input;
        stream.avail_in = static_cast<uInt>(n);
        status = inflate(&stream, Z_NO_FLUSH);
        if (status == Z_OK) {
            if (stream.avail_out == 0 && !headerOnly) puts("\nout of memory!");
            putchar('o');
        } else if (status == Z_STREAM_END) {
            puts("\n-- uncompress success! --");
            success = true;
        } else {
            if (!headerOnly) printf("\ninflate: %s\n", streamMessage(stream));
            // Ends the loop while success stays false, so the call answers -1.
            status = Z_STREAM_END;
        }
    } while (status != Z_STREAM_END);

    // Reached after a read error too, since that leaves by break; the inflate state is released on
    // each way out of the loop.
    if (inflateEnd(&stream) != Z_OK) {
        printf("inflateEnd: %s\n", streamMessage(stream));
        return -1;
    }
    if (success) {
        printf("UnCompress Size    : %d\n", static_cast<int>(end - start - stream.avail_out));
        return 0;
    }
    if (!headerOnly) puts("uncompress error!");
    return -1;
}

int vexoFile::run()
{
    if (!executable) return IMAGE_NOT_EXECUTABLE;
    uint32_t entry = loadAddress + kImageEntryOffset;
    tarn::intDisable();
    // No return statement follows, so the jump must not come back.
    cpu_jump(entry);
}

int vexoFile::run(char const *name)
{
    int r = load(name);
    if (r != IMAGE_LOADED) return r;
    return run();
}
