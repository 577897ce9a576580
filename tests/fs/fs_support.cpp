#include "fs_support.h"

#include "host/media.h"
#include "registry.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fstest {

std::string scratch() {
    static std::string dir;
    if (dir.empty()) {
        char tmpl[] = "/tmp/tarn-fs-XXXXXX";
        const char *d = mkdtemp(tmpl);
        dir = d ? d : "/tmp";
    }
    return dir;
}

std::string sh(const std::string &command, int *status) {
    std::string out;
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    if (!p) {
        if (status) *status = -1;
        return out;
    }
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    int rc = pclose(p);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

std::string mtools(const std::string &tool, const std::string &image, const std::string &args, int *status) {
    return sh("LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT= " + tool + " -i '" + image + "' " + args, status);
}

std::string mkfs_image(int bits, uint32_t kib, const std::string &name) {
    std::string path = scratch() + "/" + name;
    unlink(path.c_str());
    sh("mkfs.fat -C -F " + std::to_string(bits) + " '" + path + "' " + std::to_string(kib));
    return path;
}

std::string our_image(int bits, uint64_t bytes, const std::string &name, uint32_t spc) {
    std::string path = scratch() + "/" + name;
    host::media::FormatOptions o;
    o.bytes = bytes;
    o.fat_bits = bits;
    o.sectors_per_cluster = spc;
    host::media::format_image(path, o);
    return path;
}

bool fsck_clean(const std::string &image, std::string *report) {
    int status = 0;
    std::string out = sh("fsck.fat -n '" + image + "'", &status);
    if (report) *report = out;
    return status == 0;
}

std::string file_bytes(const std::string &host_path) {
    std::ifstream in(host_path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string file_range(const std::string &host_path, uint64_t offset, size_t length) {
    std::string out(length, '\0');
    int fd = open(host_path.c_str(), O_RDONLY);
    ssize_t n = fd >= 0 ? pread(fd, &out[0], length, off_t(offset)) : -1;
    if (fd >= 0) close(fd);
    out.resize(n > 0 ? size_t(n) : 0);
    return out;
}

void put_file(const std::string &host_path, const std::string &data) {
    std::ofstream out(host_path, std::ios::binary);
    out << data;
}

void restore_file(const std::string &host_path, const std::string &data) {
    int fd = open(host_path.c_str(), O_RDWR);
    void *map = fd >= 0 ? mmap(nullptr, data.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (fd >= 0) close(fd);
    if (map == MAP_FAILED) {
        put_file(host_path, data);
        return;
    }
    auto *p = static_cast<char *>(map);
    for (size_t off = 0; off < data.size(); off += 4096) {
        size_t n = std::min<size_t>(4096, data.size() - off);
        if (std::memcmp(p + off, data.data() + off, n) != 0) std::memcpy(p + off, data.data() + off, n);
    }
    munmap(map, data.size());
}

Drive::Drive(const std::string &image, char letter, const std::string &device) {
    status = host::media::attach_and_mount(device, image, letter);
}

Drive::~Drive() { fs::reset_file_system(); }

std::string read_all(const std::string &path) {
    INT fd = NU_Open(path.c_str(), PO_RDONLY, PS_IREAD);
    if (fd < 0) return "<err " + std::to_string(fd) + ">";
    std::string out;
    char buf[7000];
    INT32 n;
    while ((n = NU_Read(fd, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    NU_Close(fd);
    if (n < 0) return "<err " + std::to_string(n) + ">";
    return out;
}

int write_all(const std::string &path, const std::string &data, UINT16 extra_flags) {
    INT fd = NU_Open(path.c_str(), UINT16(PO_WRONLY | PO_CREAT | PO_TRUNC | extra_flags), PS_IREAD | PS_IWRITE);
    if (fd < 0) return fd;
    INT32 n = NU_Write(fd, data.data(), INT32(data.size()));
    STATUS c = NU_Close(fd);
    if (n < 0) return n;
    if (size_t(n) != data.size()) return -1;
    return c;
}

std::string pattern(size_t bytes, uint32_t seed) {
    std::string s(bytes, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < bytes; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[i] = char(x);
    }
    return s;
}

}  // namespace fstest
