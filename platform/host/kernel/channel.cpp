// Pipes (messages of bytes) and queues (messages of words): one implementation, sized in
// units of 1 or 4 bytes, with fixed or variable messages.
#include "core.h"

namespace host::kernel {
namespace {

// Carries the messages behind the NU_ pipe and queue calls. Calls on an existing pipe or queue
// look up the Channel behind the control block and pass it to a shared send, receive, information
// or destroy; the Codes tables supply the kind and status values in which the two differ. Sent
// data goes straight to a waiting receiver, else into the channel's message list, else its sender
// waits in line. A receive takes the oldest message, then lets waiting senders in. Receivers wait
// only while no message is stored and senders only behind stored ones, so at most one of the two
// wait queues holds tasks.
struct Codes {
    Kind kind;
    STATUS invalid, empty, full, deleted;
};
constexpr Codes kPipe{Kind::Pipe, NU_INVALID_PIPE, NU_PIPE_EMPTY, NU_PIPE_FULL, NU_PIPE_DELETED};
constexpr Codes kQueue{Kind::Queue, NU_INVALID_QUEUE, NU_QUEUE_EMPTY, NU_QUEUE_FULL,
                       NU_QUEUE_DELETED};

// Sizes are in units throughout, and only the copies convert to bytes by multiplying by unit. A
// pipe has units of 1 byte, a queue units of 4.
struct Channel : Object {
    const Codes *codes;
    UNSIGNED unit;  // bytes per unit
    // The caller's area is only recorded here and reported by information(); the message bytes
    // live in the messages list, and size merely limits them.
    void *start = nullptr;
    UNSIGNED size = 0;  // in units
    bool fixed = true;
    UNSIGNED message_size = 0;  // in units: the size (fixed) or the largest (variable)
    OPTION suspend_type = NU_FIFO;
    std::deque<std::vector<uint8_t>> messages;
    // Sum of cost() over the stored messages, not of their lengths: push() adds a message's cost
    // and receive() subtracts the same, so an empty list means 0.
    UNSIGNED used = 0;  // in units
    WaitQueue senders, receivers;
    Channel(const Codes &c, UNSIGNED u) : Object(c.kind), codes(&c), unit(u) {}

