// The coroutine switch under the kernel's threads: the registers the calling convention
// keeps across a call are saved on the stack being left, and its stack pointer in the
// context; nothing else (the signal mask is the host thread's, the interrupt level the
// kernel's own state). Written for x86-64 and 32-bit PowerPC; other hosts use ucontext,
// as does a build with TARN_SWITCH_UCONTEXT defined.
#ifndef TARN_KERNEL_SWITCH_H
#define TARN_KERNEL_SWITCH_H

#include <cstddef>

#if !defined(TARN_SWITCH_UCONTEXT) && !defined(__x86_64__) && \
    !(defined(__powerpc__) && !defined(__powerpc64__))
#define TARN_SWITCH_UCONTEXT 1
#endif
#ifdef TARN_SWITCH_UCONTEXT
#include <ucontext.h>
#endif

namespace host::kernel {

struct Context {
#ifdef TARN_SWITCH_UCONTEXT
    ucontext_t uc{};
#else
    void *sp = nullptr;  // where its registers were saved
#endif
    void *stack_bottom = nullptr;  // for the sanitizer
    size_t stack_size = 0;
    void *fake_stack = nullptr;
};

// Makes c start entry on the stack [bottom, bottom + size) at its first switch. entry
// never returns (a coroutine leaves by switching away for good).
void prepare_context(Context &c, void *bottom, size_t size, void (*entry)());
// Saves the running coroutine's registers in from and resumes to.
#ifdef TARN_SWITCH_UCONTEXT
inline void switch_raw(Context &from, Context &to) { swapcontext(&from.uc, &to.uc); }
#else
extern "C" void tarn_switch_stack(void **save, void *next);
inline void switch_raw(Context &from, Context &to) { tarn_switch_stack(&from.sp, to.sp); }
#endif

}  // namespace host::kernel

#endif
