// The host-port DMA download against the simulated card's host port: the set-up words, the
// records landing at their DSP addresses, broken and truncated images, a port that never
// answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/tarn.h"
#include "dsp_card.h"

using sim::HostPort;

namespace {

struct Record {
    uint32_t flags;  // the whole first word, tag included
    uint32_t address;
    std::vector<uint8_t> payload;
    // Kept apart from the payload's real size, so that a test can write a header that does not
    // tell the truth.
    uint32_t length;  // the header's payload length
};

Record record(uint32_t flags, uint32_t address, std::vector<uint8_t> payload)
{
    // The size is taken before the payload is moved into the result; read afterwards, it would be
    // that of a moved-from vector.
    uint32_t n = static_cast<uint32_t>(payload.size());
    // The tag 0xAD goes into the top byte: flags of 0x8000 give a first word of 0xAD008000.
    return {0xAD000000u | flags, address, std::move(payload), n};
}

void put32(std::vector<uint8_t> &out, uint32_t v)
{
    // Highest byte first, so 0x20010 becomes 00 02 00 10.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// Lays the records end to end, each as a header of four 32-bit words, 16 bytes with the last word
// zero, followed by its payload. The header's length is written as given, even when it does not
// match the payload.
std::vector<uint8_t> image(const std::vector<Record> &records)
{
    std::vector<uint8_t> out;
    for (const Record &r : records) {
        put32(out, r.flags);
        put32(out, r.address);
        put32(out, r.length);
        put32(out, 0);
        out.insert(out.end(), r.payload.begin(), r.payload.end());
    }
    return out;
}

std::vector<uint16_t> words(const std::vector<uint8_t> &bytes)
{
    std::vector<uint16_t> out;
    // The first byte of a pair is the high half: 12 34 gives 0x1234. Testing i + 1 drops an odd
    // last byte and also holds for an empty vector, where size() - 1 would wrap round.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) out.push_back(static_cast<uint16_t>(bytes[i] << 8 | bytes[i + 1]));
    return out;
}

// The console's Shift-JIS texts.
const std::string kBroken = "DSP File \x82\xAA\x89\xF3\x82\xEA\x82\xC4\x82\xA2\x82\xDC\x82\xB7\r\n";
// Left without a line end because the loader adds a letter that tells which wait failed: "s" when
// the port is not ready for a set-up, "e" when the set-up is not done.
const std::string kNoAnswer = "HostDMA\x82\xA9\x82\xE7\x89\x9E\x93\x9A\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1\x81\x42";
const std::string kSkipped = "\x82\xB1\x82\xF1\x82\xC8\x82\xB1\x82\xC6\x82\xA0\x82\xE9\x82\xCC?";

TEST(HostPortDownload, OneLastRecordWithItsSetUpAndWords)
{
    dsp_test::DspCard card;
    std::vector<uint8_t> payload = dsp_test::pattern(64);
    std::vector<uint8_t> bytes = image({record(0x8000, 0x20010, payload)});
    int result = 1;
    card.run([&] { result = tarn::HostDMAdownload(bytes.data(), static_cast<unsigned int>(bytes.size())); });
    ASSERT_TRUE(card.finished());
    EXPECT_EQ(result, 0);
    const HostPort &port = card.card.host_port;
    ASSERT_EQ(port.transfers().size(), 1u);
    // Address 0x20010 is split into 0x10 and 0x2, and 64 bytes are 32 words. The flag 0x8000 marks
    // the last record, whose set-up ends with the closing word 0x1C.
    EXPECT_EQ(port.transfers()[0].setup, (std::vector<uint16_t>{2, 0x10, 0x2, 32, 2, 0, 0, 0x1C}));
    EXPECT_EQ(port.transfers()[0].words, words(payload));
    EXPECT_NE(card.console().find("DSP Download End! \r\n"), std::string::npos);
    EXPECT_EQ(port.errors(), std::vector<std::string>{});
}

TEST(HostPortDownload, EachRecordLandsAtItsAddress)
{
    dsp_test::DspCard card;
    std::vector<Record> records = {record(0, 0x1000, dsp_test::pattern(96, 1)),
                                   record(0x0800, 0x12340000, dsp_test::pattern(32, 2)),
                                   record(0x8000, 0x30000, dsp_test::pattern(160, 3))};
    std::vector<uint8_t> bytes = image(records);
    // Bytes after the last record are not looked at.
    bytes.insert(bytes.end(), {0xFF, 0xFF, 0xFF});
    int result = 1;
    card.run([&] { result = tarn::HostDMAdownload(bytes.data(), static_cast<unsigned int>(bytes.size())); });
    ASSERT_TRUE(card.finished());
    EXPECT_EQ(result, 0);
    const HostPort &port = card.card.host_port;
    ASSERT_EQ(port.transfers().size(), 3u);
    EXPECT_EQ(port.transfers()[0].setup, (std::vector<uint16_t>{2, 0x1000, 0, 48, 2, 0, 0}));
    // The flag 0x0800 also brings the closing word, though more records follow; the first record
    // has no flag and its set-up stops after seven words.
    EXPECT_EQ(port.transfers()[1].setup, (std::vector<uint16_t>{2, 0, 0x1234, 16, 2, 0, 0, 0x1C}));
    EXPECT_TRUE(port.transfers()[2].closing);
    for (const Record &r : records) {
        std::vector<uint16_t> expected = words(r.payload), landed;
        // DSP addresses count 16-bit words, not bytes, so a payload of 96 bytes fills 48
        // addresses.
        for (uint32_t i = 0; i < expected.size(); i++) landed.push_back(port.memory().at(r.address + i));
        EXPECT_EQ(landed, expected) << std::hex << r.address;
    }
    // The three payloads do not overlap, so 144 words in all means that nothing was written
    // anywhere else.
    EXPECT_EQ(port.memory().size(), (96u + 32 + 160) / 2);
    EXPECT_EQ(port.errors(), std::vector<std::string>{});
}

TEST(HostPortDownload, BrokenImagesEndWithTheirLine)
{
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        std::string line;
        size_t transfers;
    };
    Record wrongTag = record(0x8000, 0x100, dsp_test::pattern(32));
    wrongTag.flags = 0xAC008000;
    // The lengths that these tests load, 32, 64, 96 and 160, are multiples of 32; 40 is not and is
    // refused before any transfer.
    Record forty = record(0x8000, 0x100, dsp_test::pattern(40));
    Record tooLong = record(0x8000, 0x100, dsp_test::pattern(64));
    tooLong.length = 96;  // the payload would reach past the image
    Record huge = record(0x8000, 0x100, {});
    // The image holds the header alone, yet the line expected is the size error: the length is
    // checked for its range before it is compared with what is left of the image.
    huge.length = 131072;  // 65,536 words: more than the count word holds
    std::vector<uint8_t> cutHeader = image({record(0, 0x100, dsp_test::pattern(32)), record(0x8000, 0x200, {})});
    // The first record takes 16 + 32 = 48 bytes, and 10 of the second header's 16 remain. The
    // first is therefore transferred before the cut is found.
    cutHeader.resize(32 + 16 + 10);
    std::vector<Case> cases = {
        {"tag 0xAC", image({wrongTag}), kBroken, 0},
        {"length 40", image({forty}), "DSP File size error\r\n", 0},
        {"length past the end", image({tooLong}), "DSP File is cut short\r\n", 0},
        {"header past the end", cutHeader, "DSP File is cut short\r\n", 1},
        {"more words than a count", image({huge}), "DSP File size error\r\n", 0},
        {"no last record", image({record(0, 0x100, dsp_test::pattern(32))}), "DSP File has no last record\r\n", 1},
        {"empty", {}, "DSP File has no last record\r\n", 0},
    };
    dsp_test::DspCard card;
    std::vector<int> results;
    std::vector<std::string> lines;
    std::vector<size_t> transfers;
    card.run([&] {
        for (Case &c : cases) {
            size_t before = card.console().size();
            // For the empty case the length is 0 and data() may be null, so the download has to
            // check the length before it reads a header.
            results.push_back(tarn::HostDMAdownload(c.bytes.data(), static_cast<unsigned int>(c.bytes.size())));
            lines.push_back(card.console().substr(before));
            transfers.push_back(card.card.host_port.transfers().size());
        }
    });
    ASSERT_TRUE(card.finished());
    size_t total = 0;
    for (size_t i = 0; i < cases.size(); i++) {
        // All cases share one card, whose list of transfers keeps growing, so each count is
        // compared with the running total.
        total += cases[i].transfers;
        EXPECT_EQ(results[i], -1) << cases[i].what;
        // The whole output is compared, so a failed image prints its own line and no line about
        // the end of the download.
        EXPECT_EQ(lines[i], cases[i].line) << cases[i].what;
        EXPECT_EQ(transfers[i], total) << cases[i].what;
    }
    EXPECT_EQ(card.card.host_port.errors(), std::vector<std::string>{});
}

TEST(HostPortDownload, PortNeverReadyFailsTheSetUpAfterItsReads)
{
    dsp_test::DspCard card;
    card.card.host_port.faults.never_ready = true;
    std::vector<uint8_t> bytes = image({record(0x8000, 0x100, dsp_test::pattern(32))});
    std::vector<int> results;
    unsigned long reads = 0;
    card.run([&] {
        results.push_back(tarn::HostConfig(2, 0x100, 16, 0));
        reads = card.card.host_port.status_reads();
        results.push_back(tarn::HostDMAdownload(bytes.data(), static_cast<unsigned int>(bytes.size())));
    }, 60 * host::kSecond);
    ASSERT_TRUE(card.finished());
    EXPECT_EQ(results, (std::vector<int>{-1, -1}));
    // 16777216 is 2 to the power 24, the number of status reads before a set-up gives up.
    EXPECT_EQ(reads, 16777216u);
    // Two failed set-ups account for all the accesses, so a port that is not ready gets neither a
    // command nor data.
    EXPECT_EQ(card.card.host_port.accesses(), 2 * 16777216u);  // no command word
    EXPECT_NE(card.console().find(kNoAnswer + "s\r\n" + kNoAnswer + "s\r\nDSP Download failer!\r\n"), std::string::npos);
}

TEST(HostPortDownload, SetUpNeverDoneSkipsThatRecordsPayload)
{
    dsp_test::DspCard card;
    card.card.host_port.faults.ignore_setups = 1;
    std::vector<uint8_t> last = dsp_test::pattern(64, 9);
    // The loader must still step over the first record's 32 bytes of payload, or it would look for
    // the second header in the wrong place and fail on its tag.
    std::vector<uint8_t> bytes = image({record(0, 0x100, dsp_test::pattern(32, 8)), record(0x8000, 0x200, last)});
    int result = 1;
    card.run([&] { result = tarn::HostDMAdownload(bytes.data(), static_cast<unsigned int>(bytes.size())); }, 60 * host::kSecond);
    ASSERT_TRUE(card.finished());
    // A record skipped in this way does not fail the download: the result is 0 and only the
    // console tells of it.
    EXPECT_EQ(result, 0);
    const HostPort &port = card.card.host_port;
    ASSERT_EQ(port.transfers().size(), 1u);
    EXPECT_EQ(port.transfers()[0].address, 0x200u);
    EXPECT_EQ(port.transfers()[0].words, words(last));
    EXPECT_NE(card.console().find(kNoAnswer + "e\r\n" + kSkipped + "DSP Download End! \r\n"), std::string::npos);
    EXPECT_EQ(port.errors(), std::vector<std::string>{});
}

}  // namespace
