/*
 * Answers the kernel, allocator, console and board calls of the runtime layer from plain
 * variables, which a test sets beforehand and inspects afterwards. Allocations are cut from one
 * static arena whose offsets double as card addresses, and no block is ever reused. Console and
 * stream writes go into one list together with the interrupt level of the moment. There is one
 * pipe and one event group, whatever object a caller passes, and the pipe takes bytes only after
 * NU_Create_Pipe has set its capacity. The fatal path, which would restart without end, is left by
 * an exception from tarn::restart.
 */
#include "fake_platform.h"

#include <cstring>

#include "board/tarn.h"
#include "card_stdio.h"
#include "cpu.h"
#include "hw.h"
#include "nu_serial.h"
#include "nucleus.h"

namespace fake {

std::vector<Write> writes;
std::string comText;
std::vector<size_t> requests;
std::vector<void *> freed;
int failAllocations = 0;
// The default is practically unlimited; a test lowers it to see a stream fill up.
size_t streamRoom = SIZE_MAX;
int level = NU_ENABLE_INTERRUPTS;
uint32_t decrementer = CPU_DECREMENTER_RELOAD;
uint32_t step = 1;
uint64_t decrementerReads = 0;
int shutdowns = 0;
std::vector<unsigned> restarts;
int restartsBeforeThrow = 3;
int softwareEnable = 1;
std::deque<int> uart;
std::string sent;
std::vector<std::string> rdim;
std::deque<uint8_t> pipe;
unsigned pipeCapacity = 0;
uint32_t events = 0;
bool pipeCreated = false, groupCreated = false;
std::string pipeName, groupName;
unsigned pipeSize = 0, pipeMessageSize = 0, pipeMessageType = 0, pipeSuspend = 0;
int middlewareStarts = 0, middlewareStops = 0;
int middlewareStatus = NU_SUCCESS;
std::function<void()> onEmptyReceive;

// Joins the writes in call order and leaves out the stream writes, which carry descriptor -1.
std::string console()
{
    std::string out;
    for (const Write &w : writes)
        if (w.fd == 1 || w.fd == 2)
            out += w.bytes;
    return out;
}

namespace {

constexpr size_t kArenaSize = 1 << 20;
alignas(16) unsigned char arena[kArenaSize];
size_t arenaUsed = 0;

void *allocate(size_t size)
{
    // Recorded before any check, so requests that fail are counted too.
    requests.push_back(size);
    if (failAllocations > 0) {
        --failAllocations;
        return nullptr;
    }
    // Rounding keeps each block 16-byte aligned: 24 bytes become 32, and with the 16 in front the
    // arena moves on by 48. A request for zero bytes answers null.
    size_t rounded = (size + 15) & ~size_t{15};
    if (size == 0 || rounded + 16 > kArenaSize - arenaUsed)
        return nullptr;
    unsigned char *block = arena + arenaUsed + 16;
    // The requested size, not the rounded one, is kept in front of the block, where RTL_realloc
    // reads it back.
    std::memcpy(block - 16, &size, sizeof size);
    arenaUsed += rounded + 16;
    return block;
}

}  // namespace

}  // namespace fake

using namespace fake;