    // Room a message takes: a variable one keeps its length in one more word.
    UNSIGNED cost(UNSIGNED units) const {
        if (fixed) return message_size;
        UNSIGNED bytes = units * unit;
        // Rounds up to whole words, adds the length word, then converts back to units. A 5-byte
        // pipe message costs (8 / 4 + 1) * 4 = 12 bytes; a 3-word queue message costs 16 / 4 = 4
        // words.
        return ((bytes + 3) / 4 + 1) * 4 / unit;
    }
    bool fits(UNSIGNED units) const { return used + cost(units) <= size; }
    void push(const void *data, UNSIGNED units) {
        auto *p = static_cast<const uint8_t *>(data);
        // Copies the bytes, so the sender may reuse its buffer as soon as its call returns.
        messages.emplace_back(p, p + units * unit);
        used += cost(units);
    }
};

// The kind is part of the lookup, so a live queue is not accepted where a pipe is expected. A null
// result becomes the caller's invalid-pipe or invalid-queue status.
template <const Codes &C>
Channel *channel_of(void *cb, void *k_impl) {
    return cb ? static_cast<Channel *>(find_object(cb, k_impl, C.kind)) : nullptr;
}

STATUS create(const Codes &c, UNSIGNED unit, void *cb, void *&k_impl, char *cb_name,
              const CHAR *name, VOID *start, UNSIGNED size, OPTION message_type,
              UNSIGNED message_size, OPTION suspend_type) {
    if (!cb) return c.invalid;
    auto *existing = static_cast<Object *>(k_impl);
    // k_impl may hold a leftover value, so is_live must accept the pointer before cb is read
    // through it.
    if (existing && is_live(existing) && existing->cb == cb) return NU_OBJECT_EXISTS;
    if (!start) return NU_INVALID_MEMORY;
    if (message_type != NU_FIXED_SIZE && message_type != NU_VARIABLE_SIZE) return NU_INVALID_MESSAGE;
    if (suspend_type != NU_FIFO && suspend_type != NU_PRIORITY) return NU_INVALID_SUSPEND;
    if (message_size == 0 || size == 0 || message_size > size) return NU_INVALID_SIZE;
    auto *ch = new Channel(c, unit);
    ch->cb = cb;
    set_name(ch, cb_name, name);
    ch->start = start;
    ch->size = size;
    ch->fixed = message_type == NU_FIXED_SIZE;
    ch->message_size = message_size;
    ch->suspend_type = suspend_type;
    ch->senders.by_priority = ch->receivers.by_priority = suspend_type == NU_PRIORITY;
    // The largest variable message must fit an empty channel with its length word, or its sender
    // could wait for room that never comes. A 16-byte pipe with 16-byte messages is refused, since
    // one costs 20. Nothing is published yet, so a plain delete is enough.
    if (!ch->fixed && ch->cost(message_size) > size) {
        delete ch;
        return NU_INVALID_SIZE;
    }
    publish(ch, k_impl);
    return NU_SUCCESS;
}

// The waiters are resumed first because the wait queues are part of the object that retire()
// frees.
STATUS destroy(Channel *ch, void *&k_impl) {
    resume_all(ch->senders, ch->codes->deleted);
    resume_all(ch->receivers, ch->codes->deleted);
    retire(ch, k_impl);
    return NU_SUCCESS;
}

// A fixed channel takes exactly its message size; a variable one takes 1 up to the largest, so
// empty messages are refused.
bool size_ok(const Channel *ch, UNSIGNED units) {
    return ch->fixed ? units == ch->message_size : units > 0 && units <= ch->message_size;
}

// Hands a message to waiting receivers whose buffer takes it; answers whether one took it.
bool hand_over(Channel *ch, const void *data, UNSIGNED units) {
    while (Waiter *w = ch->receivers.front()) {
        // Arises only with variable messages, where a receiver may wait with a small buffer. It is
        // resumed with an error and the next one is tried; the loop advances because resume()
        // takes the waiter off the queue.
        if (units > w->size) {
            resume(w, NU_INVALID_SIZE);
            continue;
        }
        std::memcpy(w->receive_buffer, data, units * ch->unit);
        *w->actual = units;
        resume(w, NU_SUCCESS);
        return true;
    }
    return false;
}

// After a receive: waiting senders whose message now fits go in, in queue order.
void admit_senders(Channel *ch) {
    while (Waiter *w = ch->senders.front()) {
        // Stops at the first sender that does not fit, even if a later one would. With 12 bytes
        // free in a variable pipe, a waiting 10-byte message (cost 16) also holds back a 4-byte
        // one (cost 8) behind it.
        if (!ch->fits(w->size)) break;
        ch->push(w->send_buffer, w->size);
        resume(w, NU_SUCCESS);
    }
}

STATUS send(Channel *ch, VOID *message, UNSIGNED units, UNSIGNED suspend) {
    if (!message) return NU_INVALID_POINTER;
    if (!size_ok(ch, units)) return NU_INVALID_SIZE;
    // A message handed over directly never enters the list, so used stays as it was. If every
    // waiting receiver's buffer was too small, the message is stored below instead.
    if (ch->messages.empty() && hand_over(ch, message, units)) {
        // The woken receiver may run here, before the send returns. Other tasks may even delete
        // the channel meanwhile, so ch must not be used after a simulation point.
        sim_point();
        return NU_SUCCESS;
    }
    // A newcomer whose message would fit still waits behind earlier senders, which keeps the
    // queue's order.
    if (ch->fits(units) && ch->senders.size() == 0) {
        ch->push(message, units);
        sim_point();
        return NU_SUCCESS;
    }
    if (suspend == NU_NO_SUSPEND) return ch->codes->full;
    // Tested only once the call has to wait, so HISRs and LISRs can still send when there is room.
    if (!can_suspend()) return NU_INVALID_SUSPEND;
    Waiter w;
    // The message is not copied yet: admit_senders() reads it from this buffer later, so it must
    // stay unchanged until the send returns.
    w.send_buffer = message;
    w.size = units;
    DATA_ELEMENT status = ch->codes->kind == Kind::Pipe ? NU_PIPE_SUSPEND : NU_QUEUE_SUSPEND;
    return host::kernel::suspend(status, &ch->senders, &w, suspend);
}

STATUS receive(Channel *ch, VOID *message, UNSIGNED units, UNSIGNED *actual, UNSIGNED suspend) {
    if (!message || !actual) return NU_INVALID_POINTER;
    // For a variable channel, units is the capacity of the buffer, and the length received comes
    // back in *actual.
    if (ch->fixed ? units != ch->message_size : units == 0) return NU_INVALID_SIZE;
    if (!ch->messages.empty()) {
        auto &m = ch->messages.front();
        UNSIGNED len = static_cast<UNSIGNED>(m.size() / ch->unit);
        if (len > units) return NU_INVALID_SIZE;  // the message stays for a larger buffer
        std::memcpy(message, m.data(), m.size());
        *actual = len;
        // The room must be given back before admit_senders() tests what fits. len was taken
        // earlier because pop_front() ends the life of m.
        ch->used -= ch->cost(len);
        ch->messages.pop_front();
        admit_senders(ch);
        sim_point();
        return NU_SUCCESS;
    }
    if (suspend == NU_NO_SUSPEND) return ch->codes->empty;
    if (!can_suspend()) return NU_INVALID_SUSPEND;
    Waiter w;
    w.receive_buffer = message;
    w.size = units;
    w.actual = actual;
    DATA_ELEMENT status = ch->codes->kind == Kind::Pipe ? NU_PIPE_SUSPEND : NU_QUEUE_SUSPEND;
    return host::kernel::suspend(status, &ch->receivers, &w, suspend);
}

STATUS information(Channel *ch, CHAR *name, VOID **start_address, UNSIGNED *size,
                   UNSIGNED *available, UNSIGNED *messages, OPTION *message_type,
                   UNSIGNED *message_size, OPTION *suspend_type, UNSIGNED *tasks_waiting,
                   NU_TASK **first_task) {
    copy_name(name, ch);
    if (start_address) *start_address = ch->start;
    if (size) *size = ch->size;
    // For variable messages this still includes the length word: with 12 bytes available, a
    // 12-byte message costs 16 and does not fit.
    if (available) *available = ch->size - ch->used;
    if (messages) *messages = static_cast<UNSIGNED>(ch->messages.size());
    if (message_type) *message_type = ch->fixed ? NU_FIXED_SIZE : NU_VARIABLE_SIZE;
    if (message_size) *message_size = ch->message_size;
    if (suspend_type) *suspend_type = ch->suspend_type;
    if (tasks_waiting) *tasks_waiting = ch->senders.size() + ch->receivers.size();
    if (first_task) {
        *first_task = ch->receivers.size() ? ch->receivers.first_task() : ch->senders.first_task();
    }
    return NU_SUCCESS;
}

}  // namespace
}  // namespace host::kernel

