// The DSP channel and host port models' rules: a driver that breaks one is caught, and a
// DSP takes, rejects and loses its program as the tests and tarnsim expect.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dsp_channel.h"
#include "fake_env.h"
#include "host_port.h"

using sim::DspChannel;
using sim::HostPort;

namespace {

// A channel on a fake clock with a count of its interrupts. Members are built in the order
// written, so env must stand before the channel that uses it. The callback holds this, so a
// Channel must not be copied or moved.
struct Channel {
    sim::testing::FakeEnv env;
    int interrupts = 0;
    DspChannel channel{env, [this] { interrupts++; }};

    // A block as the driver sends it, by default to the main DSP.
    void block(uint8_t command, const std::vector<uint8_t> &bytes, std::size_t length, uint8_t select = 1) {
        // Both clears come before each block; leaving them out is a breach of its own, as the
        // first case below shows.
        channel.write(DspChannel::kClearA, 0);
        channel.write(DspChannel::kClearB, 0);
        channel.write(DspChannel::kSelect, select);
        // The registers take the length less one: 2048 goes out as 0x07 and 0xFF. The length is
        // passed apart from the bytes so that a test can make the two disagree.
        channel.write(DspChannel::kLengthHigh, static_cast<uint8_t>((length - 1) >> 8));
        channel.write(DspChannel::kLengthLow, static_cast<uint8_t>(length - 1));
        for (uint8_t b : bytes) channel.write(DspChannel::kFifo, b);
        // The command comes last because it opens the transfer; from then until end() the FIFO
        // must not be written.
        channel.write(DspChannel::kCommand, command);
    }
    void end() {
        channel.write(DspChannel::kCommand, DspChannel::kEnd);
        env.advance(host::kMicrosecond);
    }
};

TEST(DspChannelModel, BreachesOfTheChannelsRulesAreRecorded)
{
    struct Case {
        const char *what;
        std::function<void(Channel &)> act;
    };
    std::vector<Case> cases = {
        {"clear registers not written",
         [](Channel &c) {
             c.channel.write(DspChannel::kSelect, 1);
             // 0 stands for a length of one byte, which matches the single FIFO write below, so
             // the missing clears are the only breach.
             c.channel.write(DspChannel::kLengthLow, 0);
             c.channel.write(DspChannel::kFifo, 1);
             c.channel.write(DspChannel::kCommand, DspChannel::kDownload);
         }},
        {"FIFO overflow", [](Channel &c) { c.block(DspChannel::kDownload, std::vector<uint8_t>(2049, 1), 2048); }},
        {"length not the FIFO's", [](Channel &c) { c.block(DspChannel::kWrite, {1, 2, 3}, 4); }},
        {"command while open",
         [](Channel &c) {
             // end() is not called, so the transfer is still open when the second command arrives.
             c.block(DspChannel::kDownload, {1}, 1);
             c.channel.write(DspChannel::kCommand, DspChannel::kDownload);
         }},
        {"FIFO written while open",
         [](Channel &c) {
             c.block(DspChannel::kDownload, {1}, 1);
             c.channel.write(DspChannel::kFifo, 2);
         }},
        {"FIFO read empty", [](Channel &c) { c.channel.read(DspChannel::kFifo); }},
        {"request read before it settled",
         [](Channel &c) {
             // After this write the request lines need time to settle, and the 1 ms that follows
             // is still too short.
             c.channel.write(DspChannel::kRequest, 0x04);
             c.env.advance(host::kMillisecond);
             c.channel.read(DspChannel::kRequest);
         }},
        {"no DSP selected", [](Channel &c) { c.block(DspChannel::kRead, {}, 1, 3); }},
        {"reset line value", [](Channel &c) { c.channel.reset_line(DspChannel::kDspReset, 0xFF); }},
    };
    for (const Case &c : cases) {
        Channel ch;
        c.act(ch);
        // Exactly one: the breach must be noticed and must not set off further errors. Each case
        // has a new channel, so nothing carries over.
        EXPECT_EQ(ch.channel.errors().size(), 1u) << c.what;
    }
}

TEST(DspChannelModel, ProgramTakenAfterTheLastBlockRejectedOrLostInReset)
{
    Channel c;
    sim::Dsp &main = c.channel.dsp(DspChannel::kMain);
    main.faults.reject_programs = 1;
    auto send = [&c](const std::vector<uint8_t> &bytes) {
        c.block(DspChannel::kDownload, bytes, bytes.size());
        // A tenth of a millisecond is enough for the block to complete, yet short enough that the
        // DSP still takes the next block as part of the same program.
        c.env.advance(host::kMillisecond / 10);
        EXPECT_TRUE(c.channel.read(DspChannel::kStatus) & DspChannel::kComplete);
        c.end();
    };
    send({1, 2});
    send({3});
    // The DSP judges a program once blocks have stopped coming. The two blocks sent so far make
    // one program, hence one refusal and not two, and the DSP goes on waiting.
    c.env.advance(2 * host::kMillisecond);
    EXPECT_EQ(main.programs_rejected(), 1u);
    EXPECT_TRUE(main.waiting());
    send({4, 5});
    c.channel.reset_line(DspChannel::kDspReset, 0xFC);  // before the DSP took it
    c.channel.reset_line(DspChannel::kDspReset, 0x03);
    c.env.advance(2 * host::kMillisecond);
    // The reset drops the bytes 4 and 5 received so far, so they are neither counted as a program
    // nor put in front of the next one.
    EXPECT_TRUE(main.receiving().empty());
    EXPECT_EQ(main.programs_taken(), 0u);
    send({6, 7, 8});
    c.env.advance(2 * host::kMillisecond);
    EXPECT_EQ(main.program(), (std::vector<uint8_t>{6, 7, 8}));
    EXPECT_FALSE(main.waiting());
    // One interrupt for each of the four blocks sent; the resets and the refusal add none.
    EXPECT_EQ(c.interrupts, 4);
    EXPECT_EQ(c.channel.errors(), std::vector<std::string>{});
}

TEST(HostPortModel, BreachesOfTheProtocolAreRecorded)
{
    struct Case {
        const char *what;
        std::vector<std::pair<uint32_t, uint16_t>> writes;
    };
    // A set-up is 2, address low, address high, count, 2, 0, 0. The middle two cases ask for four
    // words and write one, so three are still due when the next command or closing word comes; the
    // last has 3 where the fifth word must be 2.
    std::vector<Case> cases = {
        {"data without a set-up", {{HostPort::kData, 1}}},
        {"command while data is due", {{2, 2}, {2, 0}, {2, 0}, {2, 4}, {2, 2}, {2, 0}, {2, 0}, {0, 1}, {2, 2}}},
        {"closing word after data", {{2, 2}, {2, 0}, {2, 0}, {2, 4}, {2, 2}, {2, 0}, {2, 0}, {0, 1}, {2, 0x1C}}},
        {"set-up words 5-7", {{2, 2}, {2, 0}, {2, 0}, {2, 0}, {2, 3}, {2, 0}, {2, 0}}},
    };
    for (const Case &c : cases) {
        sim::testing::FakeEnv env;
        HostPort port(env);
        for (auto [offset, value] : c.writes) port.write(offset, value);
        EXPECT_EQ(port.errors().size(), 1u) << c.what;
    }
}

}  // namespace
