/*
 * Feeds raw MIDI messages to the SysEx engine and checks its replies, its stored patches, multis,
 * parameters and templates, and its counts of answered, taken and ignored messages. Host traffic
 * goes in through Receive, which returns the replies, while WithMemory and WithFlash let a test
 * plant data beforehand or inspect it afterwards. One fixture pairs the engine with a bare
 * protocol device. The other installs both on a synthesizer and reads what the engine queues on
 * the sound engine's MIDI interface, and it loads a set of parameter definitions before any panel
 * edit.
 */
#include "sim/talvo/SysExEngine.h"

#include "platform/system/Log.h"
#include "sim/talvo/SysExFormat.h"
#include "sim/tests/HostSysEx.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>

using namespace sim;

namespace {

using test::Bytes;
using test::HostMessage;

// A patch whose bytes tell where it came from.
PatchRecord Patch(uint8_t seed, const char* name)
{
    PatchRecord r;
    // The mask keeps each byte within seven bits, so a dump can carry it unchanged. The seed
    // shifts the whole pattern: with seed 3, byte 20 is (140 + 3) & 0x7F = 15.
    for (size_t i = 0; i < r.size(); ++i)
        r[i] = uint8_t((i * 7 + seed) & 0x7F);
    // Set after the fill because the name overwrites part of the pattern. The tests look for it at
    // dump bytes 249 to 258, which are record bytes 240 to 249, padded with blanks to ten
    // characters.
    SetPatchName(r, name);
    return r;
}

uint8_t SevenBitSum(const Bytes& m, size_t from, size_t to)
{
    // Both from and to are included, hence the + 1 on the end iterator. Only the low seven bits
    // remain, so 0x7F + 0x02 = 129 gives 1.
    return uint8_t(std::accumulate(m.begin() + long(from), m.begin() + long(to) + 1, 0u) & 0x7F);
}

// The host's check of a stored 524-byte dump against a reported CRC.
uint16_t HostCrc(const Bytes& dump)
{
    // Starts at dump byte 13, which is record byte 4, so the first four record bytes stay out of
    // the sum. The end iterator 522 leaves out the second checksum. The first one, at 265, lies
    // between the two halves of the record and has to be subtracted.
    uint32_t sum = std::accumulate(dump.begin() + 13, dump.begin() + 522, 0u) - dump[265];
    // Modulo 16384 leaves 14 bits, which is what two seven-bit data bytes can carry.
    return uint16_t(sum % 16384);
}

// GoogleTest builds a new fixture for each test, so memory and counters start afresh and a test
// can compare the counters with exact numbers.
class SysExEngineTest : public ::testing::Test {
protected:
    std::shared_ptr<VendorProtocol> device = std::make_shared<VendorProtocol>();
    std::shared_ptr<SysExEngine> engine = std::make_shared<SysExEngine>(device);

