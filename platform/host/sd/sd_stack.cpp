// The identification record of the SD card in the slot. The simulated card's part is a
// fixed SDHC-capable card; only its capacity follows the image it holds.
#include <sd_card.h>

#include <host/sd.h>

#include <cstring>
#include <filesystem>
#include <system_error>

namespace host::sd {
namespace {

struct Slot {
    bool present = false;
    SD_CARD_IDENTIFICATION record{};
};

Slot &slot() {
    static Slot s;
    return s;
}

constexpr uint64_t kStandardCapacityLimit = 2ULL << 30;  // above 2 GiB only high-capacity cards

}  // namespace

bool insert_card(const std::string &image_path, std::string *why) {
    remove_card();
    if (image_path.empty()) return true;
    std::error_code ec;
    uint64_t size = std::filesystem::file_size(image_path, ec);
    if (ec) {
        if (why) *why = image_path + ": " + ec.message();
        return false;
    }
    SD_CARD_IDENTIFICATION &r = slot().record;
    std::memset(&r, 0, sizeof r);
    r.manufacturer_id = 0x74;
    r.oem_id = 0x4A60;
    std::strncpy(r.product_name, "TARNSD", sizeof r.product_name - 1);
    r.tran_speed = 25000000;  // default-speed mode, 25 MHz
    r.read_block_length = 512;
    r.sd_version = 2;
    r.high_capacity = size > kStandardCapacityLimit;
    r.bus_width_4bit = 1;
    r.capacity = size;
    static const UINT8 cid[8] = {0x74, 0x4A, 0x60, 'T', 'A', 'R', 'N', 0x10};
    std::memcpy(r.cid, cid, sizeof cid);
    slot().present = true;
    return true;
}

void remove_card() { slot().present = false; }

}  // namespace host::sd

extern "C" STATUS SD_Get_Card_Identification(SD_CARD_IDENTIFICATION *record) {
    if (!record) return NU_INVALID_POINTER;
    if (!host::sd::slot().present) return NU_NOT_PRESENT;
    *record = host::sd::slot().record;
    return NU_SUCCESS;
}
