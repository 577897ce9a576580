// A small stand-in for the platform under the runtime layer's unit tests: card RAM as an
// arena with a bump allocator, interrupt levels, a scripted decrementer, the console writes,
// a pipe and an event group, the middleware's console port, and the board members the
// runtime calls. Each test case runs in its own process, so the state starts fresh.
#ifndef TARN_TESTS_RUNTIME_FAKE_PLATFORM_H
#define TARN_TESTS_RUNTIME_FAKE_PLATFORM_H

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace fake {

constexpr uint32_t kRamBase = 0x38000000u;

struct Write {
    int fd;
    std::string bytes;
    int level;  // interrupt level while it was written
};
extern std::vector<Write> writes;  // card_write / card_puts calls; card_fwrite's with fd -1
extern size_t streamRoom;          // how many bytes card_fwrite takes before the stream is full
extern std::string comText;        // what tarn::comPuts wrote
std::string console();             // every byte written to descriptors 1 and 2

// Card RAM and the allocator.
extern std::vector<size_t> requests;  // sizes asked of RTL_malloc
extern std::vector<void *> freed;     // pointers handed to RTL_free
extern int failAllocations;           // the next n RTL_* allocations answer null

// Interrupt level (0 masked).
extern int level;

// The decrementer: each read moves it down by step ticks, reloading at 416,668.
extern uint32_t decrementer;
extern uint32_t step;
extern uint64_t decrementerReads;

// The board members.
extern int shutdowns;
extern std::vector<unsigned> restarts;
extern int restartsBeforeThrow;  // tarn::restart throws RestartLoop after this many calls
struct RestartLoop {};
extern int softwareEnable;

// The middleware's console port and the kernel's pipe and event group.
extern std::deque<int> uart;            // NU_Serial_Getchar answers these, then -1
extern std::string sent;                // NU_SIO_Putchar
extern std::vector<std::string> rdim;   // RDIM_Send_Request blocks
extern std::deque<uint8_t> pipe;
extern unsigned pipeCapacity;
extern uint32_t events;
extern bool pipeCreated, groupCreated;
extern std::string pipeName, groupName;
extern unsigned pipeSize, pipeMessageSize, pipeMessageType, pipeSuspend;
extern int middlewareStarts, middlewareStops;
extern int middlewareStatus;             // what SDC_Middleware_Start answers
extern std::function<void()> onEmptyReceive;  // runs inside a receive that finds the pipe empty

}  // namespace fake

#endif
