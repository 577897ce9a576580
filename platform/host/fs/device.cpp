#include "device.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs {

std::unique_ptr<Device> Device::open_image(const std::string &path, std::string *why, bool read_only) {
    int fd = ::open(path.c_str(), read_only ? O_RDONLY : O_RDWR);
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
    ::close(fd);
    if (p == MAP_FAILED) {
        if (why) *why = path + ": cannot map: " + std::strerror(errno);
        return nullptr;
    }
    std::unique_ptr<Device> d(new Device);
    d->path_ = path;
    d->base_ = static_cast<uint8_t *>(p);
    d->bytes_ = bytes;
    d->sectors_ = bytes / kSectorSize;
    d->read_only_ = read_only;
    return d;
}

Device::~Device() {
    if (base_) munmap(base_, bytes_);
}

const uint8_t *Device::view(uint64_t lba, uint64_t count) const {
    if (removed_ || lba > sectors_ || count > sectors_ - lba) return nullptr;
    return base_ + lba * kSectorSize;
}

const uint8_t *Device::fetch(uint64_t lba, uint64_t count) {
    const uint8_t *p = view(lba, count);
    if (p) transferred(count);
    return p;
}

bool Device::read(uint64_t lba, uint64_t count, uint8_t *out) {
    const uint8_t *p = fetch(lba, count);
    if (!p) return false;
    std::memcpy(out, p, count * kSectorSize);
    return true;
}

bool Device::write(uint64_t lba, uint64_t count, const uint8_t *in) {
    if (removed_ || read_only_ || lba > sectors_ || count > sectors_ - lba) return false;
    uint64_t n = count;
    if (budget_ >= 0 && uint64_t(budget_) < n) n = uint64_t(budget_);
    std::memcpy(base_ + lba * kSectorSize, in, n * kSectorSize);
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
