// The monitor's memory commands at card addresses: unit reads and writes, the dump, fill,
// copy and compare. Addresses are used as typed.
#ifndef TARN_MONITOR_MMEMORY_H
#define TARN_MONITOR_MMEMORY_H

// RB RW RD (read with the pager) and WB WW WD (write one unit), told apart by the word.
int cmdMemory(int argc, char **argv);
// DUMP [address [length]]: goes on where the last one stopped.
int cmdDump(int argc, char **argv);
int cmdMemset(int argc, char **argv);
int cmdMemcpy(int argc, char **argv);
int cmdMemcmp(int argc, char **argv);

#endif
