// The boot task's sequence: banner, card bring-up, the key window, the decision between the
// software-load mode, the cold boot and the normal boot, and the normal boot itself.
#ifndef TARN_BOOT_BOOT_H
#define TARN_BOOT_BOOT_H

#include <stdint.h>

#include "nucleus.h"

extern "C" {
void boot_main(UNSIGNED argc, VOID *argv);
void watchdogTaskMain(UNSIGNED argc, VOID *argv);
}

[[noreturn]] void doBoot();
[[noreturn]] void doLoadSw();
[[noreturn]] void initial_error();
// Creates or truncates the file and writes "1": 0 when all of it reached the card.
int create_file(const char *path);

// The first word of each of these SRAM areas is cleared by the cold boot.
constexpr uint32_t ndsram_area = 0xF9000000u;
constexpr uint32_t dlsram_area = 0xF9007D00u;
constexpr uint32_t alsram_area = 0xF9023D00u;
constexpr uint32_t exsram_area = 0xF903FD00u;

// Stack mark at a task's stack base: while it is intact the stack has not overrun its area.
extern const char stackTopMark[9];
void vexoSetStack(void *base);
void vexoCheckStack(void *base, const char *name);
void vexoStackCheck();

extern NU_TASK bootMain;
extern NU_TASK watchdogTask;

#endif
