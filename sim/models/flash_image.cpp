/*
 * Keeps a flash image in a private memory mapping, either anonymous or backed by a file, and
 * tracks which 4096-byte chunks hold real bytes. While whole_ is false, a chunk with a zero in
 * ready_ counts as 0xFF whatever its memory holds, so whoever reads bytes_ must check both first.
 * Once whole_ is true, ready_ may be empty and must not be indexed. Loading swaps the mapping,
 * while saving compares with the file and writes only the differences, or the whole image if the
 * file cannot be updated in place.
 */
#include "flash_image.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace sim {
namespace {

// One shared buffer stands in for every unfilled chunk, so comparing and saving need not fill any.
// It must be at least kChunk long, and save() recognises it by its address.
const uint8_t *erased_chunk() {
    static const auto bytes = [] {
        std::array<uint8_t, 4096> a;
        a.fill(0xFF);
        return a;
    }();
    return bytes.data();
}

// The whole of n bytes at an offset, through pread or pwrite.
template <class Byte, class Op>
bool all(Op op, int fd, Byte *p, std::size_t n, off_t at) {
    // A short transfer goes on from where it stopped and an interrupted one is retried. Zero bytes
    // done, as at the end of a file, counts as failure and keeps the loop from spinning.
    while (n > 0) {
        ssize_t done = op(fd, p, n, at);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        p += done;
        n -= static_cast<std::size_t>(done);
        at += done;
    }
    return true;
}

bool write_all(int fd, const uint8_t *p, std::size_t n, off_t at) { return all(pwrite, fd, p, n, at); }
bool read_all(int fd, uint8_t *p, std::size_t n, off_t at) { return all(pread, fd, p, n, at); }

}  // namespace

FlashImage::FlashImage(std::size_t size) : size_(size) { map_erased(); }

FlashImage::FlashImage(const FlashImage &other) : size_(other.size_) {
    map_erased();
    *this = other;
}

FlashImage &FlashImage::operator=(const FlashImage &other) {
    if (this == &other) return *this;
    // With equal sizes the mapping is reused. Even a mapped file is safe to overwrite here, since
    // MAP_PRIVATE keeps the changes out of it.
    if (size_ != other.size_) {
        unmap();
        size_ = other.size_;
    }
    if (!bytes_) map_erased();
    whole_ = other.whole_;
    ready_ = other.ready_;
    for (std::size_t c = 0; c * kChunk < size_; ++c) {
        std::size_t n = std::min(kChunk, size_ - c * kChunk);
        // Chunks not ready in the source are skipped; old bytes may remain here, but the copied
        // ready_ marks them unfilled, so fill() overwrites them before use.
        if (whole_ || ready_[c]) std::memcpy(bytes_ + c * kChunk, other.bytes_ + c * kChunk, n);
    }
    return *this;
}

FlashImage &FlashImage::operator=(const std::vector<uint8_t> &bytes) {
    unmap();
    size_ = bytes.size();
    map_erased();
    std::memcpy(bytes_, bytes.data(), size_);
    whole_ = true;
    ready_.clear();
    return *this;
}

FlashImage::~FlashImage() { unmap(); }

void FlashImage::map_erased() {
    // Anonymous pages arrive as zeros and take memory only when touched, so a large erased part
    // costs little; the 0xFF comes later from fill().
    void *p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    bytes_ = static_cast<uint8_t *>(p);
    mapped_ = size_;
    // Rounded up so that a partial last chunk gets its own entry: 10000 bytes give 3 chunks, the
    // last of 1808 bytes.
    ready_.assign((size_ + kChunk - 1) / kChunk, 0);
    whole_ = false;
}

void FlashImage::unmap() {
    if (bytes_) munmap(bytes_, mapped_);
    bytes_ = nullptr;
    mapped_ = 0;
}

void FlashImage::fill(std::size_t chunk) const {
    std::memset(bytes_ + chunk * kChunk, 0xFF, std::min(kChunk, size_ - chunk * kChunk));
    ready_[chunk] = 1;
}

const uint8_t *FlashImage::data() const {
    // The caller may reach any byte through the pointer without passing operator[], so every chunk
    // must be filled before it is handed out.
    if (!whole_) {
        for (std::size_t c = 0; c < ready_.size(); ++c)
            if (!ready_[c]) fill(c);
        whole_ = true;
        ready_.clear();
    }
    return bytes_;
}

