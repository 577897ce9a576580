// The file and disk commands as an operator uses them: tarnsim boots the loader on media
// that mkfs.fat and mtools prepared, the monitor runs the commands typed on the console, and
// afterwards fsck.fat finds the SD image sound and mtools reads what the monitor wrote.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "console_text.h"
#include "fs_support.h"
#include "session.h"

using namespace monitor_test;
using namespace mfile_test;

namespace {

// A file put on an image with mcopy, its times set to when (UTC).
void mput(const std::string &image, const std::string &path, const std::string &bytes,
          const std::string &when = "2021-07-15 13:45:31")
{
    std::string host = fstest::scratch() + "/put.bin";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before touch and mcopy use it.
    std::ofstream(host, std::ios::binary) << bytes;
    int status = 0;
    std::string out = fstest::sh("TZ=UTC touch -d '" + when + "' '" + host + "'", &status);
    ASSERT_EQ(status, 0) << out;
    // -m carries over the time that touch set and -o replaces an existing file without asking.
    // Both commands run in UTC, so the digits of when reach the image unshifted.
    out = fstest::sh("TZ=UTC LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 mcopy -m -o -i '" + image + "' '" + host + "' '::" +
                         path + "'",
                     &status);
    ASSERT_EQ(status, 0) << out;
}

// A file's bytes as mtools reads them, or "<missing>".
std::string mget(const std::string &image, const std::string &path)
{
    std::string host = fstest::scratch() + "/get.bin";
    // Removes the result of an earlier call, so mcopy meets no existing target and old bytes
    // cannot pass for this file's.
    unlink(host.c_str());
    int status = 0;
    fstest::mtools("mcopy", image, "'::" + path + "' '" + host + "'", &status);
    return status == 0 ? fstest::file_bytes(host) : "<missing>";
}

// The free bytes mdir reports (it groups the digits with blanks).
std::string mdirFree(const std::string &image)
{
    std::string out = fstest::mtools("mdir", image, "::");
    size_t end = out.find(" bytes free");
    // Goes back from " bytes free" to the start of its line, so digits from the lines above are
    // not collected.
    size_t start = out.rfind('\n', end) + 1;
    std::string digits;
    for (size_t i = start; i < end; i++)
        if (out[i] >= '0' && out[i] <= '9') digits += out[i];
    return digits;
}

void expectSound(const std::string &image)
{
    std::string report;
    EXPECT_TRUE(fstest::fsck_clean(image, &report)) << report;
}

TEST(MonitorFiles, ListingsTypeDumpAndAttributesOfFilesMtoolsPut)
{
    // 2 GiB: more than 10^9 free bytes, so the free-space total prints in two pieces.
    std::string sd = fstest::mkfs_image(32, 2u << 20, "sd.img");
    // Sizes count in KiB, so 32u << 10 is a 32 MiB stick.
    std::string usb = fstest::mkfs_image(16, 32u << 10, "usb.img");
    std::string b256(256, 'b'), half;
    // 7 is odd, so i * 7 runs through all 256 byte values before it repeats: each value appears
    // twice in the 512 bytes.
    for (int i = 0; i < 512; i++) half += static_cast<char>(i * 7);
    mput(sd, "EMPTY.TXT", "");
    mput(sd, "B256.TXT", b256);
    mput(sd, "HALF.BIN", half);
    mput(sd, "STAMPED.TXT", "stamped", "2019-11-30 23:58:59");
    mput(usb, "ON.USB", "usb!");
    // Read before the session starts. The commands below only read, so the monitor must report the
    // same totals.
    std::string sdFree = mdirFree(sd), usbFree = mdirFree(usb);
    // At least ten digits, or the split nine digits from the right below would leave no first
    // piece.
    ASSERT_GT(sdFree.size(), 9u);

    Card card;
    card.sd = sd;
    card.usb = usb;
    Session s = run({line("dir"), line("DIR A:\\"), line("TYPE empty.txt"), line("TYPE B256.TXT"),
                     Step{"FDUMP HALF.BIN\r", "--- more ---"}, Step{" "}, line("FILEATTR C:\\STAMPED.TXT"),
                     line("FILEATTR *.BIN")},
                    card);
    // The blank that passes the pause adds to FDUMP's reply instead of starting its own, so FDUMP
    // is reply 4 and the first FILEATTR is reply 5.
    ASSERT_GE(s.replies.size(), 8u) << s.console << s.err;

    // FAT keeps the seconds of a write time in steps of two, so 13:45:31 comes back as :30, and
    // 23:58:59 as :58 below.
    std::string t = "21-07-15  13:45:30 ";
    // For a ten-digit total the first piece is one digit. It is padded with three blanks to a
    // width of 4, and the other nine digits follow, which makes the same 13 columns as the stick's
    // unsplit total.
    std::string freeSplit = sdFree.substr(0, sdFree.size() - 9);
    // A reply begins with the echo of the typed line. The byte total is 0 + 256 + 512 + 7 = 775.
    EXPECT_EQ(s.replies[0], crlf("dir\n" + t + "        0 EMPTY.TXT\n" + t + "      256 B256.TXT\n" + t +
                                 "      512 HALF.BIN\n" + "19-11-30  23:58:58         7 STAMPED.TXT\n" +
                                 "\t 4 file(s)\t          775 bytes\n" + "\t 0 dir(s)\t" +
                                 std::string(4 - freeSplit.size(), ' ') + freeSplit + sdFree.substr(freeSplit.size()) +
                                 " bytes free\n"));
    char usbLine[64];
    snprintf(usbLine, sizeof usbLine, "\t 0 dir(s)\t%13s bytes free\n", usbFree.c_str());
    EXPECT_EQ(s.replies[1], crlf("DIR A:\\\n" + t + "        4 ON.USB\n" + "\t 1 file(s)\t            4 bytes\n" + usbLine));
    EXPECT_EQ(s.replies[2], crlf("TYPE empty.txt\n\n"));
    EXPECT_EQ(s.replies[3], crlf("TYPE B256.TXT\n" + b256 + "\n"));
    std::string dump = "FDUMP HALF.BIN\n" + dumpHead(512);
    for (unsigned at = 0; at < 512; at += 16) dump += dumpRow(at, half.substr(at, 16));
    EXPECT_EQ(s.replies[4], crlf(dump + "--- more ---\n\n\n"));
    EXPECT_EQ(s.replies[5], crlf("FILEATTR C:\\STAMPED.TXT\n"
                                 "file name:      STAMPED \n"
                                 "extension name: TXT\n"
                                 "long file name: STAMPED.TXT\n"
                                 "file attribute: 32\n"
                                 "file size:      7\n"
                                 "access date:    19-11-30\n"
                                 "update:         19-11-30\n"
                                 "update time:    23:58:58\n"
                                 "create data:    19-11-30\n"
                                 "create time:    23:58:58\n"));
    EXPECT_NE(s.replies[6].find("long file name: HALF.BIN\r\n"), std::string::npos) << s.replies[6];
    expectSound(sd);
    expectSound(usb);
}

TEST(MonitorFiles, WhatTheMonitorWritesMtoolsReads)
{
    std::string sd = fstest::mkfs_image(16, 64u << 10, "sd.img");
    mput(sd, "OLD.TXT", "old");
    mput(sd, "A.LOG", "a");
    mput(sd, "B.LOG", "b");
    mput(sd, "KEEP.TXT", "keep");

    // The card's battery-backed SRAM holds a text where FILEWRITE copies from.
    std::string sram(256u << 10, '\0');
    // Offset 0x10 in the SRAM file is what FILEWRITE reaches as address F9000010.
    sram.replace(0x10, 3, "RAM");
    mkdir((scratch() + "/card").c_str(), 0700);
    // Written before the session, since the simulator takes the SRAM contents from this file when
    // it starts.
    std::ofstream(scratch() + "/card/sram.bin", std::ios::binary) << sram;

    Card card;
    card.sd = sd;
    // The lines are fixed before the session starts, so they count on descriptor 0: for the first
    // open, and again for the read-only open after the close. Reply 1 checks the first of these.
    Session s = run({line("MKDIR C:\\NEW"), line("fileopen new\\w.bin 6 0"), line("FILEWRITE 0 16 0"),
                     line("FILEWRITE 0 4 1"), line("FILEWRITE 0 3 F9000010"), line("FILECLOSE c: 0"),
                     line("FILEOPEN NEW\\W.BIN 6 0"), line("FILEOPEN C:\\NEW\\W.BIN 1 1"), line("FILEREAD 0 64"),
                     line("FILECLOSE C:\\ 0"), line("RENAME C:\\OLD.TXT Renamed.txt"), line("DEL *.LOG"),
                     line("MKDIR GONE"), line("RMDIR GONE"), line("OPENDISK A:"), line("DIR C:\\NEW")},
                    card);
    // Sixteen lines typed, one reply each, so the indexes below are positions in that list.
    ASSERT_GE(s.replies.size(), 16u) << s.console << s.err;
    EXPECT_EQ(s.replies[1], crlf("fileopen new\\w.bin 6 0\n*** cmdFileOpen : NU_Open success fd : 0 ***\n"));
    EXPECT_EQ(s.replies[4], crlf("FILEWRITE 0 3 F9000010\n*** cmdFileWrite : NU_Write success ***\n"));
    EXPECT_EQ(s.replies[5], crlf("FILECLOSE c: 0\n*** cmdFileClose : NU_Close success ***\n"));
    EXPECT_EQ(s.replies[6], crlf("FILEOPEN NEW\\W.BIN 6 0\n*** cmdFileOpen : NU_Open error : -3025 ***\n"));
    // Past the end: 64 bytes shown, 23 read.
    EXPECT_NE(s.replies[8].find(crlf("*** cmdFileRead : NU_Read success status : 23 ***\n")), std::string::npos)
        << s.replies[8];
    EXPECT_EQ(s.replies[10], crlf("RENAME C:\\OLD.TXT Renamed.txt\ntemp    = C:\\OLD.TXT\ndesTemp = Renamed.txt\n"));
    std::string unmounted = s.replies[14];
    // rfind from position 0 tests for a prefix. It ends at the minus sign, so any negative code
    // passes. A: is not mounted because card.usb was left unset.
    EXPECT_EQ(unmounted.rfind(crlf("OPENDISK A:\n*** NU_Open_Disk return value : -"), 0), 0u) << unmounted;
    EXPECT_NE(s.console.find("Now Booting!"), std::string::npos);

    // 16 + 4 + 3 = 23 bytes, the count the FILEREAD status gave. The refused CREAT|EXCL open must
    // not have emptied the file.
    EXPECT_EQ(mget(sd, "NEW/W.BIN"), std::string(16, '\xAA') + std::string(4, '\x55') + "RAM");
    EXPECT_EQ(mget(sd, "Renamed.txt"), "old");
    EXPECT_EQ(mget(sd, "OLD.TXT"), "<missing>");
    EXPECT_EQ(mget(sd, "A.LOG"), "<missing>");
    EXPECT_EQ(mget(sd, "B.LOG"), "<missing>");
    // Shows that *.LOG took the two logs and nothing with another extension.
    EXPECT_EQ(mget(sd, "KEEP.TXT"), "keep");
    std::string root = fstest::mtools("mdir", sd, "-b ::");
    // GONE was made and removed again within the session, so it must not be listed, while NEW must
    // be.
    EXPECT_EQ(root.find("GONE"), std::string::npos) << root;
    EXPECT_NE(root.find("NEW"), std::string::npos) << root;
    expectSound(sd);
}

TEST(MonitorFiles, CopyFromTheStickIsByteExactWithTheSourcesTimes)
{
    std::string sd = fstest::mkfs_image(32, 64u << 10, "sd.img");
    std::string usb = fstest::mkfs_image(16, 32u << 10, "usb.img");
    std::string data;
    // The alphabet's period of 26 does not divide a power-of-two block size, so blocks that were
    // swapped or repeated would break the sequence.
    for (int i = 0; i < 3000; i++) data += static_cast<char>('a' + i % 26);
    mput(usb, "SRC.TXT", data, "2020-02-02 10:20:31");
    fstest::mtools("mmd", usb, "::SUB");
    // SUB is needed on both sides: the copy to plain "c:" keeps the source's directory, and the
    // file is looked for in SUB on the card.
    fstest::mtools("mmd", sd, "::SUB");
    mput(usb, "SUB/NESTED.TXT", "nested");
    // The old DST.TXT is 9000 bytes against the source's 3000, so the copy has to shorten the file
    // and not just overwrite its start.
    mput(sd, "DST.TXT", std::string(9000, 'o'));
    mput(sd, "SAME.TXT", "same");

    Card card;
    card.sd = sd;
    card.usb = usb;
    Session s = run({line("COPY A:\\SRC.TXT C:\\DST.TXT"), line("copy a:\\sub\\nested.txt c:"),
                     line("COPY C:\\SAME.TXT c:\\same.txt"), line("FILEATTR DST.TXT")},
                    card);
    ASSERT_GE(s.replies.size(), 4u) << s.console << s.err;
    EXPECT_EQ(s.replies[0], crlf("COPY A:\\SRC.TXT C:\\DST.TXT\n"));
    EXPECT_EQ(s.replies[1], crlf("copy a:\\sub\\nested.txt c:\n"));
    // The two paths differ only in case and are recognised as one file. The copy is refused, and
    // the contents are checked below to be intact.
    EXPECT_EQ(s.replies[2],
              crlf("COPY C:\\SAME.TXT c:\\same.txt\n*** cmdCopy : source and destination are the same file ***\n"));
    EXPECT_NE(s.replies[3].find(crlf("file size:      3000\n")), std::string::npos) << s.replies[3];
    // Update and creation time are both the source's write time, with 10:20:31 rounded down to
    // :30.
    EXPECT_NE(s.replies[3].find(crlf("update:         20-02-02\nupdate time:    10:20:30\ncreate data:    20-02-02\n"
                                     "create time:    10:20:30\n")),
              std::string::npos)
        << s.replies[3];
    // Compared inside EXPECT_TRUE, so a mismatch does not print both 3000-byte strings.
    EXPECT_TRUE(mget(sd, "DST.TXT") == data);
    EXPECT_EQ(mget(sd, "SUB/NESTED.TXT"), "nested");
    EXPECT_EQ(mget(sd, "SAME.TXT"), "same");
    // Would also report clusters that the longer old DST.TXT left behind without an owner.
    expectSound(sd);
    expectSound(usb);
}

}  // namespace
