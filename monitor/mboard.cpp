/*
 * Serves the monitor's TRB command. cmdTarnTrb hands the typed words and the table to
 * runSubCommand, whose entries lead to tarnTrbInfo or tarnTrbWrite. The write path picks a byte
 * count from the item number, turns one word into each byte, and passes the finished buffer to
 * tarnTRB in a single call, so a line with too few words changes nothing.
 */
#include "monitor/mboard.h"

#include <stdint.h>
#include <stdio.h>

#include "board/tarntrb.h"
#include "monitor/monitor.h"

namespace {

constexpr unsigned int kItemBytes = tarnTrb::SERIAL_NUMBER_LEN;  // the longest item

void writeUsage(char **argv)
{
    printf("   Usage>> %s %s [param0] ----- \n", argv[0], argv[1]);
    puts("             [param0] == Information Type ==");
    printf("                %x     : Serial No \n", 1);
    puts("                      [Serial No 14bdigit(CHAR)] ");
    printf("                %x     : Lot No \n", 2);
    puts("                      [Lot No 6digit(CHAR) ] ");
    printf("                %x     : Manufacture time \n", 3);
    puts("                      [A.D(HEX)] [Month(HEX)] [Day(HEX)]");
    printf("                %x    : Distination \n", 4);
    puts("                      [Distination(HEX)] ");
    printf("                %x     : Repaire History \n", 6);
    puts("                      [History(HEX)] ");
    printf("                %x    : PackageType \n", 7);
    puts("                      [PackageType(HEX)] ");
}

int tarnTrbInfo(int, char **)
{
    tarnTRB.show();
    return 0;
}

// WRITE item values...: the serial and lot numbers one character per word (its first), the
// other items as numbers.
int tarnTrbWrite(int argc, char **argv)
{
    if (argc < 3) {
        writeUsage(argv);
        return 0;
    }
    uint32_t item = monitorStrtou(argv[2]);
    unsigned int count = 0;
    bool characters = false;
    switch (item) {
    case tarnTrb::SERIAL_NUMBER: count = tarnTrb::SERIAL_NUMBER_LEN; characters = true; break;
    case tarnTrb::LOT_NUMBER: count = tarnTrb::LOT_NUMBER_LEN; characters = true; break;
    case tarnTrb::MANUFACTURE_DATE: count = tarnTrb::MANUFACTURE_DATE_LEN; break;
    case tarnTrb::DESTINATION:
    case tarnTrb::REPAIR_HISTORY:
    case tarnTrb::PACKAGE_TYPE: count = 1; break;
    default: break;
    }
    // An unknown item left count at 0 and ends here too. Words 0 to 2 are the command, WRITE and
    // the item, so an item of 6 bytes needs argc to be at least 9; further words are ignored.
    if (count == 0 || static_cast<unsigned int>(argc) < 3 + count) {
        writeUsage(argv);
        return 0;
    }
    // Holds any item only while kItemBytes is the largest of the lengths chosen above.
    unsigned char bytes[kItemBytes];
    for (unsigned int i = 0; i < count; i++) {
        const char *word = argv[3 + i];
        // A number keeps just its low eight bits: 0x1FF is stored as 0xFF.
        bytes[i] = characters ? static_cast<unsigned char>(word[0]) : static_cast<unsigned char>(monitorStrtou(word));
    }
    int written = tarnTRB.write(static_cast<int>(item), bytes, count);
    // 0 is the failure answer here, unlike the 0 returned after a usage text.
    if (written == 0) puts("ERROR write not complete!");
    return written;
}

const CommandInfo subCommands[] = {
    {"INFO", "Information", tarnTrbInfo},
    {"WRITE", "", tarnTrbWrite},
    {nullptr, nullptr, nullptr},
};

}  // namespace

int cmdTarnTrb(int argc, char **argv) { return runSubCommand(argc, argv, subCommands, "\t%s %-8s %s\n"); }
