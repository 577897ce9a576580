// The music-on-hold areas: the uploads from memory and from a file, the emptying, the
// publication of the end addresses to the FPGA and the channels' music; what is refused
// leaves the flash and the FPGA alone, and a failed step leaves the area empty.
#include <gtest/gtest.h>

#include <optional>

#include "devices/moh.h"
#include "devices/spiflash.h"
#include "harness_kernel.h"
#include "host/kernel.h"
#include "sf_card.h"

using namespace sftest;

namespace {

using Writes = std::vector<std::pair<uint32_t, uint8_t>>;

// The writes to the music-on-hold registers, in order.
Writes mohWrites(SfCard &c)
{
    Writes out;
    // Recorded writes to registers outside 0x62 to 0x72 are left out; the order of the others is
    // kept, because the strobes must follow their values.
    for (const auto &w : c.card.fpga.recorded())
        if (w.first >= 0x62 && w.first <= 0x72) out.push_back(w);
    return out;
}

Writes publication(uint8_t index, uint8_t high, uint8_t mid, uint8_t low)
{
    // The index counts areas from zero and the address goes high byte first, then 0x72 is raised
    // and dropped. Area 7 ending at 0x410000 gives index 6 and the bytes 0x41, 0x00, 0x00.
    return {{0x6A, index}, {0x6C, high}, {0x6E, mid}, {0x70, low}, {0x72, 1}, {0x72, 0}};
}

// The music operations rely on an open earlier in the run having set up the controller.
void setUpController()
{
    // A failed ASSERT returns from this helper only; the calling test body goes on.
    ASSERT_EQ(sf_open(), 0);
    sf_close();
}

TEST(MohUpload, AnImageInMemoryGoesToArea7WithItsEndRecordedAndPublished)
{
    SfCard c;
    c.quickPart();
    const Bytes data = sound(0x10000, 1);
    Bytes image = wave(data);
    int result = -2;
    ASSERT_TRUE(c.run([&] {
        setUpController();
        // The number 1 means area 7 at 0x400000 and 2 means area 8 at 0x600000. A success answers
        // the length stored.
        result = upload_moh_file_to_flash(image.data(), 1);
    }));
    EXPECT_EQ(result, 0x10000);
    EXPECT_EQ(c.at(0x400000, data.size()), data);
    EXPECT_EQ(c.at(0x410000, 1), Bytes{0xFF});
    // The end is exclusive: 0x400000 + 0x10000 = 0x410000, the first byte after the music. The
    // record has three bytes, so the fourth stays erased.
    EXPECT_EQ(c.at(0xF6000, 4), (Bytes{0x41, 0x00, 0x00, 0xFF}));
    EXPECT_EQ(mohWrites(c), publication(6, 0x41, 0x00, 0x00));
    EXPECT_EQ(c.card.fpga.moh().end(6), 0x410000u);
    EXPECT_EQ(c.owner(), 1);
    EXPECT_EQ(c.console(), "");
}

TEST(MohUpload, ALengthAboveTheAreaStoresNothingAndHandsTheFlashBack)
{
    SfCard c;
    const Bytes data = sound(64, 2);
    // The header claims one byte more than the area's 0x200000 while only 64 bytes follow, so the
    // length must be refused before anything is copied.
    Bytes image = wave(data, 0x200001);
    int result = -2;
    ASSERT_TRUE(c.run([&] {
        setUpController();
        result = upload_moh_file_to_flash(image.data(), 2);
    }));
    EXPECT_EQ(result, 0);
    // No operation at all, so not even the area's record was erased.
    EXPECT_EQ(c.card.flash.operations(), 0u);
    EXPECT_TRUE(mohWrites(c).empty());
    EXPECT_EQ(c.owner(), 1);
}

TEST(MohUpload, TheChunkSearchStopsAtZeroBytesAndAfterTheFirst512Starts)
{
    struct Case {
        const char *name;
        Bytes image;
        int result;
    };
    // The id comes at byte 530, beyond the 512 start positions. Every start before 511 runs into
    // the zero byte there and start 511 is that byte, so none gets to the id.
    Bytes late(530, 'x');
    late[511] = 0;  // the last start position is this zero byte
    for (char ch : std::string("data")) late.push_back(static_cast<uint8_t>(ch));
    // A length of 4, low byte first, four bytes of music and a closing zero.
    for (uint8_t b : {4, 0, 0, 0, 1, 2, 3, 4, 0}) late.push_back(b);
    Bytes reachable = late;
    reachable[511] = 'x';
    reachable[300] = 0;  // from start 301 the search runs on past start 511 to the id
    Bytes none = wave(sound(16, 3));
    // Byte 36 is the first letter of the data id: 12 bytes of RIFF header and 24 of format chunk
    // come before it.
    none[36] = 'D';
    none.resize(600, 0);  // without an id the search looks from all 512 starts
    const Case cases[] = {{"id past the starts", late, 0}, {"id reached from a start", reachable, 4},
                          {"no id", none, 0}};
    SfCard c;
    c.quickPart();
    std::vector<int> results;
    ASSERT_TRUE(c.run([&] {
        setUpController();
        for (const Case &k : cases) {
            // The upload takes a pointer to non-const data, so each case hands it a copy.
            Bytes image = k.image;
            results.push_back(upload_moh_file_to_flash(image.data(), 1));
        }
    }));
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(results[i], cases[i].result) << cases[i].name;
    // Only the second image is stored. The third, refused after it, has to leave these four bytes
    // in place.
    EXPECT_EQ(c.at(0x400000, 5), (Bytes{1, 2, 3, 4, 0xFF}));
}

TEST(MohDelete, EmptiesArea8RecordFirstAndPublishesItsStart)
{
    SfCard c;
    c.quickPart();
    // Music in the first and the last sector of area 8 shows that the erase covers both ends, and
    // the byte at 0x5FFFFF that it does not begin too early.
    c.put(0x600000, sound(4096, 4));
    c.put(0x7FF000, sound(4096, 5));
    c.put(0x5FFFFF, {0x00});  // area 7's last byte stays
    c.put(0xF7000, {0x61, 0x00, 0x00});
    ASSERT_TRUE(c.run([&] {
        setUpController();
        delete_moh_file_from_flash(2);
    }));
    EXPECT_EQ(c.at(0x600000, 4096), Bytes(4096, 0xFF));
    EXPECT_EQ(c.at(0x7FF000, 4096), Bytes(4096, 0xFF));
    EXPECT_EQ(c.at(0x5FFFFF, 1), Bytes{0x00});
    // An empty area is recorded as an end equal to its start, here 0x600000.
    EXPECT_EQ(c.at(0xF7000, 4), (Bytes{0x60, 0x00, 0x00, 0xFF}));
    EXPECT_EQ(mohWrites(c), publication(7, 0x60, 0x00, 0x00));
    EXPECT_EQ(c.owner(), 1);
    // The record says empty before the 512 data sectors go.
    std::vector<std::string> operations;
    // Reads and identifications are dropped from the trace, which leaves the erases and programs
    // in their order.
    for (const host::TraceEvent &e : harness::trace_named("spi-flash"))
        if (e.values.rfind("read", 0) != 0 && e.values != "jedec") operations.push_back(e.values);
    // Two operations for the record and 0x200000 / 0x1000 = 512 sector erases.
    ASSERT_EQ(operations.size(), 514u);
    // The record goes first so that an interruption later finds an empty area, not an end address
    // over erased sectors.
    EXPECT_EQ(operations[0], "erase 0x0F7000");
    EXPECT_EQ(operations[1], "program 0x0F7000 n=3");
    EXPECT_EQ(operations[2], "erase 0x600000");
    EXPECT_EQ(operations[513], "erase 0x7FF000");
}

TEST(MohPublish, EveryRecordGoesToTheFpgaWithItsTopBitDropped)
{
    SfCard c;
    // An end below 0x800000 has its top bit clear and is published unchanged.
    c.put(0xF0000, {0x10, 0x23, 0x45});
    c.put(0xF7000, {0x80, 0x00, 0x00});  // a full area 8 ends at the end of the flash
    ASSERT_TRUE(c.run([&] {
        setUpController();
        moh_last_address_set();
    }));
    Writes expected = publication(0, 0x10, 0x23, 0x45);
    for (uint8_t i = 1; i < 7; ++i) {
        // An erased record reads FF FF FF, and without the top bit it goes out as 7F FF FF.
        Writes p = publication(i, 0x7F, 0xFF, 0xFF);  // never written
        expected.insert(expected.end(), p.begin(), p.end());
    }
    // 0x800000 has nothing but the top bit, so the full area's end is published as 0.
    Writes full = publication(7, 0x00, 0x00, 0x00);
    expected.insert(expected.end(), full.begin(), full.end());
    EXPECT_EQ(mohWrites(c), expected);
    EXPECT_EQ(c.card.fpga.moh().end(7), 0u);
    EXPECT_EQ(c.owner(), 1);
    EXPECT_EQ(c.card.flash.operations(), 0u);
}

TEST(MohChannel, TheMusicRegisterAndItsStrobePerChannel)
{
    SfCard c;
    host::Nanoseconds pulse = 0;
    ASSERT_TRUE(c.run([&] {
        // Music n is sent as 0xF0 plus n - 1, so 3 gives 0xF2. Channel 2 uses register 0x64 with
        // strobe 0x68, channel 1 uses 0x62 with 0x66.
        moh_music_no_set(2, 3);
        host::Nanoseconds start = host::now();
        moh_music_no_set(1, 8);
        // The time of the whole call, which must be at least the 10 microseconds expected of the
        // strobe.
        pulse = host::now() - start;
        // There is no channel 3: the call adds nothing to the writes compared below.
        moh_music_no_set(3, 1);
    }));
    EXPECT_EQ(mohWrites(c), (Writes{{0x64, 0xF2}, {0x68, 0xF1}, {0x68, 0xF0}, {0x62, 0xF7}, {0x66, 0xF1}, {0x66, 0xF0}}));
    EXPECT_EQ(c.card.fpga.moh().channel_music(2), 0xF2);
    EXPECT_EQ(c.card.fpga.moh().channel_music(1), 0xF7);
    EXPECT_GE(pulse, 10 * host::kMicrosecond);
    EXPECT_EQ(c.owner(), 1);
}

}  // namespace

