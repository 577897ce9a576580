// Little-endian field helpers for on-disk structures: byte by byte, so the code is the same
// on a big-endian host.
#ifndef TARN_FS_LE_H
#define TARN_FS_LE_H

#include <cstdint>

namespace fs {

inline uint16_t ld16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t ld32(const uint8_t *p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void st16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void st32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

}  // namespace fs

#endif