extern "C" {

volatile UNSIGNED TMD_System_Clock = 0;
INT ERD_Error_Code = 0;

VOID ERC_System_Error(INT error_code)
{
    // The code has to be stored first, because nucleusException does not come back: the exception
    // from tarn::restart passes through here.
    ERD_Error_Code = error_code;
    nucleusException(error_code);
}

VOID *volatile TCD_Current_Thread = nullptr;

int card_write(int fd, const void *data, unsigned n)
{
    writes.push_back({fd, std::string(static_cast<const char *>(data), n), level});
    return static_cast<int>(n);
}

size_t card_fwrite(const void *data, size_t size, size_t count, FILE *)
{
    // Takes what still fits and reports only whole items. With 10 bytes of room, three items of 4
    // bytes store 10 bytes, answer 2 and leave no room.
    size_t n = size * count < streamRoom ? size * count : streamRoom;
    streamRoom -= n;
    writes.push_back({-1, std::string(static_cast<const char *>(data), n), level});
    return n / size;
}

int card_puts(const char *text)
{
    writes.push_back({1, std::string(text) + "\n", level});
    return 1;
}

VOID *RTL_malloc(size_t size) { return allocate(size); }

VOID *RTL_calloc(size_t count, size_t size)
{
    void *p = allocate(count * size);
    if (p != nullptr)
        std::memset(p, 0, count * size);
    return p;
}

VOID *RTL_realloc(VOID *block, size_t size)
{
    // Always moves to a new block and copies the smaller of the two sizes, so shrinking from 24 to
    // 10 copies 10 bytes. The old block stays readable and is not entered in freed; if the
    // allocation fails it is untouched.
    void *p = allocate(size);
    if (p != nullptr && block != nullptr) {
        size_t old = 0;
        std::memcpy(&old, static_cast<unsigned char *>(block) - 16, sizeof old);
        std::memcpy(p, block, old < size ? old : size);
    }
    return p;
}

VOID RTL_free(VOID *block)
{
    // Only notes the pointer. The memory is not reused, and a null pointer is not counted.
    if (block != nullptr)
        freed.push_back(block);
}

void *hw_ram_pointer(uint32_t address, uint32_t length)
{
    // The lower bound is tested first so that the subtraction cannot wrap, and the length is
    // compared with the room left instead of being added to the address. For 0x38000010 the room
    // is 0xFFFF0 bytes, so a length of 0xFFFFFFFF answers null.
    if (address < kRamBase || address - kRamBase > sizeof arena ||
        length > sizeof arena - (address - kRamBase))
        return nullptr;
    return arena + (address - kRamBase);
}

uint32_t hw_card_address(const void *pointer)
{
    const unsigned char *p = static_cast<const unsigned char *>(pointer);
    // Zero can stand for "not card RAM" because even the arena's first byte has the address
    // 0x38000000.
    if (p < arena || p >= arena + sizeof arena)
        return 0;
    return kRamBase + static_cast<uint32_t>(p - arena);
}

INT NU_Control_Interrupts(INT new_level)
{
    INT old = level;
    level = new_level;
    return old;
}

INT ESAL_GE_INT_Global_Set(INT new_level) { return NU_Control_Interrupts(new_level); }

uint32_t cpu_decrementer_read(void)
{
    ++decrementerReads;
    uint32_t value = decrementer;
    // The caller gets the value from before the step. Passing zero counts as one tick: from 2 with
    // a step of 5 the register goes 1, 0, reload, reload - 1, reload - 2, which is what the
    // formula yields.
    decrementer = decrementer >= step ? decrementer - step
                                      : CPU_DECREMENTER_RELOAD + 1 - (step - decrementer);
    return value;
}

UNSIGNED NU_SIO_Get_Port(VOID) { return 0x1234; }
INT SDC_Data_Ready(UNSIGNED) { return uart.empty() ? NU_FALSE : NU_TRUE; }

INT NU_Serial_Getchar(UNSIGNED port)
{
    // Only the port handed out by NU_SIO_Get_Port is answered, so a caller that passes another one
    // reads nothing.
    if (port != 0x1234 || uart.empty())
        return -1;
    int c = uart.front();
    uart.pop_front();
    return c;
}

STATUS NU_SIO_Putchar(INT c)
{
    sent += static_cast<char>(c);
    return NU_SUCCESS;
}

VOID RDIM_Send_Request(const UINT8 *buffer, UNSIGNED length, UINT8)
{
    rdim.emplace_back(reinterpret_cast<const char *>(buffer), length);
}

STATUS SDC_Middleware_Start(const CHAR *)
{
    // Counted before the scripted status is returned, so a failed start counts as well.
    ++middlewareStarts;
    return middlewareStatus;
}

STATUS SDC_Middleware_Stop(VOID)
{
    ++middlewareStops;
    return NU_SUCCESS;
}

STATUS NU_Create_Pipe(NU_PIPE *, const CHAR *name, VOID *, UNSIGNED pipe_size,
                      OPTION message_type, UNSIGNED message_size, OPTION suspend_type)
{
    pipeCreated = true;
    pipeName = name;
    pipeSize = pipe_size;
    // Capacity is in messages: 128 bytes at one byte each give 128. The message size must not be
    // zero.
    pipeCapacity = pipe_size / message_size;
    pipeMessageType = message_type;
    pipeMessageSize = message_size;
    pipeSuspend = suspend_type;
    return NU_SUCCESS;
}

STATUS NU_Create_Event_Group(NU_EVENT_GROUP *, const CHAR *name)
{
    groupCreated = true;
    groupName = name;
    return NU_SUCCESS;
}

STATUS NU_Send_To_Pipe(NU_PIPE *, VOID *message, UNSIGNED size, UNSIGNED)
{
    // A full pipe refuses the new byte and keeps the ones it has. Before the pipe is created its
    // capacity is 0, so every send is refused.
    if (size != 1 || pipe.size() >= pipeCapacity)
        return NU_PIPE_FULL;
    pipe.push_back(*static_cast<uint8_t *>(message));
    return NU_SUCCESS;
}

STATUS NU_Receive_From_Pipe(NU_PIPE *, VOID *message, UNSIGNED, UNSIGNED *actual_size,
                            UNSIGNED)
{
    if (pipe.empty()) {
        if (onEmptyReceive) {
            // The hook is taken out before it runs, so it fires once and may itself call a receive
            // without recursing. Even if it pushes a byte, this receive still answers empty, which
            // plays a sender slipping in just after the pipe was found empty.
            auto hook = std::move(onEmptyReceive);
            onEmptyReceive = nullptr;
            hook();
        }
        return NU_PIPE_EMPTY;
    }
    *static_cast<uint8_t *>(message) = pipe.front();
    pipe.pop_front();
    *actual_size = 1;
    return NU_SUCCESS;
}

STATUS NU_Pipe_Information(NU_PIPE *, CHAR *name, VOID **start_address, UNSIGNED *pipe_size,
                           UNSIGNED *available, UNSIGNED *messages, OPTION *message_type,
                           UNSIGNED *message_size, OPTION *suspend_type, UNSIGNED *tasks_waiting,
                           NU_TASK **first_task)
{
    // The caller's name buffer must hold NU_MAX_NAME bytes; the name itself is not reported.
    std::memset(name, 0, NU_MAX_NAME);
    *start_address = nullptr;
    *pipe_size = pipeSize;
    *available = pipeCapacity - static_cast<UNSIGNED>(pipe.size());
    *messages = static_cast<UNSIGNED>(pipe.size());
    *message_type = static_cast<OPTION>(pipeMessageType);
    *message_size = pipeMessageSize;
    *suspend_type = static_cast<OPTION>(pipeSuspend);
    *tasks_waiting = 0;
    *first_task = nullptr;
    return NU_SUCCESS;
}

STATUS NU_Set_Events(NU_EVENT_GROUP *, UNSIGNED event_flags, OPTION operation)
{
    // Flags are cleared by an AND with the inverted mask: 0x5 with ~0x1 leaves 0x4.
    if (operation == NU_OR)
        events |= event_flags;
    else
        events &= event_flags;
    return NU_SUCCESS;
}

STATUS NU_Retrieve_Events(NU_EVENT_GROUP *, UNSIGNED requested_flags, OPTION operation,
                          UNSIGNED *retrieved_flags, UNSIGNED)
{
    *retrieved_flags = events;
    // With NU_OR one requested flag is enough, otherwise all are needed: if 0x1 is set and 0x3
    // requested, the first is met and the second is not. The call never waits and leaves the flags
    // set.
    bool met = operation == NU_OR ? (events & requested_flags) != 0
                                  : (events & requested_flags) == requested_flags;
    return met ? NU_SUCCESS : NU_NOT_PRESENT;
}

}  // extern "C"

void tarn::comPuts(const char *text) { comText += text; }
void tarn::comSoftwareEnable(int on) { softwareEnable = on != 0; }
void tarn::shutdown() { ++shutdowns; }

void tarn::restart(restartValues value)
{
    // The call is recorded before the throw, so with the default of 3 the list holds three entries
    // when the exception leaves. The list is not cleared here; once it is that long, every further
    // call throws at once.
    restarts.push_back(value);
    if (static_cast<int>(restarts.size()) >= restartsBeforeThrow)
        throw RestartLoop{};
}