uint8_t *FlashImage::data() { return const_cast<uint8_t *>(static_cast<const FlashImage *>(this)->data()); }

bool FlashImage::operator==(const FlashImage &other) const {
    if (size_ != other.size_) return false;
    auto chunk = [](const FlashImage &f, std::size_t c) {
        return f.whole_ || f.ready_[c] ? f.bytes_ + c * kChunk : erased_chunk();
    };
    for (std::size_t c = 0; c * kChunk < size_; ++c)
        if (std::memcmp(chunk(*this, c), chunk(other, c), std::min(kChunk, size_ - c * kChunk)) != 0) return false;
    return true;
}

bool FlashImage::load(const std::string &path, const char *what, std::string &error) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) {
            error = path + ": cannot read: " + std::strerror(errno);
            return false;
        }
        unmap();
        map_erased();
        return true;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != size_) {
        close(fd);
        error = path + ": a " + what + " image must hold exactly " + std::to_string(size_) + " bytes";
        return false;
    }
    // A private mapping may be writable though the file was opened read-only, and it outlives the
    // descriptor closed below.
    void *p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    // Kept because close() may change errno.
    int mapping_error = errno;
    close(fd);
    if (p == MAP_FAILED) {
        error = path + ": cannot read: " + std::strerror(mapping_error);
        return false;
    }
    // The old image is dropped only now that the new mapping exists, so the failures above leave
    // it untouched.
    unmap();
    bytes_ = static_cast<uint8_t *>(p);
    mapped_ = size_;
    whole_ = true;
    ready_.clear();
    return true;
}

bool FlashImage::save(const std::string &path, std::string &error) const {
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != size_) {
        if (fd >= 0) close(fd);
        return write_whole(path, error);
    }
    // Runs of chunks that differ from the file go back in place.
    std::vector<uint8_t> file(16 * kChunk);
    bool ok = true;
    for (std::size_t at = 0; ok && at < size_; at += file.size()) {
        std::size_t n = std::min(file.size(), size_ - at);
        if (!read_all(fd, file.data(), n, static_cast<off_t>(at))) {
            ok = false;
            break;
        }
        // Neighbouring changed chunks are gathered into one write: if chunks 3 and 4 differ and 5
        // does not, 8192 bytes go out at offset 12288. A run ends with its 64 KiB batch at the
        // latest.
        std::size_t run = 0, run_bytes = 0;
        auto flush = [&] {
            if (run_bytes) ok = ok && write_all(fd, bytes_ + run, run_bytes, static_cast<off_t>(run));
            run_bytes = 0;
        };
        for (std::size_t off = 0; off < n; off += kChunk) {
            std::size_t c = (at + off) / kChunk, len = std::min(kChunk, n - off);
            const uint8_t *mine = whole_ || ready_[c] ? bytes_ + c * kChunk : erased_chunk();
            if (std::memcmp(mine, file.data() + off, len) == 0) {
                flush();
                continue;
            }
            // The shared erased buffer does not lie next to the image's bytes, so this chunk
            // cannot join a run: the pending run is written first, then this chunk alone.
            if (mine == erased_chunk()) {
                flush();
                ok = ok && write_all(fd, mine, len, static_cast<off_t>(at + off));
                continue;
            }
            if (!run_bytes) run = at + off;
            run_bytes += len;
        }
        flush();
    }
    int saved_errno = errno;
    if (close(fd) != 0) ok = false;
    if (!ok) error = path + ": cannot write: " + std::strerror(saved_errno);
    return ok;
}

bool FlashImage::write_whole(const std::string &path, std::string &error) const {
    // The temporary file sits beside the target so that rename() stays within one file system and
    // replaces the target in a single step; until then an existing file is left as it was.
    std::string temp = path + ".tmp";
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    bool ok = fd >= 0;
    for (std::size_t c = 0; ok && c * kChunk < size_; ++c) {
        const uint8_t *p = whole_ || ready_[c] ? bytes_ + c * kChunk : erased_chunk();
        ok = write_all(fd, p, std::min(kChunk, size_ - c * kChunk), static_cast<off_t>(c * kChunk));
    }
    int saved_errno = errno;
    if (fd >= 0 && close(fd) != 0) ok = false;
    if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
        saved_errno = errno;
        ok = false;
    }
    if (!ok) {
        error = path + ": cannot write: " + std::strerror(saved_errno);
        std::remove(temp.c_str());
    }
    return ok;
}

}  // namespace sim
