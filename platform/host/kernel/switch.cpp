// The coroutine switch. tarn_switch_stack(save, next) pushes the callee-saved registers,
// stores the stack pointer in *save, takes next as the stack pointer and pops what that
// coroutine pushed when it left, returning into it. A new coroutine's stack is laid out as
// if it had left through the switch, with tarn_coroutine_start as the place it returns to.
#include "switch.h"

#include <cstdint>
#include <cstring>

#ifndef TARN_SWITCH_UCONTEXT
extern "C" void tarn_coroutine_start();
#endif

#if defined(TARN_SWITCH_UCONTEXT)
// swapcontext, which also saves and restores the signal mask (a system call each time).
#elif defined(__x86_64__)
// System V x86-64: rbx, rbp, r12-r15 and the control bits of MXCSR and the x87 control
// word belong to the caller. The start stub calls the entry in r12 with rsp 16-byte
// aligned, as a call expects; the unwinder stops there.
asm(R"(
    .text
    .p2align 4
    .globl tarn_switch_stack
    .hidden tarn_switch_stack
    .type tarn_switch_stack, @function
tarn_switch_stack:
    .cfi_startproc
    pushq %rbp
    .cfi_adjust_cfa_offset 8
    pushq %rbx
    .cfi_adjust_cfa_offset 8
    pushq %r12
    .cfi_adjust_cfa_offset 8
    pushq %r13
    .cfi_adjust_cfa_offset 8
    pushq %r14
    .cfi_adjust_cfa_offset 8
    pushq %r15
    .cfi_adjust_cfa_offset 8
    subq $8, %rsp
    .cfi_adjust_cfa_offset 8
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    ldmxcsr (%rsp)
    fldcw 4(%rsp)
    addq $8, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .cfi_endproc
    .size tarn_switch_stack, .-tarn_switch_stack

    .p2align 4
    .globl tarn_coroutine_start
    .hidden tarn_coroutine_start
    .type tarn_coroutine_start, @function
tarn_coroutine_start:
    .cfi_startproc
    .cfi_undefined rip
    callq *%r12
    ud2
    .cfi_endproc
    .size tarn_coroutine_start, .-tarn_coroutine_start
)");

namespace host::kernel {

void prepare_context(Context &c, void *bottom, size_t size, void (*entry)()) {
    auto top = (reinterpret_cast<uintptr_t>(bottom) + size) & ~uintptr_t(15);
    // From the stack pointer up: MXCSR and x87 control word, r15, r14, r13, r12, rbx, rbp,
    // return address. The return slot lies 8 below a 16-byte boundary, as after a call.
    auto *frame = reinterpret_cast<uint64_t *>(top) - 8;
    std::memset(frame, 0, 8 * sizeof(uint64_t));
    uint32_t mxcsr;
    uint16_t fpucw;
    asm volatile("stmxcsr %0" : "=m"(mxcsr));
    asm volatile("fnstcw %0" : "=m"(fpucw));
    std::memcpy(frame, &mxcsr, sizeof mxcsr);
    std::memcpy(reinterpret_cast<uint8_t *>(frame) + 4, &fpucw, sizeof fpucw);
    frame[4] = reinterpret_cast<uint64_t>(entry);  // r12
    frame[7] = reinterpret_cast<uint64_t>(&tarn_coroutine_start);
    c.sp = frame;
}

}  // namespace host::kernel

#elif defined(__powerpc__) && !defined(__powerpc64__)
// 32-bit PowerPC SysV: r14-r31, f14-f31, the fields cr2-cr4 and the return address belong
// to the caller; r2 (thread pointer) and r13 (small data) are the host thread's. The
// switch's frame: back chain, a word, CR, r14-r31 at 12, f14-f31 at 88; 240 bytes keep r1
// 16-byte aligned. LR goes in the caller's frame, at 4 above the stack pointer it had. A
// new coroutine's frame sits under an end frame (back chain 0) whose LR word is the start
// stub, which calls the entry in r14.
asm(R"(
    .text
    .p2align 4
    .globl tarn_switch_stack
    .hidden tarn_switch_stack
    .type tarn_switch_stack, @function
tarn_switch_stack:
    stwu 1,-240(1)
    mflr 0
    stw 0,244(1)
    mfcr 0
    stw 0,8(1)
    stmw 14,12(1)
    stfd 14,88(1)
    stfd 15,96(1)
    stfd 16,104(1)
    stfd 17,112(1)
    stfd 18,120(1)
    stfd 19,128(1)
    stfd 20,136(1)
    stfd 21,144(1)
    stfd 22,152(1)
    stfd 23,160(1)
    stfd 24,168(1)
    stfd 25,176(1)
    stfd 26,184(1)
    stfd 27,192(1)
    stfd 28,200(1)
    stfd 29,208(1)
    stfd 30,216(1)
    stfd 31,224(1)
    stw 1,0(3)
    mr 1,4
    lfd 14,88(1)
    lfd 15,96(1)
    lfd 16,104(1)
    lfd 17,112(1)
    lfd 18,120(1)
    lfd 19,128(1)
    lfd 20,136(1)
    lfd 21,144(1)
    lfd 22,152(1)
    lfd 23,160(1)
    lfd 24,168(1)
    lfd 25,176(1)
    lfd 26,184(1)
    lfd 27,192(1)
    lfd 28,200(1)
    lfd 29,208(1)
    lfd 30,216(1)
    lfd 31,224(1)
    lmw 14,12(1)
    lwz 0,8(1)
    mtcrf 0x38,0
    lwz 0,244(1)
    mtlr 0
    addi 1,1,240
    blr
    .size tarn_switch_stack, .-tarn_switch_stack

    .p2align 4
    .globl tarn_coroutine_start
    .hidden tarn_coroutine_start
    .type tarn_coroutine_start, @function
tarn_coroutine_start:
    mtctr 14
    bctrl
    trap
    .size tarn_coroutine_start, .-tarn_coroutine_start
)");

namespace host::kernel {

void prepare_context(Context &c, void *bottom, size_t size, void (*entry)()) {
    constexpr size_t kFrame = 240;
    auto top = (reinterpret_cast<uintptr_t>(bottom) + size) & ~uintptr_t(15);
    uintptr_t end = top - 16;
    uintptr_t frame = end - kFrame;
    std::memset(reinterpret_cast<void *>(frame), 0, top - frame);
    auto word = [](uintptr_t at, uintptr_t value) {
        *reinterpret_cast<uint32_t *>(at) = static_cast<uint32_t>(value);
    };
    word(end + 4, reinterpret_cast<uintptr_t>(&tarn_coroutine_start));
    word(frame, end);
    word(frame + 12, reinterpret_cast<uintptr_t>(entry));  // r14
    c.sp = reinterpret_cast<void *>(frame);
}

}  // namespace host::kernel

#endif

namespace host::kernel {

#ifdef TARN_SWITCH_UCONTEXT
void prepare_context(Context &c, void *bottom, size_t size, void (*entry)()) {
    getcontext(&c.uc);
    c.uc.uc_stack.ss_sp = bottom;
    c.uc.uc_stack.ss_size = size;
    c.uc.uc_link = nullptr;
    makecontext(&c.uc, entry, 0);
}
#endif

}  // namespace host::kernel
