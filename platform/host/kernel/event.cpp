// Event groups: 32 flags, set by OR or AND, retrieved by OR or AND, optionally consumed.
#include "core.h"

namespace host::kernel {
namespace {

// Keeps groups of event flags that tasks set, clear and wait on. NU_Retrieve_Events answers at
// once if the flags meet the request, else it queues a Waiter holding the request and suspends.
// NU_Set_Events changes the flags and then completes the queued requests they now meet, on behalf
// of the suspended tasks. Both use satisfied() to test a request and take() to report the flags
// and consume them.
struct EventGroup : Object {
    UNSIGNED flags = 0;
    WaitQueue waiters;
    EventGroup() : Object(Kind::EventGroup) {}
};

EventGroup *group_of(NU_EVENT_GROUP *g) { return find<EventGroup>(g, Kind::EventGroup); }

// With flags 0101 and a request for 0110, the OR forms are met by the one shared bit, while the
// AND forms are not.
bool satisfied(UNSIGNED flags, UNSIGNED requested, OPTION op) {
    bool all = op == NU_AND || op == NU_AND_CONSUME;
    return all ? (flags & requested) == requested : (flags & requested) != 0;
}

// Takes what a satisfied request asks for: the caller sees the flags as they were.
void take(EventGroup *g, UNSIGNED requested, OPTION op, UNSIGNED *retrieved) {
    *retrieved = g->flags;
    // Clears every requested flag, including those that were not needed to meet an OR.
    if (op == NU_OR_CONSUME || op == NU_AND_CONSUME) g->flags &= ~requested;
}

}  // namespace
}  // namespace host::kernel

extern "C" {

using namespace host::kernel;

STATUS NU_Create_Event_Group(NU_EVENT_GROUP *group, const CHAR *name) {
    if (!group) return NU_INVALID_GROUP;
    if (already_created(group)) return NU_OBJECT_EXISTS;
    auto *g = new EventGroup;
    g->cb = group;
    set_name(g, group->ev_name, name);
    publish(g, group->k_impl);
    return NU_SUCCESS;
}

STATUS NU_Delete_Event_Group(NU_EVENT_GROUP *group) {
    EventGroup *g = group_of(group);
    if (!g) return NU_INVALID_GROUP;
    // Must come before retire(), which frees the group and the wait queue inside it.
    resume_all(g->waiters, NU_GROUP_DELETED);
    retire(g, group->k_impl);
    return NU_SUCCESS;
}

STATUS NU_Set_Events(NU_EVENT_GROUP *group, UNSIGNED event_flags, OPTION operation) {
    EventGroup *g = group_of(group);
    if (!g) return NU_INVALID_GROUP;
    if (operation == NU_OR) {
        g->flags |= event_flags;
    } else if (operation == NU_AND) {
        // Only clears flags, so the pass below finds no request newly met.
        g->flags &= event_flags;
    } else {
        return NU_INVALID_OPERATION;
    }
    // Every waiter whose request is now met, in queue order; consumption affects those after.
    for (size_t i = 0; i < g->waiters.list.size();) {
        // i stays put after a resume, because the waiter leaves the list and the next one moves
        // into its place. One pass is enough: consuming only clears flags, so a waiter already
        // passed over cannot become met. If two tasks wait to consume the same flag, the first
        // gets it and the second goes on waiting.
        Waiter *w = g->waiters.list[i];
        if (satisfied(g->flags, w->requested, w->operation)) {
            take(g, w->requested, w->operation, w->retrieved);
            resume(w, NU_SUCCESS);
        } else {
            i++;
        }
    }
    sim_point();
    return NU_SUCCESS;
}

STATUS NU_Retrieve_Events(NU_EVENT_GROUP *group, UNSIGNED requested_flags, OPTION operation,
                          UNSIGNED *retrieved_flags, UNSIGNED suspend) {
    EventGroup *g = group_of(group);
    if (!g) return NU_INVALID_GROUP;
    // The range test relies on NU_AND_CONSUME being the highest operation code. A request for no
    // flags is refused because AND would always be met and OR never.
    if (operation > NU_AND_CONSUME || requested_flags == 0) return NU_INVALID_OPERATION;
    if (!retrieved_flags) return NU_INVALID_POINTER;
    if (satisfied(g->flags, requested_flags, operation)) {
        take(g, requested_flags, operation, retrieved_flags);
        sim_point();
        return NU_SUCCESS;
    }
    // The caller still learns the current flags, but nothing is consumed.
    if (suspend == NU_NO_SUSPEND) {
        *retrieved_flags = g->flags;
        return NU_NOT_PRESENT;
    }
    if (!can_suspend()) return NU_INVALID_SUSPEND;
    Waiter w;
    w.requested = requested_flags;
    w.operation = operation;
    // NU_Set_Events writes through this pointer while the task is still suspended, so it must stay
    // valid for the whole wait.
    w.retrieved = retrieved_flags;
    return host::kernel::suspend(NU_EVENT_SUSPEND, &g->waiters, &w, suspend);
}

UNSIGNED NU_Established_Event_Groups(VOID) { return established(Kind::EventGroup); }

UNSIGNED NU_Event_Group_Pointers(NU_EVENT_GROUP **pointer_list, UNSIGNED maximum_pointers) {
    return list_pointers(Kind::EventGroup, reinterpret_cast<void **>(pointer_list),
                         maximum_pointers);
}

STATUS NU_Event_Group_Information(NU_EVENT_GROUP *group, CHAR *name, UNSIGNED *event_flags,
                                  UNSIGNED *tasks_waiting, NU_TASK **first_task) {
    EventGroup *g = group_of(group);
    if (!g) return NU_INVALID_GROUP;
    copy_name(name, g);
    if (event_flags) *event_flags = g->flags;
    if (tasks_waiting) *tasks_waiting = g->waiters.size();
    if (first_task) *first_task = g->waiters.first_task();
    return NU_SUCCESS;
}

}  // extern "C"