namespace {

struct FileCase {
    const char *name;
    const char *path;   // where the upload looks
    Bytes file;         // written to C:\MOH.WAV unless empty
    int result;
    const char *output;  // the console's text from the upload (a prefix where it ends in '*')
};

TEST(MohFileUpload, StoresTheDataChunkOfAFileAndRefusesWhatDoesNotFit)
{
    const Bytes data = sound(0x800, 6);
    // Only two of the four length bytes are there, so reading the length would run past the end of
    // the file.
    Bytes lengthOnly = {'x', 'x', 'd', 'a', 't', 'a', 1, 0};  // "data" whose length field is cut short
    Bytes idAtTheEnd = {'x', 'x', 'd', 'a', 't', 'a'};
    // The case that stores comes first and the refused ones follow, so the checks after the loop
    // also show that none of them disturbed the stored music. The two length cases miss by one
    // byte: 0x801 claimed over 0x800 present, and 0x80001 for an area of 0x80000.
    const FileCase cases[] = {
        {"stored", "C:\\MOH.WAV", wave(data), 1, "\n writing\n Complete!!"},
        {"data past the end of the file", "C:\\MOH.WAV", wave(data, 0x801), 0, ""},
        {"area too small", "C:\\MOH.WAV", wave(sound(0x80001, 7)), 0, ""},
        {"length field cut short", "C:\\MOH.WAV", lengthOnly, 0, ""},
        {"id at the end", "C:\\MOH.WAV", idAtTheEnd, 0, ""},
        {"empty file", "C:\\MOH.WAV", Bytes{}, 0, ""},
        {"no such file", "C:\\NONE.WAV", {}, 0, "*** NU_Open error ***\n"},
        {"no such drive", "B:\\MOH.WAV", {}, 0, "*** NU_Open_Disk error (*"},
    };
    SfCard c(SfCard::SdCard);
    c.quickPart();
    std::vector<int> results;
    std::vector<std::string> outputs;
    std::vector<uint64_t> operations;
    std::vector<uint8_t> owners;
    ASSERT_TRUE(c.run([&] {
        setUpController();
        for (const FileCase &k : cases) {
            // The file is truncated each time, so a case without bytes leaves an empty C:\MOH.WAV
            // and not the previous case's music.
            writeFile("C:\\MOH.WAV", k.file);
            size_t before = c.console().size();
            uint64_t ops = c.card.flash.operations();
            results.push_back(upload_moh_file_to_flash_from_file(3, const_cast<char *>(k.path)));
            outputs.push_back(c.console().substr(before));
            // The model's counter runs on over the cases, so the difference is what this upload
            // did.
            operations.push_back(c.card.flash.operations() - ops);
            owners.push_back(c.owner());
        }
    }, 120 * host::kSecond));
    // Stops here if the run ended early, since the loop below indexes the vectors by case.
    ASSERT_EQ(results.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(results[i], cases[i].result);
        std::string expected = cases[i].output;
        if (!expected.empty() && expected.back() == '*') {
            // The star itself is cut off and only the text before it compared, which leaves the
            // error number open.
            EXPECT_EQ(outputs[i].substr(0, expected.size() - 1), expected.substr(0, expected.size() - 1));
        } else {
            EXPECT_EQ(outputs[i], expected);
        }
        if (i > 0) {
            EXPECT_EQ(operations[i], 0u);  // refused: the flash untouched
        }
        EXPECT_EQ(owners[i], 1);
    }
    // One byte more than the music is compared: it must still be erased.
    EXPECT_EQ(c.at(0x200000, data.size() + 1), [&] {
        Bytes b = data;
        b.push_back(0xFF);
        return b;
    }());
    EXPECT_EQ(c.at(0xF2000, 3), (Bytes{0x20, 0x08, 0x00}));
    EXPECT_EQ(c.card.fpga.moh().end(2), 0x200800u);
    // One publication over all eight cases, so the refused uploads sent the FPGA nothing.
    EXPECT_EQ(c.card.fpga.moh().publications().size(), 1u);
}

TEST(MohFileUpload, AFailedProgramAnswersNotStoredAndLeavesTheAreaEmpty)
{
    SfCard c(SfCard::SdCard);
    c.quickPart();
    c.put(0x100000, sound(0x400, 8));  // old music 1 with its end
    // The old end is 0x100000 + 0x400 = 0x100400.
    c.put(0xF0000, {0x10, 0x04, 0x00});
    const Bytes data = sound(0x600, 9);
    int result = -2;
    ASSERT_TRUE(c.run([&] {
        setUpController();
        writeFile("C:\\MOH.WAV", wave(data));
        // Record erase and program, 128 data erases: the first page sticks.
        c.card.flash.stall_operation(130, 20 * host::kSecond);
        // Counted from zero, operations 0 and 1 are the record's, 2 to 129 the sector erases and
        // 130 the first page. That page stays busy longer than the status wait lasts, so the
        // upload gives up.
        result = upload_moh_file_to_flash_from_file(1, const_cast<char *>("C:\\MOH.WAV"));
    }, 120 * host::kSecond));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(c.console(), "\n writingSF Wip Error\nSF Status Busy!\n");
    // The record was set to the area's start before the data was touched, and after the failure it
    // stays so; the old end 0x100400 is gone.
    EXPECT_EQ(c.at(0xF0000, 3), (Bytes{0x10, 0x00, 0x00}));  // empty: its start
    EXPECT_EQ(c.card.fpga.moh().end(0), 0x100000u);
    EXPECT_EQ(c.owner(), 1);
}

// A record step that the part never finishes in time (its status wait gives up) leaves the
// record erased; it is written back to the area's start before the flash goes back, so the
// next publication of all ends gives the area its start, not the top of the flash.
struct RecordFault {
    const char *name;
    bool upload;  // an upload of 0x300 bytes to area 7, else the emptying of area 7
    int64_t stalled;  // the operation that sticks: 0 the first record erase ...
    host::Nanoseconds stall;
    Bytes record;     // what the record holds afterwards
    const char *console;
};

class MohRecordFault : public testing::TestWithParam<RecordFault> {};

TEST_P(MohRecordFault, LeavesTheRecordAtTheAreasStartAndPublishesTheStart)
{
    const RecordFault &k = GetParam();
    SfCard c;
    c.quickPart();
    c.put(0xF6000, {0x40, 0x80, 0x00});  // old music with its end
    Bytes image = wave(sound(0x300, 11));
    std::optional<uint32_t> published, republished;
    ASSERT_TRUE(c.run([&] {
        setUpController();
        c.card.flash.stall_operation(k.stalled, k.stall);
        if (k.upload) {
            EXPECT_EQ(upload_moh_file_to_flash(image.data(), 1), 0);
        } else {
            delete_moh_file_from_flash(1);
        }
        published = c.card.fpga.moh().end(6);
        moh_last_address_set();
        republished = c.card.fpga.moh().end(6);
    }, 120 * host::kSecond));
    EXPECT_EQ(published, 0x400000u);
    Bytes record = k.record;
    record.push_back(0xFF);  // the rest of the sector erased
    EXPECT_EQ(c.at(0xF6000, 4), record);
    if (k.record[0] == 0x40) {
        EXPECT_EQ(republished, 0x400000u);
    }
    EXPECT_EQ(c.console(), k.console);
    EXPECT_EQ(c.owner(), 1);
}

const char *const kGaveUp = "SF Wip Error\nSF Status Busy!\n";

INSTANTIATE_TEST_SUITE_P(
    Steps, MohRecordFault,
    testing::Values(
        // Record erase and program, 512 data erases, 3 pages, record erase and program.
        RecordFault{"FirstRecordErase", true, 0, 12 * host::kSecond, {0x40, 0x00, 0x00}, kGaveUp},
        RecordFault{"LastRecordErase", true, 517, 12 * host::kSecond, {0x40, 0x00, 0x00}, kGaveUp},
        RecordFault{"LastRecordProgram", true, 518, 12 * host::kSecond, {0x40, 0x00, 0x00}, kGaveUp},
        RecordFault{"EmptyingsRecordErase", false, 0, 12 * host::kSecond, {0x40, 0x00, 0x00}, kGaveUp},
        // Still busy when the write-back waits: the record stays erased, the FPGA has the start.
        RecordFault{"WriteBackFailsToo", true, 0, 30 * host::kSecond, {0xFF, 0xFF, 0xFF},
                    "SF Wip Error\nSF Status Busy!\nSF Wip Error\n"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace

namespace {

TEST(MohFileUpload, WithoutRoomForTheFileNothingIsReadOrStored)
{
    SfCard c(SfCard::SdCard);
    int result = -2;
    std::string output;
    ASSERT_TRUE(c.run([&] {
        setUpController();
        writeFile("C:\\MOH.WAV", wave(sound(0x10000, 10)));
        // Take the heap down to less than the file.
        NU_MEMORY_POOL *pool = host::cached_pool();
        // Ever smaller blocks are taken until each size fails, so that not even 1024 bytes can be
        // had at the end. NU_NO_SUSPEND makes a failed request return, which ends the loop; the
        // blocks are not given back.
        for (UNSIGNED block : {1u << 20, 1u << 14, 1u << 10}) {
            VOID *p = nullptr;
            while (NU_Allocate_Memory(pool, &p, block, NU_NO_SUSPEND) == NU_SUCCESS) {
            }
        }
        size_t before = c.console().size();
        result = upload_moh_file_to_flash_from_file(1, const_cast<char *>("C:\\MOH.WAV"));
        output = c.console().substr(before);
    }));
    EXPECT_EQ(result, 0);
    // 44 header bytes and 65536 of music make the 65580.
    EXPECT_NE(output.find("*** no memory for the file (65580 bytes) ***\n"), std::string::npos) << output;
    EXPECT_EQ(c.card.flash.operations(), 0u);
    EXPECT_EQ(c.owner(), 1);
}

}  // namespace
