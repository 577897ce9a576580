// The registry of created kernel objects: validation of control blocks, creation order
// for the information services, and the names.
#include <unordered_set>

#include "core.h"

namespace host::kernel {
namespace {

// live answers whether an address is a current object without reading through it; by_kind keeps
// creation order for the information services.
struct Registry {
    std::unordered_set<const Object *> live;
    std::vector<Object *> by_kind[kKinds];
};

Registry &registry() {
    static auto *r = new Registry;
    return *r;
}

}  // namespace

void set_name(Object *o, char *cb_name, const CHAR *name) {
    std::memset(o->name, 0, sizeof o->name);
    if (name) {
        for (int i = 0; i < NU_MAX_NAME && name[i]; i++) o->name[i] = name[i];
    }
    // Copies exactly NU_MAX_NAME bytes, padded with zeros; a name that fills them all has no
    // terminator there.
    std::memcpy(cb_name, o->name, NU_MAX_NAME);
}

void add_object(Object *o) {
    registry().live.insert(o);
    registry().by_kind[static_cast<int>(o->kind)].push_back(o);
}

void publish(Object *o, void *&k_impl) {
    k_impl = o;
    add_object(o);
}

void retire(Object *o, void *&k_impl) {
    // Must come before the delete, because it reads the object's kind. The simulation point is
    // last, so a task switched to there no longer finds the object.
    remove_object(o);
    k_impl = nullptr;
    delete o;
    sim_point();
}

void remove_object(Object *o) {
    registry().live.erase(o);
    auto &v = registry().by_kind[static_cast<int>(o->kind)];
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (*it == o) {
            v.erase(it);
            break;
        }
    }
}

bool is_live(const Object *o) { return registry().live.count(o) != 0; }

Object *find_object(const void *cb, void *k_impl, Kind kind) {
    auto *o = static_cast<Object *>(k_impl);
    // k_impl comes from the caller's control block and may hold anything, so is_live has to pass
    // before o is read. The cb comparison rejects a control block copied to another address.
    if (!o || !is_live(o) || o->cb != cb || o->kind != kind) return nullptr;
    return o;
}

const std::vector<Object *> &objects(Kind kind) {
    return registry().by_kind[static_cast<int>(kind)];
}

UNSIGNED established(Kind kind) { return static_cast<UNSIGNED>(objects(kind).size()); }

// Writes at most max entries, oldest object first, and returns how many it wrote.
UNSIGNED list_pointers(Kind kind, void **list, UNSIGNED max) {
    if (!list) return 0;
    UNSIGNED n = 0;
    for (Object *o : objects(kind)) {
        if (n == max) break;
        list[n++] = o->cb;
    }
    return n;
}

void copy_name(CHAR *dst, const Object *o) {
    if (dst) std::memcpy(dst, o->name, NU_MAX_NAME);
}

// ---- wait queues -----------------------------------------------------------------------

void WaitQueue::add(Waiter *w) {
    // Lower numbers are more urgent: with 5, 10 and 10 queued, a new 7 goes behind the 5 and a new
    // 10 goes last.
    if (by_priority) {
        // Behind every waiter of the same or a more urgent priority.
        auto it = list.begin();
        while (it != list.end() && (*it)->thread->priority <= w->thread->priority) ++it;
        list.insert(it, w);
    } else {
        list.push_back(w);
    }
}

bool WaitQueue::remove(Waiter *w) {
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (*it == w) {
            list.erase(it);
            return true;
        }
    }
    // Not being queued is no error: a timeout removes its waiter and resume then tries again.
    return false;
}

NU_TASK *WaitQueue::first_task() const {
    return list.empty() ? nullptr : static_cast<NU_TASK *>(list.front()->thread->cb);
}

}  // namespace host::kernel
