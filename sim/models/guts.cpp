/*
 * Keeps written register values in a map, and turns a reset request into a card reset scheduled
 * shortly afterwards.
 */
#include "guts.h"

namespace sim {

uint32_t Guts::read(uint32_t offset) const {
    if (offset == kGpporcr) return gpporcr_;
    auto it = plain_.find(offset);
    return it == plain_.end() ? 0 : it->second;
}

void Guts::write(uint32_t offset, uint32_t value) {
    if (offset == kGpporcr) return;  // read-only
    plain_[offset] = value;
    // resetting_ stays set, so repeated requests schedule a single reset.
    if (offset == kRstcr && (value & 2) && !resetting_) {
        resetting_ = true;
        env_.trace("reset", "rstcr");
        env_.schedule_at(env_.now() + kResetDelay, [this] { env_.reset(host::Outcome::ResetController); });
    }
}

}  // namespace sim
