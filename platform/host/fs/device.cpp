#include "device.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs {

std::unique_ptr<Device> Device::open_image(const std::string &path, std::string *why, bool read_only) {
    int fd = ::open(path.c_str(), (read_only ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (fd < 0) {
        if (why) *why = path + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size < off_t(kSectorSize)) {
        if (why) *why = path + ": not a disk image (too small)";
        ::close(fd);
        return nullptr;
    }
    uint64_t bytes = uint64_t(st.st_size) / kSectorSize * kSectorSize;
    void *p = mmap(nullptr, bytes, read_only ? PROT_READ : PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        if (why) *why = path + ": cannot map: " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<Device> d(new Device);
    d->fd_ = fd;
    d->path_ = path;
    d->base_ = static_cast<uint8_t *>(p);
    d->bytes_ = bytes;
    d->sectors_ = bytes / kSectorSize;
    d->read_only_ = read_only;
    return d;
}

Device::~Device() {
    if (base_) munmap(base_, bytes_);
    if (fd_ >= 0) ::close(fd_);
}

namespace {

// Long transfers go through the file rather than the mapping: the host's page cache takes
// whole pages from a write without reading (or zero-filling) them first and without a page
// fault for every page, and the mapping shows the same pages. Short ones are cheaper as a
// copy.
constexpr uint64_t kFileTransfer = 16 * 1024;

// A pread or pwrite carried to its end (a signal or a short transfer goes on from there).
template <class Byte, class Call>
bool whole(Call call, int fd, Byte *p, uint64_t bytes, uint64_t at) {
    // A host whose file offsets are 32 bits wide reaches the rest through the mapping.
    if (at + bytes > uint64_t(std::numeric_limits<off_t>::max())) return false;
    while (bytes) {
        ssize_t n = call(fd, p, bytes, off_t(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        at += uint64_t(n);
        bytes -= uint64_t(n);
    }
    return true;
}

bool file_write(int fd, const uint8_t *in, uint64_t bytes, uint64_t at) { return whole(::pwrite, fd, in, bytes, at); }
bool file_read(int fd, uint8_t *out, uint64_t bytes, uint64_t at) { return whole(::pread, fd, out, bytes, at); }

// A file is read and written in order, one call's transfer after the other. After a copy
// through the mapping the cache is asked at once for as many bytes after it: the next call
// comes only after the card's own work, too late for the processor to fetch them ahead by
// itself, and its copy would wait on memory (the image's pages are rarely in the cache).
// A write of one sector is mostly the FAT's or a directory's, whose next sector is not the
// next to be written. Only the host's time changes.
constexpr uint64_t kLine = 64;  // the cache line of the hosts the benchmarks run on

template <int ForWriting>
void ask_cache_for(const uint8_t *from, uint64_t bytes, const uint8_t *end) {
    if (from >= end) return;
    const uint8_t *to = from + std::min<uint64_t>(bytes, uint64_t(end - from));
    for (const uint8_t *p = from; p < to; p += kLine) __builtin_prefetch(p, ForWriting);
}

}  // namespace

const uint8_t *Device::view(uint64_t lba, uint64_t count) const {
    // Subtracting after the lba check avoids lba + count, which a huge count could wrap round to a
    // small value.
    if (removed_ || lba > sectors_ || count > sectors_ - lba) return nullptr;
    return base_ + lba * kSectorSize;
}

const uint8_t *Device::fetch(uint64_t lba, uint64_t count) {
    const uint8_t *p = view(lba, count);
    if (p) transferred(count);
    return p;
}

bool Device::read(uint64_t lba, uint64_t count, uint8_t *out) {
    return fetch_into(lba, count, 0, count * kSectorSize, out);
}

bool Device::fetch_into(uint64_t lba, uint64_t count, uint32_t skip, uint64_t bytes, uint8_t *out) {
    const uint8_t *p = fetch(lba, count);
    if (!p || uint64_t(skip) + bytes > count * kSectorSize) return false;
    // A failed read of the file (it cannot fail where the mapping works) copies from the mapping.
    if (bytes < kFileTransfer || !file_read(fd_, out, bytes, (lba * kSectorSize) + skip)) {
        std::memcpy(out, p + skip, bytes);
        ask_cache_for<0>(p + skip + bytes, bytes, base_ + bytes_);
    }
    return true;
}

bool Device::write(uint64_t lba, uint64_t count, const uint8_t *in) {
    if (removed_ || read_only_ || lba > sectors_ || count > sectors_ - lba) return false;
    uint64_t n = count;
    if (budget_ >= 0 && uint64_t(budget_) < n) n = uint64_t(budget_);
    // Where the file cannot take the write (a full host disk), the copy into the mapping
    // meets the same fault it always met.
    uint64_t bytes = n * kSectorSize;
    if (bytes < kFileTransfer || !file_write(fd_, in, bytes, lba * kSectorSize)) {
        uint8_t *at = base_ + lba * kSectorSize;
        std::memcpy(at, in, bytes);
        if (n > 1) ask_cache_for<1>(at + bytes, bytes, base_ + bytes_);
    }
    if (n) transferred(n);
    written_ += n;
    if (budget_ >= 0) budget_ -= int64_t(n);
    return n == count;
}

bool Device::patch(uint64_t lba, uint32_t offset, const uint8_t *in, uint32_t n) {
    if (removed_ || read_only_ || lba >= sectors_ || offset > kSectorSize || n > kSectorSize - offset || budget_ == 0) return false;
    std::memcpy(base_ + lba * kSectorSize + offset, in, n);
    transferred(1);
    written_++;
    if (budget_ > 0) budget_--;
    return true;
}

}  // namespace fs
