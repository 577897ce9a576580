// A file call's time stamp and the wait for its transfers on the media.
#include "api.h"

namespace fs::api {

namespace {

FS_DATESTAMP system_date() {
    FS_DATESTAMP ds{};
    pc_getsysdate(&ds);
    return ds;
}

}  // namespace

Stamp::Stamp() : HeldStamp(system_date()) {}

void Transfers::settle() {
    settled_ = true;
    const TransferClock *c = st().clock;
    bool owing = false;
    uint64_t now = 0, until = 0;
    for (DeviceRec &d : st().devices) {
        uint64_t owed = d.dev->take_owed();
        if (!owed || !c) continue;
        if (!owing) {
            owing = true;
            now = until = c->now();
        }
        d.busy_until = std::max(d.busy_until, now) + owed;
        until = std::max(until, d.busy_until);
    }
    if (until > now) c->wait_until(until);
}

}  // namespace fs::api