extern "C" {

using namespace host::kernel;

STATUS NU_Create_Pipe(NU_PIPE *pipe, const CHAR *name, VOID *start_address, UNSIGNED pipe_size,
                      OPTION message_type, UNSIGNED message_size, OPTION suspend_type) {
    // Checked here as well as in create(), since the call below already reads through pipe to form
    // its arguments.
    if (!pipe) return NU_INVALID_PIPE;
    return create(kPipe, 1, pipe, pipe->k_impl, pipe->pi_name, name, start_address, pipe_size,
                  message_type, message_size, suspend_type);
}

STATUS NU_Delete_Pipe(NU_PIPE *pipe) {
    Channel *ch = pipe ? channel_of<kPipe>(pipe, pipe->k_impl) : nullptr;
    return ch ? destroy(ch, pipe->k_impl) : NU_INVALID_PIPE;
}

STATUS NU_Send_To_Pipe(NU_PIPE *pipe, VOID *message, UNSIGNED size, UNSIGNED suspend) {
    Channel *ch = pipe ? channel_of<kPipe>(pipe, pipe->k_impl) : nullptr;
    return ch ? send(ch, message, size, suspend) : NU_INVALID_PIPE;
}

STATUS NU_Receive_From_Pipe(NU_PIPE *pipe, VOID *message, UNSIGNED size, UNSIGNED *actual_size,
                            UNSIGNED suspend) {
    Channel *ch = pipe ? channel_of<kPipe>(pipe, pipe->k_impl) : nullptr;
    return ch ? receive(ch, message, size, actual_size, suspend) : NU_INVALID_PIPE;
}

UNSIGNED NU_Established_Pipes(VOID) { return established(Kind::Pipe); }

UNSIGNED NU_Pipe_Pointers(NU_PIPE **pointer_list, UNSIGNED maximum_pointers) {
    return list_pointers(Kind::Pipe, reinterpret_cast<void **>(pointer_list), maximum_pointers);
}

STATUS NU_Pipe_Information(NU_PIPE *pipe, CHAR *name, VOID **start_address, UNSIGNED *pipe_size,
                           UNSIGNED *available, UNSIGNED *messages, OPTION *message_type,
                           UNSIGNED *message_size, OPTION *suspend_type, UNSIGNED *tasks_waiting,
                           NU_TASK **first_task) {
    Channel *ch = pipe ? channel_of<kPipe>(pipe, pipe->k_impl) : nullptr;
    if (!ch) return NU_INVALID_PIPE;
    return information(ch, name, start_address, pipe_size, available, messages, message_type,
                       message_size, suspend_type, tasks_waiting, first_task);
}

STATUS NU_Create_Queue(NU_QUEUE *queue, const CHAR *name, VOID *start_address,
                       UNSIGNED queue_size, OPTION message_type, UNSIGNED message_size,
                       OPTION suspend_type) {
    if (!queue) return NU_INVALID_QUEUE;
    // Sizes count words: a queue of 100 with fixed messages of 4 holds 25 messages.
    return create(kQueue, 4, queue, queue->k_impl, queue->qu_name, name, start_address,
                  queue_size, message_type, message_size, suspend_type);
}

STATUS NU_Delete_Queue(NU_QUEUE *queue) {
    Channel *ch = queue ? channel_of<kQueue>(queue, queue->k_impl) : nullptr;
    return ch ? destroy(ch, queue->k_impl) : NU_INVALID_QUEUE;
}

STATUS NU_Send_To_Queue(NU_QUEUE *queue, VOID *message, UNSIGNED size, UNSIGNED suspend) {
    Channel *ch = queue ? channel_of<kQueue>(queue, queue->k_impl) : nullptr;
    return ch ? send(ch, message, size, suspend) : NU_INVALID_QUEUE;
}

STATUS NU_Receive_From_Queue(NU_QUEUE *queue, VOID *message, UNSIGNED size,
                             UNSIGNED *actual_size, UNSIGNED suspend) {
    Channel *ch = queue ? channel_of<kQueue>(queue, queue->k_impl) : nullptr;
    return ch ? receive(ch, message, size, actual_size, suspend) : NU_INVALID_QUEUE;
}

UNSIGNED NU_Established_Queues(VOID) { return established(Kind::Queue); }

UNSIGNED NU_Queue_Pointers(NU_QUEUE **pointer_list, UNSIGNED maximum_pointers) {
    return list_pointers(Kind::Queue, reinterpret_cast<void **>(pointer_list), maximum_pointers);
}

STATUS NU_Queue_Information(NU_QUEUE *queue, CHAR *name, VOID **start_address,
                            UNSIGNED *queue_size, UNSIGNED *available, UNSIGNED *messages,
                            OPTION *message_type, UNSIGNED *message_size, OPTION *suspend_type,
                            UNSIGNED *tasks_waiting, NU_TASK **first_task) {
    Channel *ch = queue ? channel_of<kQueue>(queue, queue->k_impl) : nullptr;
    if (!ch) return NU_INVALID_QUEUE;
    return information(ch, name, start_address, queue_size, available, messages, message_type,
                       message_size, suspend_type, tasks_waiting, first_task);
}

}  // extern "C"
