#include "lamps.h"

#include <cstdio>

namespace sim {

std::string hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
    return text;
}

void Lamps::set(uint8_t mask, uint8_t lit) {
    uint8_t next = static_cast<uint8_t>((lit_ & ~mask) | (lit & mask)) & kAll;
    uint8_t changed = next ^ lit_;
    if (!changed) return;
    lit_ = next;
    for (uint8_t bit = 0x01; bit <= kUsb; bit = static_cast<uint8_t>(bit << 1)) {
        if (changed & bit)
            env_.trace("lamp", hex(bit) + ((next & bit) ? " on" : " off") + " lit=" + hex(next));
    }
    if (observer_) observer_(next);
}

}  // namespace sim