    void Load(int bank, int program, const PatchRecord& r)
    {
        // A failed ASSERT leaves only this helper, not the test that called it, and it needs a
        // function that returns void.
        ASSERT_TRUE(engine->WithMemory([&](PatchMemory& m) { return m.Load(bank, program, r); }));
    }
    std::optional<PatchRecord> Read(int bank, int program)
    {
        return engine->WithMemory([&](PatchMemory& m) { return m.Read(bank, program); });
    }
    // The one answer to a message (fails the test on any other count).
    Bytes Ask(const Bytes& m)
    {
        auto answers = engine->Receive(m);
        EXPECT_EQ(answers.size(), 1u);
        // Without an answer the test is marked failed but carries on with an empty vector. With
        // several answers the first is returned.
        return answers.empty() ? Bytes{} : answers[0];
    }
};

TEST_F(SysExEngineTest, PatchRequestsAnswerWithSingleDumps)
{
    struct Case {
        uint8_t bank, program;
        const char* name;
    };
    const Case cases[] = {
        {0, 3, "part 3"},   {0, 15, "part 15"},  {1, 0, "RAM A 0"},  {4, 127, "RAM D 127"},
        {5, 64, "ROM A 64"}, {30, 1, "ROM Z 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PatchRecord r = Patch(c.bank + c.program, c.name);
        r[300] = 0xFF; // erased flash: sent with the top bit cleared
        Load(c.bank, c.program, r);
        Bytes d = Ask(HostMessage(0x30, {c.bank, c.program}));
        ASSERT_EQ(d.size(), 524u);
        EXPECT_EQ(Bytes(d.begin(), d.begin() + 9),
                  Bytes({0xF0, 0x00, 0x21, 0x5A, 0x01, 0x10, 0x10, c.bank, c.program}));
        EXPECT_EQ(std::string(d.begin() + 249, d.begin() + 259), PatchName(r));
        EXPECT_TRUE(std::equal(r.begin(), r.begin() + 256, d.begin() + 9));
        // The second half of the record starts at dump byte 266, so record byte 300 = 256 + 44 is
        // found here, and 0xFF arrives as 0x7F.
        EXPECT_EQ(d[266 + 44], 0x7F);
        EXPECT_EQ(d[265], SevenBitSum(d, 5, 264));
        // Both checksums start at byte 5, and this one runs on across the first half, so it
        // includes the first checksum at byte 265. The order matters when building a dump: byte
        // 265 has to be final before this sum is taken.
        EXPECT_EQ(d[522], SevenBitSum(d, 5, 521));
        EXPECT_EQ(d[523], 0xF7);
    }
    EXPECT_EQ(engine->Counters().answered, std::size(cases));
}

TEST_F(SysExEngineTest, ArbitraryBytesBehindItsHeaderNeverHurtIt)
{
    // A fixed seed gives the same 3000 messages on each run, so a failure can be repeated.
    std::mt19937 random(7);
    platform::log::Capture quiet;
    for (int i = 0; i < 3000; ++i) {
        // Mostly the lengths and types it knows, with any bytes in them.
        static const size_t kLengths[] = {9, 10, 11, 267, 524};
        static const uint8_t kTypes[] = {0x10, 0x11, 0x30, 0x39, 0x3A, 0x3B, 0x6E, 0x72, 0x74};
        // Three draws in four take a length from the table; the others fall between 8 and 607.
        // Eight is the least that holds the six header bytes, a type and the end byte, so m[6]
        // exists below in every round.
        const size_t length = random() % 4 ? kLengths[random() % 5] : 8 + random() % 600;
        // Used only for its first six bytes. The resize cuts off or moves past the end byte, the
        // loop overwrites everything from the type byte on, and a new F7 is appended last.
        Bytes m = HostMessage(0, {});
        m.resize(length - 1);
        for (size_t k = 6; k < m.size(); ++k)
            m[k] = uint8_t(random() % 0x80);
        if (random() % 4)
            m[6] = kTypes[random() % std::size(kTypes)];
        m.push_back(0xF7);
        for (const Bytes& a : engine->Receive(m))
            EXPECT_TRUE(sysex::IsOwn(a));
    }
    const SysExCounters n = engine->Counters();
    // Each message has to land in exactly one of the three counters, so their sum equals the
    // number of rounds. The two checks after it make sure that the random messages reached the
    // serving paths and were not all ignored.
    EXPECT_EQ(n.answered + n.taken + n.ignored, 3000u);
    EXPECT_GT(n.answered, 0u);
    EXPECT_GT(n.taken, 0u);
}

TEST_F(SysExEngineTest, RomBanksAreTheFlashBanksOfTheFirmwareImage)
{
    // ROM bank B (6), program 70: flash bank 195, patch 6 of that half, as a
    // firmware package's product image puts it there.
    const PatchRecord r = Patch(3, "ROM B 70");
    // A half holds 64 patches of 512 bytes, so program 70 = 64 + 6 lies 6 * 512 = 3072 bytes into
    // the flash bank of the upper half.
    device->WithFlash([&](FlashMemory& f) { ASSERT_TRUE(f.Load(195, 6 * 512, r)); });
    Bytes d = Ask(HostMessage(0x30, {6, 70}));
    ASSERT_EQ(d.size(), 524u);
    EXPECT_TRUE(std::equal(r.begin(), r.begin() + 256, d.begin() + 9));
    // The second half is compared from dump byte 266, not 265, because the first checksum sits
    // between the halves.
    EXPECT_TRUE(std::equal(r.begin() + 256, r.end(), d.begin() + 266));
}

TEST_F(SysExEngineTest, MessagesItCannotServeGoUnansweredWithoutHarm)
{
    Bytes foreign = HostMessage(0x30, {1, 0});
    // Each of these three messages differs from a valid request in a single byte: the maker's
    // number, the end byte, or a data byte above 0x7F. That one byte is then the only possible
    // reason for the refusal.
    foreign[2] = 0x22;
    Bytes unterminated = HostMessage(0x30, {1, 0});
    unterminated.back() = 0x00;
    Bytes highByte = HostMessage(0x39, {1});
    highByte[7] = 0x81;
    struct Case {
        const char* name;
        Bytes message;
    };
    const std::vector<Case> cases = {
        {"edit buffer of part 16", HostMessage(0x30, {0, 16})},
        {"ROM bank past the last", HostMessage(0x30, {31, 0})},
        {"bank 127", HostMessage(0x30, {127, 0})},
        {"patch request cut short", HostMessage(0x30, {1})},
        {"CRCs of the edit buffers", HostMessage(0x39, {0})},
        {"CRCs of a bank that does not exist", HostMessage(0x39, {40})},
        {"CRC request with a program byte", HostMessage(0x39, {1, 0})},
        {"another maker's request", foreign},
        {"no end byte", unterminated},
        {"data byte with the top bit", highByte},
        {"unknown type", HostMessage(0x55, {0, 0})},
        {"parameter of part 16", HostMessage(0x6E, {16, 1, 2})},
        {"dump for a ROM bank", sysex::SingleDump(Patch(1, "rom"), 5, 0)},
        {"dump of another length", Bytes(300, 0x00)},
        {"a lone F0", {0xF0}},
        {"nothing", {}},
        {"note on", {0x90, 60, 100}},
        {"active sensing", {0xFE}},
    };
    platform::log::Capture log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(engine->Receive(c.message).empty());
    }
    const SysExCounters n = engine->Counters();
    // Even the empty message and the plain note on count as ignored, so the counter matches the
    // table entry for entry.
    EXPECT_EQ(n.ignored, cases.size());
    EXPECT_EQ(n.answered + n.taken, 0u);
    EXPECT_TRUE(log.Contains("SysEx engine: ignored message type 30"));
    // The ROM bank kept what it had.
    EXPECT_NE(PatchName(*Read(5, 0)), "rom       ");
}

TEST_F(SysExEngineTest, TheMirelHasFourPartsAndFourRomBanks)
{
    // Runs on the same device as the fixture's engine; only the options differ. The checks sit on
    // both sides of each limit: part 3 answers and part 4 does not, bank 8 answers and bank 9 does
    // not.
    auto mirel = std::make_shared<SysExEngine>(device, SysExOptions::ForModel(kTalvoModelIdentities[1]));
    EXPECT_EQ(mirel->Receive(HostMessage(0x30, {0, 3})).size(), 1u);
    EXPECT_EQ(mirel->Receive(HostMessage(0x30, {8, 0})).size(), 1u);
    EXPECT_TRUE(mirel->Receive(HostMessage(0x30, {0, 4})).empty());
    EXPECT_TRUE(mirel->Receive(HostMessage(0x30, {9, 0})).empty());
}

TEST_F(SysExEngineTest, BankCrcsMatchTheHostsCheckOfTheDumpsItSends)
{
    for (int p = 0; p < kPrograms; ++p) {
        PatchRecord r = Patch(uint8_t(p), "crc");
        // Program 7 exercises the wrap: 508 counted bytes of 127 add up to 64516, and 64516 %
        // 16384 = 15364. The reply has to carry that as low byte 4 and high byte 120, since 120 *
        // 128 + 4 = 15364.
        if (p == 7)
            r.fill(0x7F); // a sum past 16383
        r[1] = uint8_t(p);  // display bytes do not count
        Load(2, p, r);
    }
    Bytes reply = Ask(HostMessage(0x39, {2}));
    // Nine leading bytes, two for each of the 128 programs, one more byte at 265 and the end byte
    // make 267.
    ASSERT_EQ(reply.size(), 267u);
    EXPECT_EQ(reply[6], 0x14);
    EXPECT_EQ(reply[7], 2);
    EXPECT_EQ(reply[266], 0xF7);
    for (uint8_t p = 0; p < kPrograms; ++p) {
        SCOPED_TRACE(int(p));
        // The low seven bits come first: program p has them at 9 + 2p and the high seven at 10 +
        // 2p.
        const uint16_t reported = uint16_t(reply[10 + 2 * p] * 128 + reply[9 + 2 * p]);
        EXPECT_EQ(reported, HostCrc(Ask(HostMessage(0x30, {2, p}))));
    }
}

TEST_F(SysExEngineTest, DumpsFromTheHostAreStored)
{
    const PatchRecord before = Patch(90, "before");
    // These two places are the targets of the short dumps below. A short dump carries only the
    // first 256 record bytes, so the old second half has to survive there, and it needs known
    // content to be compared with.
    Load(1, 2, before);
    Load(0, 6, before);
    struct Case {
        const char* name;
        uint8_t bank, program;
        size_t length;
    };
    const Case cases[] = {
        {"edit buffer", 0, 5, 524},
        {"RAM bank", 3, 100, 524},
        {"earlier form into a RAM bank", 1, 2, 267},
        {"earlier form into an edit buffer", 0, 6, 267},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PatchRecord sent = Patch(c.program, c.name);
        Bytes dump = sysex::SingleDump(sent, c.bank, c.program);
        if (c.length == 267) {
            // Keeps the header, the first half and its checksum, bytes 0 to 265, and leaves room
            // for the end byte at 266.
            dump.resize(267);
            dump[266] = 0xF7;
        }
        dump[265] = 0; // the host's templates may leave checksums out
        EXPECT_TRUE(engine->Receive(dump).empty());
        auto stored = Read(c.bank, c.program);
        ASSERT_TRUE(stored);
        EXPECT_TRUE(std::equal(sent.begin(), sent.begin() + 256, stored->begin()));
        const PatchRecord& secondHalf = c.length == 267 ? before : sent;
        EXPECT_TRUE(std::equal(secondHalf.begin() + 256, secondHalf.end(), stored->begin() + 256));
    }
    EXPECT_EQ(engine->Counters().taken, std::size(cases));

    // RAM bank C (3), program 100: static RAM bank 7, patch 36 of that half,
    // where a backup over the vendor protocol finds it.
    const PatchRecord expected = Patch(100, "RAM bank");
    device->WithFlash([&](FlashMemory& f) {
        PatchRecord raw;
        // Program 100 = 64 + 36 lies in the upper half of its bank, which gives the offset 36 *
        // 512 = 18432.
        ASSERT_TRUE(f.Read(7, 36 * 512, raw));
        EXPECT_EQ(raw, expected);
    });
}

TEST_F(SysExEngineTest, MultiDumpFillsTheMultiEditBuffer)
{
    Bytes multi(267, 0x40);
    const Bytes head = {0xF0, 0x00, 0x21, 0x5A, 0x01, 0x10, 0x11, 0x00, 0x00, 0x02};
    std::copy(head.begin(), head.end(), multi.begin());
    // Bytes 5 to 264 have the seven-bit sum 0x63, not 0x26. The comparison below expects the
    // message back byte for byte, so the engine must keep this byte as it came, along with the
    // header and the end byte.
    multi[265] = 0x26;
    multi[266] = 0xF7;
    EXPECT_TRUE(engine->Receive(multi).empty());
    EXPECT_EQ(engine->WithMemory([](PatchMemory& m) { return m.MultiEditBuffer(); }), multi);

    Bytes toBank = multi;
    toBank[7] = 1;
    // Makes this message differ in its content too, so that the comparison would notice if it had
    // replaced the buffer.
    toBank[20] = 0x11;
    EXPECT_TRUE(engine->Receive(toBank).empty());
    EXPECT_EQ(engine->WithMemory([](PatchMemory& m) { return m.MultiEditBuffer(); }), multi);
    EXPECT_EQ(engine->Counters().ignored, 1u);
}

TEST_F(SysExEngineTest, ParameterChangesLandInTheTableAndRoutedEditBufferBytes)
{
    // Ties parameter 5 of page 0 to record byte 17. Without this route the change below would
    // reach only the parameter table and not the edit buffer.
    ASSERT_TRUE(engine->WithMemory([](PatchMemory& m) { return m.RouteParameter(0, 5, 17); }));
    struct Case {
        const char* name;
        Bytes message;
        int page, part, number, value;
    };
    // The SysEx data bytes are part, number and value. The two page 2 cases name the same part and
    // number, so the controller has to replace the 10 left by the case before it with 64.
    const Case cases[] = {
        {"page 0", HostMessage(0x6E, {2, 5, 99}), 0, 2, 5, 99},
        {"page 4", HostMessage(0x72, {15, 127, 1}), 4, 15, 127, 1},
        {"latency of part 1", HostMessage(0x6F, {1, 0x7F, 0x20}), 1, 1, 0x7F, 0x20},
        {"page 2 as SysEx", HostMessage(0x70, {3, 74, 10}), 2, 3, 74, 10},
        {"page 2 as a controller", {0xB3, 74, 64}, 2, 3, 74, 64},
        {"page 3 as poly pressure", {0xA1, 16, 32}, 3, 1, 16, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(engine->Receive(c.message).empty());
        EXPECT_EQ(engine->WithMemory([&](PatchMemory& m) { return m.Parameter(c.page, c.part, c.number); }),
                  c.value);
    }
    // The routed parameter changed part 2's edit buffer, and its dump.
    Bytes d = Ask(HostMessage(0x30, {0, 2}));
    // Record byte 17 is dump byte 9 + 17 = 26. The checksum after it must cover the new value.
    EXPECT_EQ(d[9 + 17], 99);
    EXPECT_EQ(d[265], SevenBitSum(d, 5, 264));
}

TEST_F(SysExEngineTest, BankSelectAndProgramChangeLoadAPatchIntoThePart)
{
    Load(3, 7, Patch(1, "C 7"));
    Load(1, 9, Patch(2, "A 9"));
    // As the repository sends a device-bank patch to part 2: bank select
    // MSB 0, LSB = bank number - 1, program.
    for (const Bytes& m : {Bytes{0xB2, 0x00, 0x00}, Bytes{0xB2, 0x20, 0x02}, Bytes{0xC2, 0x07}})
        EXPECT_TRUE(engine->Receive(m).empty());
    // The controllers and the program change were on channel 2, so the patch is expected in the
    // edit buffer of part 2. LSB 2 selected bank 3, where "C 7" was loaded.
    Bytes d = Ask(HostMessage(0x30, {0, 2}));
    EXPECT_EQ(d[7], 0);
    EXPECT_EQ(d[8], 2);
    EXPECT_EQ(std::string(d.begin() + 249, d.begin() + 259), "C 7       ");

    // Without a bank select a part takes from bank 1; a missing bank changes
    // nothing.
    EXPECT_TRUE(engine->Receive(Bytes{0xC4, 0x09}).empty());
    EXPECT_EQ(PatchName(*Read(0, 4)), "A 9       ");
    // LSB 0x50 = 80 asks for bank 81, which does not exist. The program change after it must leave
    // part 4 with the patch it had.
    engine->Receive(Bytes{0xB4, 0x20, 0x50});
    engine->Receive(Bytes{0xC4, 0x01});
    EXPECT_EQ(PatchName(*Read(0, 4)), "A 9       ");
}

TEST_F(SysExEngineTest, MemoryBlocksCarryTheFirmwareVersion)
{
    // The host asks address 32, then 64, and reads the version at 14 to 34.
    Bytes first = Ask(HostMessage(0x3A, {0x00, 0x01}));
    // The two data bytes give the address in units of 4096 and 32, so {0, 1} is 32 and {0, 2} is
    // 64. The blocks adjoin, and the loop below can join them into one text.
    Bytes second = Ask(HostMessage(0x3B, {0x00, 0x02}));
    std::string block;
    for (const Bytes* reply : {&first, &second}) {
        // Nine leading bytes, 32 memory bytes sent as two nibbles each, a checksum and the end
        // byte make 75. The low nibble comes first: 0x12 travels as 02 01.
        ASSERT_EQ(reply->size(), 75u);
        EXPECT_EQ((*reply)[73], SevenBitSum(*reply, 5, 72));
        EXPECT_EQ((*reply)[74], 0xF7);
        EXPECT_EQ((*reply)[7] * 128 + (*reply)[8] * 32, reply == &first ? 32 : 64);
        for (int i = 0; i < 32; ++i)
            block += char((*reply)[10 + 2 * i] << 4 | (*reply)[9 + 2 * i]);
    }
    EXPECT_EQ(first[6], 0x15);
    EXPECT_EQ(second[6], 0x17);
    // The joined text is 64 bytes long. Going through c_str() ends the comparison at the first
    // zero byte after the version.
    EXPECT_EQ(std::string(block.c_str() + 14), "ZNOS 1.0.5");

    // Any block of the static RAM: address 5 x 32768 + 64 is sent as
    // (address >> 12, (address >> 5) & 0x7F).
    const uint8_t raw[32] = {0xFF, 0x12, 0x80, 0x00, 0x7F};
    // 5 * 32768 + 64 = 163904. Shifted right by 12 that is 40, and shifted by 5 it is 5122, whose
    // low seven bits are 2. The bytes 0xFF and 0x80 show that nibbles keep the top bit, which a
    // patch dump clears.
    engine->WithMemory([&](PatchMemory& m) { return m.LoadRam(5 * 32768 + 64, raw); });
    Bytes reply = Ask(HostMessage(0x3A, {40, 2}));
    EXPECT_EQ(reply[7], 40);
    EXPECT_EQ(reply[8], 2);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(reply[10 + 2 * i] << 4 | reply[9 + 2 * i], raw[i]) << i;
}

TEST_F(SysExEngineTest, PreludesAreTakenSilently)
{
    EXPECT_TRUE(engine->Receive(HostMessage(0x74, {0x01, 0x7E, 0x07})).empty());
    EXPECT_TRUE(engine->Receive(HostMessage(0x74, {0x01, 0x7E, 0x04})).empty());
    EXPECT_EQ(engine->Counters().taken, 2u);
    EXPECT_EQ(engine->Counters().ignored, 0u);
}

TEST(SysExEngineInBootLoader, AnswersNothing)
{
    VendorOptions options;
    options.startInBootLoader = true;
    auto device = std::make_shared<VendorProtocol>(options);
    SysExEngine engine(device);
    EXPECT_TRUE(engine.Receive(HostMessage(0x30, {1, 0})).empty());
    // A request that is answered in normal operation has to be counted as ignored here, not merely
    // left without a reply.
    EXPECT_EQ(engine.Counters().ignored, 1u);
}

} // namespace

namespace {

// A template record as the host sends it: template, record number, name.
Bytes TemplateRecord(uint8_t number, uint8_t record, const std::string& name, size_t size)
{
    Bytes m(size, 0);
    const Bytes start = HostMessage(0x13, {number, record});
    // Copies nine bytes, the header, type, template and record number, and leaves out the end
    // byte, which belongs at the end of the longer message. The size passed in must leave room for
    // the name from byte 9 and for F7.
    std::copy(start.begin(), start.end() - 1, m.begin());
    std::copy(name.begin(), name.end(), m.begin() + 9);
    m.back() = 0xF7;
    return m;
}

} // namespace

TEST_F(SysExEngineTest, RemoteTemplatesAreKeptAndSentBackHeaderFirst)
{
    EXPECT_TRUE(engine->Receive(TemplateRecord(3, 0x20, "Drums           ", 28)).empty());
    EXPECT_TRUE(engine->Receive(TemplateRecord(3, 7, "Cutoff    ", 65)).empty());
    // Record 0x20 = 32 is the header, and it is accepted in 28 bytes or in this older form of 27.
    // The 30-byte one below is refused.
    EXPECT_TRUE(engine->Receive(TemplateRecord(4, 0x20, "Older Form      ", 27)).empty());
    // Out of range or of no known length: not taken.
    for (const Bytes& refused : {TemplateRecord(32, 0, "x", 65), TemplateRecord(3, 32, "x", 65),
                                 TemplateRecord(3, 0x20, "x", 30)})
        EXPECT_TRUE(engine->Receive(refused).empty());
    // Three records were taken, and the three refused ones do not count.
    EXPECT_EQ(3u, engine->TemplateRecordsReceived());
    EXPECT_EQ(0, (*engine->TemplateRecord(4, 32))[25]) << "the older header gets flags 0";

    const auto answers = engine->Receive(HostMessage(0x33, {3}));
    // One header and 32 parameter records. The header is sent first although its number, 32, is
    // the highest, so record n is answer n + 1 and record 7 is found at answers[8].
    ASSERT_EQ(33u, answers.size());
    EXPECT_EQ(28u, answers[0].size());
    EXPECT_EQ("Drums", std::string(answers[0].begin() + 9, answers[0].begin() + 14));
    EXPECT_EQ(65u, answers[8].size());
    EXPECT_EQ("Cutoff", std::string(answers[8].begin() + 9, answers[8].begin() + 15));
    const auto untouched = engine->Receive(HostMessage(0x33, {9}));
    // A template that was never received still yields a full set of records, with a default name
    // in its header.
    ASSERT_EQ(33u, untouched.size());
    EXPECT_EQ("Init Template", std::string(untouched[0].begin() + 9, untouched[0].begin() + 22));
    EXPECT_TRUE(engine->Receive(HostMessage(0x33, {32})).empty());
}

namespace {

// A model's definitions in brief: two page-0 parameters share a record byte
// (bits 4-6 and 0-3), one sits whole on another, a controller on a third.
constexpr char kPanelDefinitions[] = R"(<RemoteDevice><MIDIMessages>
  <MIDIMessage name="TalvoZN_Singledump">
    <byte type="parameter" index="30" content="A/Cutoff"/>
    <byte type="parameter" index="31" content="A/High" mask="7" shift="4"/>
    <byte type="parameter" index="31" content="A/Low" mask="15" shift="0"/>
    <byte type="parameter" index="40" content="A/Wheel"/>
  </MIDIMessage>
  <MIDIMessage name="Page A">
    <byte type="structure" index="6" content="byte" tag="110"/>
    <byte type="structure" index="8" content="controllerid">
      <parameter mapindex="40" content="A/Cutoff"/>
      <parameter mapindex="41" content="A/High"/>
      <parameter mapindex="42" content="A/Low"/>
    </byte>
  </MIDIMessage>
  <MIDIMessage name="cc">
    <byte type="structure" index="0" content="controller"/>
    <byte type="structure" index="1" content="controllerid"><parameter mapindex="1" content="A/Wheel"/></byte>
  </MIDIMessage>
</MIDIMessages></RemoteDevice>)";

// Record bytes of dump bytes 30, 31 and 40.
constexpr size_t kCutoffByte = 21;
// Record bytes start at dump byte 9, so dump byte 31 is record byte 31 - 9 = 22.
constexpr size_t kSharedByte = 22;
constexpr size_t kWheelByte = 31;

// The engine on a synthesizer, reading what it queues on the sound engine's
// interface.
class SysExEnginePanelTest : public ::testing::Test {
protected:
    // Declared first because members are initialised in order of declaration: the device is
    // installed on the synthesizer, and the engine needs both.
    std::shared_ptr<Synthesizer> synth = std::make_shared<Synthesizer>();
    std::shared_ptr<VendorProtocol> device = VendorProtocol::Install(*synth);
    std::shared_ptr<SysExEngine> engine = SysExEngine::Install(*synth, device);

