// The maintenance monitor's command loop, line editor, number syntax and command table.
#include "monitor/monitor.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "batch/batch.h"
#include "board/tarn.h"
#include "devices/fpgaupd.h"
#include "monitor/mboard.h"
#include "monitor/mdate.h"
#include "monitor/mftool.h"
#include "monitor/minfo.h"
#include "monitor/mmemory.h"
#include "monitor/mrun.h"
#include "nu_file.h"
#include "nucleus.h"
#include "runtime/serial.h"

// The one list of the monitor's commands. A record without a handler is answered as an
// unknown command.
const CommandInfo monitorCommands[] = {
    {"DEL", "FILE DEL", cmdDel},
    {"MKDIR", "CREATE DIR", cmdMkdir},
    {"RMDIR", "DELETE DIR", cmdRmdir},
    {"DIR", "DIR", cmdDir},
    {"OPENDISK", "OPEN DISK", cmdOpenDisk},
    {"CLOSEDISK", "CLOSE DISK", cmdCloseDisk},
    {"FILEOPEN", "FILE OPEN", cmdFileOpen},
    {"FILECLOSE", "FILE CLOSE", cmdFileClose},
    {"FILEWRITE", "FILE WRITE", cmdFileWrite},
    {"FILEREAD", "FILE READ", cmdFileRead},
    {"TYPE", "FILE DISP", cmdType},
    {"COPY", "FILE COPY", cmdCopy},
    {"FDUMP", "FILE DUMP(Binary)", cmdFdump},
    {"RENAME", "FILE RENAME", cmdRename},
    {"DATE", "Date & Time", cmdDate},
    {"BATCH", "Batch", cmdBatch},
    {"INFO", "Informations", cmdInfo},
    {"RUN", "RUN", bootCmdRun},
    {"RB", "Read 8bits", cmdMemory},
    {"RW", "Read 16bits", cmdMemory},
    {"RD", "Read 32bits", cmdMemory},
    {"WB", "Write 8bits", cmdMemory},
    {"WW", "Write 16bits", cmdMemory},
    {"WD", "Write 32bits", cmdMemory},
    {"DUMP", "Memory Dump", cmdDump},
    {"FILL", "Memory Fill", cmdMemset},
    {"MEMSET", "Memory Fill", cmdMemset},
    {"MEMCPY", "Memory Copy", cmdMemcpy},
    {"MEMCMP", "Memory Compare", cmdMemcmp},
    {"CMP", "File compare", cmdCmp},
    {"RESET", "Self-restart", cmdReset},
    {"HELP", "This help", cmdHelp},
    {"TRB", " info", cmdTarnTrb},
    {"FILEATTR", "Show File Attributes", cmdAttrib},
    {"FPGA", "Test FPGA", cmdFpga},
    {nullptr, nullptr, nullptr},
};

namespace {

constexpr unsigned kLineSize = 128;  // 127 characters and the terminator
// Also the size of the words array in monitor_main. splitWords stops at this number, which keeps a
// line with more words from writing past the array.
constexpr int kMaxWords = 48;

constexpr int kEscape = 0x1B;
constexpr int kBackspace = 0x08;
constexpr int kDelete = 0x7F;
constexpr int kBell = 0x07;

// Cuts the line into words at blanks, in place; words past the last one taken are ignored.
int splitWords(char *line, char **words)
{
    int count = 0;
    char *p = line;
    while (count < kMaxWords) {
        while (*p == ' ') p++;
        // Leading blanks have been skipped, so reaching the terminator here means no further word.
        // A line of nothing but blanks gives a count of 0.
        if (*p == '\0') break;
        words[count++] = p;
        while (*p != ' ' && *p != '\0') p++;
        // The last word already ends at the line's own terminator. Leaving here keeps p from
        // stepping past it, as the line below would do after cutting a word at a blank.
        if (*p == '\0') break;
        *p++ = '\0';
    }
    return count;
}

// A digit of any of the three bases, or -1.
int digitValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Fits monitor_main to the kernel's entry form, which returns nothing. After EXIT the result is
// dropped and the task's entry function ends.
void moniEntry(UNSIGNED argc, VOID *argv) { monitor_main(argc, argv); }

constexpr UNSIGNED kMoniStackSize = 8192;

}  // namespace

// The control block and the stack are globals because the kernel goes on using them long after
// init_monitor has returned.
NU_TASK moniTask;
unsigned char moniStack[kMoniStackSize];

int monitor_main(unsigned long, void *)
{
    // The file commands run in this task, so it registers with the file system before taking any.
    // A failure is reported, but the monitor still starts.
    if (NU_Become_File_User() != NU_SUCCESS) puts("NU_Become_File_User error");
    char line[kLineSize];
    char *words[kMaxWords];
    for (;;) {
        printf("2ndboot>>");
        // A cancelled line gives -1 and an empty one 0; both lead back to the prompt. After a
        // cancel the buffer has no terminator, so it must not be split.
        if (monitorGets(line, sizeof line) <= 0) continue;
        // Clears the pointers left from the previous line, so slots after the last word are null.
        // monitorStrtou reads a null word as 0.
        memset(words, 0, sizeof words);
        int count = splitWords(line, words);
        if (count == 0) continue;
        // Only the word in capitals leaves: it is compared before the lookup upper-cases it.
        if (strcmp(words[0], "EXIT") == 0) return 0;
        // The lookup changes words[0] itself to capitals. Handlers that look at their own name
        // rely on this, and the unknown-command line shows the changed word.
        const CommandInfo *command = searchCommand(words[0], monitorCommands);
        if (command != nullptr && command->handler != nullptr) {
            command->handler(count, words);
        } else {
            printf("Unknown Command:%s\r\n", words[0]);
        }
    }
}

