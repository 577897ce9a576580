/*
 * Builds image files in memory and moves files to and from disk. build asks header for the fixed
 * 32 bytes, puts the body behind them, then optionally compresses the whole and cuts its end.
 * inflate_all undoes the compression, and pattern supplies repeatable bodies. Failures come back
 * as an empty vector, an empty optional, or false with an error text, depending on the function.
 */
#include "imgbuild.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace imgbuild {
namespace {

void put_be32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

std::vector<uint8_t> deflate_all(std::span<const uint8_t> data, int level) {
    // compressBound gives the worst case, so the buffer is large enough for incompressible data
    // too. compress2 then replaces size with the real length. An invalid level ends in the empty
    // result.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::vector<uint8_t> out(size);
    if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), level) != Z_OK)
        return {};
    out.resize(size);
    return out;
}

}  // namespace

std::array<uint8_t, kHeaderSize> header(const Spec &spec, std::size_t body_size) {
    std::array<uint8_t, kHeaderSize> h{};
    if (spec.raw_magic) {
        std::memcpy(h.data(), spec.raw_magic->data(), 8);
    } else {
        // Copying at most 7 characters into the zeroed array leaves at least one NUL at the end of
        // the field.
        std::memcpy(h.data(), spec.magic.data(), std::min<std::size_t>(spec.magic.size(), 7));
    }
    std::memcpy(h.data() + 8, spec.mark.data(), 8);
    // Counts the uncompressed image, header included, even when the file will be compressed. A
    // load of 0x01000000 and a body of 0x100 bytes give 0x01000120.
    uint32_t last = spec.last ? *spec.last
                              : spec.load + static_cast<uint32_t>(kHeaderSize + body_size);
    put_be32(h.data() + 16, spec.load);
    put_be32(h.data() + 20, last);
    std::memcpy(h.data() + 24, spec.reserved.data(), 8);
    return h;
}

std::vector<uint8_t> build(const Spec &spec, std::span<const uint8_t> body) {
    auto h = header(spec, body.size());
    std::vector<uint8_t> image(kHeaderSize + body.size());
    std::memcpy(image.data(), h.data(), kHeaderSize);
    if (!body.empty()) std::memcpy(image.data() + kHeaderSize, body.data(), body.size());
    // The header is compressed along with the body. The cut comes afterwards, so truncate removes
    // bytes from the zlib stream itself; the min keeps a cut longer than the file from wrapping,
    // and leaves it empty.
    if (spec.compress) image = deflate_all(image, spec.level);
    image.resize(image.size() - std::min(spec.truncate, image.size()));
    return image;
}

std::vector<uint8_t> pattern(std::size_t n, uint32_t seed) {
    std::vector<uint8_t> out(n);
    // Unsigned arithmetic wraps by definition, so a seed gives the same bytes on each platform.
    // With seed 0 the body starts C6 01 02 03.
    uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < n; ++i) {
        // Mostly a counter (compresses well) with a varying byte every 64.
        if (i % 64 == 0) x = x * 1103515245u + 12345u;
        out[i] = static_cast<uint8_t>(i % 64 == 0 ? x >> 16 : i);
    }
    return out;
}

std::optional<std::vector<uint8_t>> inflate_all(std::span<const uint8_t> data) {
    z_stream s{};
    if (inflateInit(&s) != Z_OK) return std::nullopt;
    std::vector<uint8_t> out;
    uint8_t chunk[65536];
    s.next_in = const_cast<Bytef *>(data.data());
    s.avail_in = static_cast<uInt>(data.size());
    int status = Z_OK;
    while (status == Z_OK) {
        s.next_out = chunk;
        s.avail_out = sizeof chunk;
        status = inflate(&s, Z_NO_FLUSH);
        // Only the part of the chunk that inflate filled is kept; avail_out tells how much was
        // left over.
        out.insert(out.end(), chunk, chunk + (sizeof chunk - s.avail_out));
        if (status == Z_BUF_ERROR && s.avail_in == 0) break;
    }
    inflateEnd(&s);
    // Input that ends too early never reaches Z_STREAM_END, so its partial output is dropped.
    if (status != Z_STREAM_END) return std::nullopt;
    return out;
}

bool write_file(const std::string &path, std::span<const uint8_t> bytes, std::string &error) {
    // The temporary file lies beside the target, so the rename stays within one folder.
    std::string temp = path + ".tmp";
    {
        std::ofstream f(temp, std::ios::binary | std::ios::trunc);
        if (f) f.write(reinterpret_cast<const char *>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
        // The flush brings out write errors that buffering would hide until the file closes, after
        // the last chance to keep the old file. The inner block then closes the stream before the
        // rename.
        if (!f || !f.flush()) {
            error = path + ": cannot write: " + std::strerror(errno);
            std::remove(temp.c_str());
            return false;
        }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        error = path + ": cannot write: " + std::strerror(errno);
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

bool read_file(const std::string &path, std::vector<uint8_t> &bytes, std::string &error) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        error = path + ": cannot read: " + std::strerror(errno);
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    if (f.bad()) {
        error = path + ": read error";
        return false;
    }
    return true;
}

}  // namespace imgbuild