    // If the definitions fail to load, this fatal failure makes GoogleTest skip the test body.
    void SetUp() override { ASSERT_TRUE(engine->LoadDefinitions(kPanelDefinitions)); }

    std::vector<MidiPacket> Drain()
    {
        // Reads until the queue gives no more bytes and splits them into four-byte USB MIDI
        // packets. This empties the queue for all cables at once, so Messages() throws away
        // console lines and ConsoleLines() throws away music messages. A test has to choose which
        // of the two it wants after each action.
        std::vector<MidiPacket> packets;
        uint8_t buffer[64];
        for (int n; (n = synth->EngineMidi().PacketIn(buffer)) > 0;)
            for (int at = 0; at < n; at += 4)
                packets.push_back({buffer[at], buffer[at + 1], buffer[at + 2], buffer[at + 3]});
        return packets;
    }
    // The messages of the music cables.
    std::vector<UsbMidiDecoder::Message> Messages()
    {
        // One decoder serves the whole loop because a SysEx message is spread over several packets
        // of at most three bytes each.
        UsbMidiDecoder decoder;
        std::vector<UsbMidiDecoder::Message> messages;
        for (const MidiPacket& packet : Drain())
            if (packet[0] >> 4 != 7)
                decoder.Feed(packet, messages);
        return messages;
    }
    // The console's lines, as a host that reads cable 7 sees them.
    std::vector<std::string> ConsoleLines()
    {
        // Begins with one empty line to append to. Each end mark opens another, so a complete
        // output leaves one empty line over, which is removed at the end; with no packets the
        // result is empty.
        std::vector<std::string> lines(1);
        for (const MidiPacket& packet : Drain()) {
            if (packet[0] >> 4 != 7)
                continue;
            // The low four bits tell how to read the packet: 0 ends the line, and 4, 5 and 6 carry
            // one, two and three characters.
            const int index = packet[0] & 0x0F;
            if (index == 0)
                lines.emplace_back();
            else if (index >= 4 && index <= 6)
                lines.back().append(reinterpret_cast<const char*>(&packet[1]), size_t(index - 3));
            else
                ADD_FAILURE() << "code index " << index << " on the console";
        }
        EXPECT_TRUE(lines.back().empty()) << "an unfinished line: " << lines.back();
        lines.pop_back();
        return lines;
    }
    uint8_t EditByte(int part, size_t byte) { return (*Read(part))[byte]; }
    std::optional<PatchRecord> Read(int part)
    {
        return engine->WithMemory([&](PatchMemory& m) { return m.Read(PatchMemory::kEditBuffers, part); });
    }
};

TEST_F(SysExEnginePanelTest, PanelEditsChangeTheEditBufferAndSendTheParametersMessage)
{
    engine->WithMemory([](PatchMemory& m) {
        PatchRecord r{};
        r[kSharedByte] = 0x0F; // the low parameter's bits, which an edit of the high one keeps
        return m.Write(PatchMemory::kEditBuffers, 2, r);
    });
    struct Case {
        const char* name;
        int source, part, number, value;
        Bytes sent;
        size_t byte;
        uint8_t after;
    };
    // The cases run in order on the same buffer. Value 5 in bits 4-6 gives 0x50 | 0x0F = 0x5F.
    // Value 0x0A is cut to its low three bits, 2, and replaces the 5, giving 0x2F, yet the message
    // to the host carries 0x0A as it was entered.
    const Case cases[] = {
        {"whole byte", 0, 2, 40, 99, {0xF0, 0x00, 0x21, 0x5A, 0x01, 0x10, 0x6E, 2, 40, 99, 0xF7}, kCutoffByte, 99},
        {"bits 4-6", 0, 2, 41, 5, {0xF0, 0x00, 0x21, 0x5A, 0x01, 0x10, 0x6E, 2, 41, 5, 0xF7}, kSharedByte, 0x5F},
        {"a value wider than its bits", 0, 2, 41, 0x0A, {0xF0, 0x00, 0x21, 0x5A, 0x01, 0x10, 0x6E, 2, 41, 0x0A, 0xF7},
         kSharedByte, 0x2F},
        {"controller", DefinitionMap::kControllers, 1, 1, 64, {0xB1, 1, 64}, kWheelByte, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(engine->PanelEdit(c.source, c.part, c.number, uint8_t(c.value)));
        const auto messages = Messages();
        ASSERT_EQ(1u, messages.size());
        EXPECT_EQ(0, messages[0].cable);
        EXPECT_EQ(c.sent, messages[0].bytes);
        EXPECT_EQ(c.after, EditByte(c.part, c.byte));
    }
    // The host's message for the low bits places them the same way.
    EXPECT_TRUE(engine->Receive(HostMessage(0x6E, {2, 42, 0x03})).empty());
    // The high bits 2 from the last panel edit stay and the low four become 3, so 0x2F turns into
    // 0x23.
    EXPECT_EQ(0x23, EditByte(2, kSharedByte));

    // Places that do not exist: nothing changes, nothing is sent.
    EXPECT_FALSE(engine->PanelEdit(0, 16, 40, 1));
    EXPECT_FALSE(engine->PanelEdit(7, 0, 40, 1));
    EXPECT_FALSE(engine->PanelEdit(0, 0, 40, 0x80));
    // The queue was last emptied before the host's message above, so this also shows that a change
    // from the host is not sent back to it.
    EXPECT_TRUE(Drain().empty());
}

TEST_F(SysExEnginePanelTest, PanelProgramChangesLoadThePatchAndTellTheHost)
{
    engine->WithMemory([](PatchMemory& m) { return m.Load(3, 7, Patch(1, "C 7")); });
    // The arguments are part, bank and program. The host gets bank 3 as LSB 2, the same three
    // messages that load this patch when they come from the host.
    ASSERT_TRUE(engine->PanelProgramChange(2, 3, 7));
    EXPECT_EQ("C 7       ", PatchName(*Read(2)));
    const auto messages = Messages();
    ASSERT_EQ(3u, messages.size());
    EXPECT_EQ(Bytes({0xB2, 0x00, 0x00}), messages[0].bytes);
    EXPECT_EQ(Bytes({0xB2, 0x20, 0x02}), messages[1].bytes);
    EXPECT_EQ(Bytes({0xC2, 0x07}), messages[2].bytes);

    EXPECT_FALSE(engine->PanelProgramChange(2, 0, 7)) << "the edit buffers are no bank";
    EXPECT_FALSE(engine->PanelProgramChange(2, 40, 7));
    EXPECT_FALSE(engine->PanelProgramChange(16, 3, 7));
    EXPECT_TRUE(Drain().empty());
    // After the refused calls part 2 must still hold the patch loaded first.
    EXPECT_EQ("C 7       ", PatchName(*Read(2)));
}

TEST_F(SysExEnginePanelTest, SyncEventAndConsoleLines)
{
    engine->SendSyncEvent();
    const auto messages = Messages();
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ(Bytes({0xF0, 0x00, 0x21, 0x5A, 0x01, 0x10, 0x72, 0x00, 0x78, 0x01, 0xF7}), messages[0].bytes);

    // The host's initialisation multi, then mode changes: one line each.
    Bytes multi(267, 0x00);
    const Bytes head = {0xF0, 0x00, 0x21, 0x5A, 0x01, 0x10, 0x11, 0x00, 0x00, 0x02};
    std::copy(head.begin(), head.end(), multi.begin());
    // The ten characters from byte 13 are what marks this multi as the initialisation. The second
    // multi below differs only there and prints no line.
    std::copy_n("MultiCtrl!", 10, multi.begin() + 13);
    multi[266] = 0xF7;
    EXPECT_TRUE(engine->Receive(multi).empty());
    EXPECT_TRUE(engine->Receive(HostMessage(0x72, {0, 104, 1})).empty());
    // Repeats the mode already set. The expected output has a single "mode 1" line, so only a
    // change of the value is reported.
    EXPECT_TRUE(engine->Receive(HostMessage(0x72, {0, 104, 1})).empty());
    EXPECT_TRUE(engine->Receive(HostMessage(0x72, {0, 104, 0})).empty());
    EXPECT_EQ(std::vector<std::string>({"ZNOS: plug-in initialisation taken", "ZNOS: mode 1", "ZNOS: mode 0"}),
              ConsoleLines());

    // Another multi is no initialisation.
    std::copy_n("Other one!", 10, multi.begin() + 13);
    EXPECT_TRUE(engine->Receive(multi).empty());
    EXPECT_TRUE(ConsoleLines().empty());
}

} // namespace