int monitorGetc(int wait)
{
    int c = -1;
    for (;;) {
        // Asking first means the reader never blocks inside the console input.
        if (serial_ready()) {
            // The signed cast makes bytes from 0x80 up negative, so they are treated like no
            // input. A waiting caller never receives them, and one that doesn't wait must take any
            // negative answer as no character.
            c = static_cast<signed char>(serial_in_c());
            if (c >= 0) return c;
        }
        if (wait == 0) return c;
        // Gives the processor to other tasks between polls. With ticks of 10 ms, the 10 ticks come
        // to about 100 ms, so a first key may be noticed that much later.
        NU_Sleep(10);
    }
}

int monitorGets(char *buffer, unsigned size)
{
    // count stays below size for any size above 0, which leaves room for the terminator at the
    // carriage return.
    unsigned count = 0;
    for (;;) {
        int c = monitorGetc(1);
        if (c == '\r') {
            putchar('\n');
            if (size > 0) buffer[count] = '\0';
            return static_cast<int>(count);
        }
        if (c == kEscape) {
            puts("* CANCEL *");
            return -1;
        }
        if (c == kBackspace) {
            if (count > 0) {
                printf("\b \b");
                count--;
            } else {
                putchar(kBell);
            }
            continue;
        }
        // Control characters without a meaning here are dropped without an echo. This includes the
        // line feed, so a terminal that sends CR LF doesn't leave a stray character for the next
        // line.
        if (c < 0x20 || c == kDelete) continue;
        // One place is kept for the terminator: with size 128 the 127th character is taken and the
        // 128th rings the bell. Adding to count instead of subtracting from size also keeps a size
        // of 0 from wrapping.
        if (count + 1 < size) {
            putchar(c);
            buffer[count++] = static_cast<char>(c);
        } else {
            putchar(kBell);
        }
    }
}

const CommandInfo *searchCommand(char *word, const CommandInfo *table)
{
    // Upper-cases the caller's word in place, so it must be writable. Names in the table have to
    // be in capitals or they can't be found.
    for (char *p = word; *p != '\0'; p++) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
    for (const CommandInfo *record = table; record->name != nullptr; record++) {
        if (strcmp(record->name, word) == 0) return record;
    }
    return nullptr;
}

int runSubCommand(int argc, char **argv, const CommandInfo *table, const char *row)
{
    if (argc > 1) {
        const CommandInfo *sub = searchCommand(argv[1], table);
        // The sub-command gets argc and argv unshifted, so its own name is argv[1]. A missing or
        // unknown one falls through to the usage list.
        if (sub != nullptr) return sub->handler(argc, argv);
    }
    puts("Usage)");
    for (const CommandInfo *sub = table; sub->help != nullptr; sub++) printf(row, argv[0], sub->name, sub->help);
    return 0;
}

uint32_t monitorStrtou(const char *text)
{
    if (text == nullptr) return 0;
    // The base isn't known until the suffix is reached, so the number is built in all three at
    // once and one result is picked at the end. Values past 32 bits wrap: 100000000 in hexadecimal
    // gives 0.
    uint32_t hex = 0, dec = 0, bin = 0;
    bool decimal = true, binary = true;
    const char *p = text;
    for (int d; (d = digitValue(*p)) >= 0; p++) {
        hex = hex * 16 + static_cast<uint32_t>(d);
        dec = dec * 10 + static_cast<uint32_t>(d);
        bin = bin * 2 + static_cast<uint32_t>(d);
        if (d > 9) decimal = false;
        if (d > 1) binary = false;
    }
    // A digit from A to F rules out decimal and the value falls back to hexadecimal, so 1FT gives
    // 31.
    uint32_t asDecimal = decimal ? dec : hex;
    // Plain digits are hexadecimal: 10 gives 16, 10T gives 10 and 10.B gives 2. B and D need the
    // dot because they are digits themselves: 10D reads as 0x10D, while 10.D gives 10.
    switch (*p) {
    case 'T':
    case 't':
        return asDecimal;
    case '.':
        switch (p[1]) {
        case 'B':
        case 'b':
            // A digit above 1 means the number can't be binary, so 12.B falls back to 0x12, which
            // is 18.
            return binary ? bin : hex;
        case 'D':
        case 'd':
        case 'T':
        case 't':
            return asDecimal;
        default:
            return hex;
        }
    default:
        // Any other ending is ignored, so 10X gives 16. Text that doesn't start with a digit gives
        // 0, the same as a typed zero.
        return hex;
    }
}

int cmdHelp(int, char **)
{
    for (const CommandInfo *record = monitorCommands; record->name != nullptr; record++) {
        printf("%-16s %s\r\n", record->name, record->help);
    }
    return 0;
}

int cmdReset(int, char **)
{
    tarn::restart(tarn::RESTART_NOW);
    return 0;
}

int cmdFpga(int, char **) { return test_fpga(); }

STATUS init_monitor()
{
    // The task has priority 1 and no time slice, can be preempted, and is ready to run as soon as
    // it is created. MONI is the name INFO PROC lists. The kernel's status goes to the caller, who
    // has to check whether the monitor exists.
    return NU_Create_Task(&moniTask, "MONI", moniEntry, 0, NU_NULL, moniStack, kMoniStackSize, 1, 0, NU_PREEMPT,
                          NU_START);
}
