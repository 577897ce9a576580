// INFO: the kernel's objects and the file system's devices, as the running loader has them,
// and the columns only other objects fill (in a task on a card of the test's own).
#include <gtest/gtest.h>

#include <cstring>
#include "std_regex.h"

#include "boot_card.h"
#include "harness_kernel.h"
#include "loader_card.h"
#include "monitor/minfo.h"
#include "nucleus.h"
#include "media.h"
#include "session.h"

using namespace monitor_test;

namespace {

// The whole reply matches: every line of the pattern is a line the console sent.
void expectLines(const std::string &reply, const std::vector<std::string> &lines)
{
    // The lines are patterns themselves, so callers must escape literal parentheses and full
    // stops. Each gets its line end here, and a missing, extra or reordered line makes the match
    // fail.
    std::string pattern;
    for (const std::string &l : lines) pattern += l + "\r\n";
    EXPECT_TRUE(std::regex_match(reply, std::regex(pattern))) << reply;
}

// Addresses and sizes are printed as eight upper-case hex digits and an H. Used where the value
// may differ from run to run.
const std::string X8 = "[0-9A-F]{8}H";
const std::string N = "[0-9]+";

// INFO without a word and INFO with an unknown word must give the same list.
TEST(MonitorInfo, UsageListsTheTenTables)
{
    Session s = run({line("INFO"), line("info nosuch")});
    ASSERT_GE(s.replies.size(), 2u) << s.console;
    std::string usage = "Usage)\r\n"
                        "\tINFO PROC       Process info\r\n\tINFO HISR       HISR info\r\n"
                        "\tINFO DRIVER     Driver info\r\n\tINFO QUEUE      Queue info\r\n"
                        "\tINFO PIPE       Pipe info\r\n\tINFO SEMAPHORE  Semaphore info\r\n"
                        "\tINFO FLAG       Flag info\r\n\tINFO POOL       Pool info\r\n"
                        "\tINFO TIMER      Timer info\r\n\tINFO DEVICE     Device info\r\n";
    EXPECT_EQ(s.replies[0], "INFO\r\n" + usage);
    EXPECT_EQ(s.replies[1], "info nosuch\r\n" + usage);
}

// One session asks for every table. Names, order and fixed settings are spelled out, while
// addresses, free space and run counts are left to patterns.
TEST(MonitorInfo, TablesOfTheRunningLoader)
{
    Card card;
    // A 16 MiB USB image is attached as well as the card, and the device table at the end is
    // expected to list UMA00 beside sda00.
    card.usb = image("usb.img", 16ull << 20, 16);
    Session s = run({line("info proc"), line("INFO hisr"), line("INFO DRIVER"), line("INFO QUEUE"), line("INFO PIPE"),
                     line("INFO SEMAPHORE"), line("INFO FLAG"), line("INFO POOL"), line("INFO TIMER"),
                     line("INFO DEVICE")},
                    card);
    EXPECT_EQ(s.status, 0) << s.console << s.err;
    ASSERT_GE(s.replies.size(), 10u) << s.console;
    // The rest of a task row after its address: priority, preemption, time slice, stack base and
    // size, least free stack, stack status and run count. Rows with known priority and stack size
    // are written out in full instead.
    std::string task = " +" + N + " P[ox] +" + N + " " + X8 + "\\(" + X8 + "\\) " + X8 + " (NORMAL|ERROR) +" + N;
    expectLines(s.replies[0], {"info proc",
                               "Name     Status                 Address Pri PE  Ts     Stack\\(     Size\\) "
                               "Min.Stack Status Count",
                               "RUNLEVEL NU_FINISHED          " + X8 + task,
                               "MEDIA    NU_SLEEP_SUSPEND     " + X8 + task,
                               // the monitor's own task, running
                               "boot     NU_READY             " + X8 + "   1 Po   0 " + X8 + "\\(00202000H\\) " + X8 +
                                   " (NORMAL|ERROR) +" + N,
                               "WATCHDOG NU_READY             " + X8 + " 255 Px   0 " + X8 + "\\(00002000H\\) " + X8 +
                                   " (NORMAL|ERROR) +" + N,
                               "Total 4 tasks are established\\."});
    // The single digit is the priority, which the kernel limits to 0, 1 or 2 for a HISR. Names
    // fill eight columns, so shorter ones are padded with blanks in the list below.
    std::string hisr = " " + X8 + " [0-2] " + X8 + "\\(" + X8 + "\\) " + X8 + " " + N;
    expectLines(s.replies[1], {"INFO hisr", "    NAME   Address P     Stack\\(     size\\) Min.Stack Count",
                               "TIMER_HI" + hisr, "SDHISR  " + hisr, "CPLD_HI " + hisr,
                               "Total 3 HISRs are established"});
    // With no driver to show, this table prints neither a header nor a total, only the echo.
    EXPECT_EQ(s.replies[2], "INFO DRIVER\r\n");
    EXPECT_EQ(s.replies[3], "INFO QUEUE\r\nNo queues are established\r\n");
    // Compared exactly, as this table prints no addresses. An empty pipe has all 128 bytes free,
    // and "1fix." means fixed messages of one byte. The first total counts the pipes in the
    // system, the second those the command selected.
    EXPECT_EQ(s.replies[4], "INFO PIPE\r\nNAME      SIZE  FREE nMsg    Type Susp Wait (task)\r\n"
                            "LANDRx     128   128    0   1fix. PRI.    0\r\n"
                            "Total 1 pipes are established.\r\n1 pipes are found.\r\n");
    expectLines(s.replies[5], {"INFO SEMAPHORE", "NAME     Address   TYPE      Cnt  # \\(1st task\\)",
                               "SDPORT   " + X8 + " FIFO        1  0", "CPLDSEM  " + X8 + " PRIORITY +" + N + "  0",
                               "Total 2 semaphores are established\\."});
    // The flag value of SDRX is left open, while LANDRx must have no flag set. The last column is
    // the number of waiting tasks, and the task names follow it only when there are some.
    expectLines(s.replies[6], {"INFO FLAG", "NAME          FLAG   Address # \\(1st task\\) \\(task\\)",
                               "SDRX     " + X8 + " " + X8 + "  0", "LANDRx   00000000H " + X8 + "  0",
                               "Total 2 event groups are established\\.", "2 event groups are found\\."});
    // The two pools adjoin: 38000000H plus 04000000H is 3C000000H, the base of the second. Only
    // the free space is left open, as it depends on what the loader has allocated.
    expectLines(s.replies[7], {"INFO POOL", "Memory pools",
                               "    NAME      BASE\\(     SIZE\\) Min     Free Type # \\(task\\)",
                               "SYSMEM   38000000H\\(04000000H\\)  16 +" + N + " FIFO 0",
                               "USYSMEM  3C000000H\\(01000000H\\)  16 +" + N + " FIFO 0",
                               "Total 2 memory pools are established\\.", "No partition pools are established"});
    // The power pollers every 200 ms, started a tick apart.
    expectLines(s.replies[8], {"INFO TIMER", "Address   Name     Status   Init\\. Intval        ID Expired",
                               X8 + " POWERSW  Enable    0\\.01    0\\.2 " + X8 + " " + N,
                               X8 + " POWERSRC Enable    0\\.02    0\\.2 " + X8 + " " + N,
                               X8 + " POWERBAK Enable    0\\.03    0\\.2 " + X8 + " " + N,
                               "Total 3 timers are established\\."});
    // An exact comparison, because this table ends its lines with a line feed and then a carriage
    // return, which expectLines cannot express.
    EXPECT_EQ(s.replies[9], "INFO DEVICE\r\n\r\n\r\n\rRegistered Devices:\r\n\r\tsda00\r\n\r\tUMA00\r\n\r");
}

// The names after the table word select the rows, and they are compared with their case. The total
// of established objects ignores this filter, and only the "found" count follows it.
TEST(MonitorInfo, PipeAndFlagFilterByExactName)
{
    // 50 words: only 48 reach the command, so the name in word 49 is not asked for.
    std::string filler;
    // INFO, FLAG and 45 fillers make 47 words, so the next name is word 48, the last one passed
    // on, and the one after it is lost.
    for (int i = 0; i < 45; i++) filler += " x";
    // Five cases: no match, a match in only one of two spellings, two matches, a name in word 48
    // with another in word 49, and a name in word 49 alone.
    Session s = run({line("INFO PIPE NOSUCH"), line("INFO PIPE landrx LANDRx"), line("INFO FLAG SDRX LANDRx"),
                     line("INFO FLAG" + filler + " LANDRx SDRX"), line("INFO FLAG" + filler + " q LANDRx")});
    ASSERT_GE(s.replies.size(), 5u) << s.console;
    const std::string pipeHeader = "NAME      SIZE  FREE nMsg    Type Susp Wait (task)\r\n";
    EXPECT_EQ(s.replies[0],
              "INFO PIPE NOSUCH\r\n" + pipeHeader + "Total 1 pipes are established.\r\n0 pipes are found.\r\n");
    EXPECT_EQ(s.replies[1], "INFO PIPE landrx LANDRx\r\n" + pipeHeader + "LANDRx     128   128    0   1fix. PRI.    0\r\n"
                            "Total 1 pipes are established.\r\n1 pipes are found.\r\n");
    // Both names are found in one command, so the filter takes a list and not just its first word.
    EXPECT_NE(s.replies[2].find("\r\n2 event groups are found.\r\n"), std::string::npos) << s.replies[2];
    EXPECT_NE(s.replies[3].find("\r\nLANDRx "), std::string::npos) << s.replies[3];
    // SDRX exists but was word 49, so its row must be missing even though the command line names
    // it.
    EXPECT_EQ(s.replies[3].find("\r\nSDRX "), std::string::npos) << s.replies[3];
    EXPECT_NE(s.replies[3].find("\r\n1 event groups are found.\r\n"), std::string::npos) << s.replies[3];
    // Here q takes word 48 and LANDRx falls off the end. The filter then matches nothing, which
    // differs from having no filter at all.
    EXPECT_NE(s.replies[4].find("\r\n0 event groups are found.\r\n"), std::string::npos) << s.replies[4];
}

// Objects the loader never makes: a queue, a partition pool, tasks waiting on each kind, and
// no timer at all.
NU_SEMAPHORE semaphore;
// These objects are at file scope because the kernel and the waiting tasks keep using them after
// the creating code has moved on. The task entries also reach them by name, without a capture.
NU_EVENT_GROUP group;
NU_PIPE pipe;
NU_QUEUE queue;
NU_MEMORY_POOL pool;
NU_PARTITION_POOL partitions;
// The sizes return in the tables, the pipe's in decimal as 64 and the pools' in hex: 1024 is
// 00000400H and 512 is 00000200H.
uint8_t pipeArea[64], poolArea[1024], partitionArea[512];
UNSIGNED queueArea[16];
NU_TASK marked;
uint8_t markedStack[16384];

// Runs one INFO table directly and returns what it printed. The console text is everything since
// the last call, so earlier output has to be drained before the first use.
std::string info(const char *table)
{
    char command[] = "INFO";
    // The word is copied into a string because argv needs writable characters, and the literal
    // passed in is constant.
    std::string word = table;
    char *argv[] = {command, word.data()};
    cmdInfo(2, argv);
    return boot_test::consoleSinceLast();
}

// Creates one object of each kind with a task blocked on most of them, reads the tables from
// inside the loader task, and compares the texts once that task is done.
TEST(MonitorInfo, WaitingTasksQueuesPartitionsAndNoTimers)
{
    std::string queues, semaphores, flags, pipes, pools, timers, tasks, unknown;
    bool finished = false;
    boot_test::runInLoaderTask(image("sd.img"),
                               [&] {
                                   // The semaphore starts at 0 and the other objects start empty,
                                   // so a task that asks for something has to wait, which fills
                                   // the waiting columns.
                                   NU_Create_Semaphore(&semaphore, "SEMA", 0, NU_FIFO);
                                   NU_Create_Event_Group(&group, "GROUP");
                                   // Variable-size messages of up to 8 bytes, shown as "8max."
                                   // where a fixed size shows "fix.".
                                   NU_Create_Pipe(&pipe, "PIPE", pipeArea, sizeof pipeArea, NU_VARIABLE_SIZE, 8, NU_FIFO);
                                   // Fixed messages of two elements, shown as "2fix.". The
                                   // receiver below must ask for the same size of 2.
                                   NU_Create_Queue(&queue, "QUEUE", queueArea, 16, NU_FIXED_SIZE, 2, NU_FIFO);
                                   NU_Create_Memory_Pool(&pool, "POOL", poolArea, sizeof poolArea, 32, NU_PRIORITY);
                                   // Partitions of 40 bytes, shown in hex as 00000028H.
                                   NU_Create_Partition_Pool(&partitions, "PARTS", partitionArea, sizeof partitionArea,
                                                            40, NU_PRIORITY);
                                   harness::spawn("WAITSEM", 5, [] { NU_Obtain_Semaphore(&semaphore, NU_SUSPEND); });
                                   // Waits for flag 1, which nothing sets, so the task stays
                                   // listed as the group's only waiter.
                                   harness::spawn("WAITFLAG", 5, [] {
                                       UNSIGNED got;
                                       NU_Retrieve_Events(&group, 1, NU_OR, &got, NU_SUSPEND);
                                   });
                                   harness::spawn("WAITPIPE", 5, [] {
                                       char b[8];
                                       UNSIGNED n;
                                       NU_Receive_From_Pipe(&pipe, b, sizeof b, &n, NU_SUSPEND);
                                   });
                                   harness::spawn("WAITQ", 5, [] {
                                       UNSIGNED m[2], n;
                                       NU_Receive_From_Queue(&queue, m, 2, &n, NU_SUSPEND);
                                   });
                                   // A stack whose base still holds the mark.
                                   memcpy(markedStack, "StackTop", 8);
                                   // The task suspends itself at once and shows as
                                   // NU_PURE_SUSPEND. The entry must be a plain function pointer,
                                   // so the lambda cannot capture. Its stack keeps the mark
                                   // written above and is reported NORMAL, where WAITSEM is
                                   // expected to show ERROR.
                                   NU_Create_Task(&marked, "MARKED", [](UNSIGNED, VOID *) { NU_Suspend_Task(&marked); },
                                                  0, nullptr, markedStack, sizeof markedStack, 5, 0, NU_PREEMPT, NU_START);
                                   // Gives up the processor for a tick so that the new tasks have
                                   // reached their blocking calls when the tables are read.
                                   NU_Sleep(1);
                                   // Drops the output so far, or it would be taken for part of the
                                   // first table.
                                   boot_test::consoleSinceLast();
                                   tasks = info("PROC");
                                   queues = info("QUEUE");
                                   semaphores = info("SEMAPHORE");
                                   flags = info("FLAG");
                                   pipes = info("PIPE");
                                   pools = info("POOL");
                                   timers = info("TIMER");
                                   // Filled with x so that a character taskName leaves untouched
                                   // would show. The ninth byte is the terminator of the
                                   // eight-character name.
                                   char name[9] = "xxxxxxxx";
                                   taskName(nullptr, name);
                                   unknown = name;
                               },
                               &finished);
    ASSERT_TRUE(finished);
    // The queue counts its length in elements, 16, and holds no message. It is the only one in the
    // system, so the whole table can be compared.
    EXPECT_EQ(queues, "Name      Len    Type Msg. wt (task)\r\nQUEUE      16   2fix.    0  1 WAITQ\r\n"
                      "Total 1 queues are established.\r\n");
    EXPECT_NE(semaphores.find("\r\nSEMA     " + std::string(8, '0') + "H FIFO        0  1 WAITSEM\r\n"), std::string::npos)
        << semaphores;
    EXPECT_NE(flags.find("\r\nGROUP    00000000H 00000000H  1 WAITFLAG\r\n"), std::string::npos) << flags;
    EXPECT_NE(pipes.find("\r\nPIPE        64    64    0   8max. FIFO    1 WAITPIPE\r\n"), std::string::npos) << pipes;
    // The text is cut at the test's own pool, skipping whatever pools were listed before it. The
    // blanks in the search string are the padding of the name column.
    expectLines(pools.substr(pools.find("POOL     ")),
                {"POOL     " + X8 + "\\(00000400H\\)  32 +" + N + " PRI  0", "Total [0-9] memory pools are established\\.",
                 "Partition Pools", "NAME         BASE \\(    SIZE \\)   P\\.SIZE  FREE USED Type # \\(task\\)",
                 "PARTS    " + X8 + "\\(00000200H\\) 00000028H +" + N + "    0 PRI  0",
                 "Total 1 partition pools are established\\."});
    EXPECT_EQ(timers, "No times are established\r\n");
    // A search, since the table lists other tasks as well. 00004000H is the 16384-byte stack, and
    // "Po" shows that the task was created preemptible.
    EXPECT_TRUE(std::regex_search(tasks, std::regex("\r\nMARKED   NU_PURE_SUSPEND      " + X8 + "   5 Po   0 " + X8 +
                                                    "\\(00004000H\\) " + X8 + " NORMAL " + N + "\r\n")))
        << tasks;
    // A dot does not match a line end in this regex grammar, so the wildcard cannot run on into
    // the row of another task.
    EXPECT_TRUE(std::regex_search(tasks, std::regex("\r\nWAITSEM  NU_SEMAPHORE_SUSPEND .* ERROR  " + N + "\r\n")))
        << tasks;
    // A null task must still give a full-width name, so that the columns stay aligned.
    EXPECT_EQ(unknown, "????????");
}

}  // namespace
