// The maintenance monitor: its entry, the console key reader, the line editor, the command
// records and their lookup, the number syntax, and the commands of the loop itself.
#ifndef TARN_MONITOR_MONITOR_H
#define TARN_MONITOR_MONITOR_H

#include <stdint.h>

#include "nucleus.h"

// One command: name in upper case, help text, handler (word count, words; word 0 is the
// command). The handler's answer is not used. A table ends with a record whose name is null.
struct CommandInfo {
    const char *name;
    const char *help;
    int (*handler)(int argc, char **argv);
};

// Every command of the monitor, in the order HELP lists them.
extern const CommandInfo monitorCommands[];

// The monitor on the calling task; answers 0 when the operator leaves it. The arguments are
// those of a task entry and are not used.
int monitor_main(unsigned long argc, void *argv);

// One console byte 0x00-0x7F, or a negative value when there is none. With wait it polls
// every 100 ms until a byte below 0x80 comes.
int monitorGetc(int wait);

// Reads one line into buffer (at most size - 1 characters and the terminator): the count
// stored, or -1 when the operator cancelled it with ESC (the buffer is then not terminated).
int monitorGets(char *buffer, unsigned size);

// Upper-cases word in place and answers the first record of table of that name, or null.
const CommandInfo *searchCommand(char *word, const CommandInfo *table);

// INFO and TRB: runs the sub-command that word 1 names, or prints "Usage)" and one row per
// record (up to the first without help text) in row's format (command, name, help).
int runSubCommand(int argc, char **argv, const CommandInfo *table, const char *row);

// The monitor's number syntax: hexadecimal unless a suffix says otherwise ("T", ".D", ".T"
// decimal, ".B" binary); the first character that is no digit ends the number. Null: 0.
uint32_t monitorStrtou(const char *text);

int cmdHelp(int argc, char **argv);
int cmdReset(int argc, char **argv);
int cmdFpga(int argc, char **argv);

// Creates the task "MONI" running the monitor; answers the creation's status.
STATUS init_monitor();

#endif
