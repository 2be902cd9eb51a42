/*
 * Plays the sound engine behind the MIDI ports: it takes dumps, parameter changes and requests
 * from the host, applies them to the patch memory and template store, and returns the answers. A
 * message enters through a PortBinding, passes Receive, which takes the lock and checks the device
 * mode, and is sorted by Handle into channel and system exclusive messages. Answers go back
 * through the port that brought the message. Panel actions run the other way: they change the
 * memory first and then tell the host, over the engine port only, which also carries the console
 * text.
 */
#include "sim/talvo/SysExEngine.h"

#include "platform/system/Log.h"
#include "sim/talvo/SysExFormat.h"

#include <algorithm>
#include <syslog.h>

namespace sim {

namespace {

using platform::log::Channel;

constexpr uint8_t kConsoleCable = 7;
constexpr uint8_t kConsoleEndOfLine = 0x00; // code index 0 ends a console line
constexpr uint8_t kConsoleCharacters = 0x03; // code index 3 + n carries n characters
constexpr uint8_t kBankSelectMsb = 0x00;
constexpr uint8_t kBankSelectLsb = 0x20;

FlashMemory& DeviceMemory(VendorProtocol& device)
{
    return *device.WithFlash([](FlashMemory& f) { return &f; });
}

} // namespace

// One MIDI interface of the synthesizer handing its messages to the engine
// and its answers back to the host; the port owns it.
class SysExEngine::PortBinding final : public MidiHandler {
public:
    // The binding shares ownership of the engine, while the engine keeps only a weak pointer to
    // its engine port binding. A strong one would form a cycle and neither would be freed.
    PortBinding(std::shared_ptr<SysExEngine> engine, MidiPort& port) : mEngine(std::move(engine)), mPort(port) {}

    void OnMidi(uint8_t, std::span<const uint8_t> message) override
    {
        // The cable a message came in on is ignored; answers leave on the configured cable.
        // Receive has released its lock by the time they are sent.
        for (const auto& answer : mEngine->Receive(message))
            mPort.Send(mEngine->Options().answerCable, answer);
    }
    MidiPort& Port() { return mPort; }

private:
    std::shared_ptr<SysExEngine> mEngine;
    MidiPort& mPort;
};

SysExOptions SysExOptions::ForModel(const TalvoModelIdentity& model)
{
    SysExOptions options;
    if (model.product == 1) {
        options.romBanks = 4;
        options.parts = 4;
    }
    return options;
}

// The later initialisers read the members, since the parameters have been moved from by then.
SysExEngine::SysExEngine(std::shared_ptr<VendorProtocol> device, SysExOptions options)
    : mDevice(std::move(device)), mOptions(std::move(options)),
      mMemory(DeviceMemory(*mDevice), mOptions.romBanks, mOptions.parts)
{
    // The memory may settle on other counts than it was asked for, so they are read back; the part
    // checks in the panel methods rely on the counts really in use.
    mOptions.romBanks = mMemory.RomBanks();
    mOptions.parts = mMemory.Parts();
    PublishVersion();
}

// Both ports share one engine, hence one memory and one set of counters. Until this has run,
// unasked messages and console text have no port and are dropped.
std::shared_ptr<SysExEngine> SysExEngine::Install(Synthesizer& synth, std::shared_ptr<VendorProtocol> device,
                                                  SysExOptions options)
{
    auto engine = std::make_shared<SysExEngine>(std::move(device), std::move(options));
    synth.MidiPorts().SetHandler(std::make_shared<PortBinding>(engine, synth.MidiPorts()));
    auto enginePort = std::make_shared<PortBinding>(engine, synth.EngineMidi());
    synth.EngineMidi().SetHandler(enginePort);
    engine->mEnginePort = enginePort;
    return engine;
}

void SysExEngine::PublishVersion()
{
    // A short version text is filled up with zeros and a long one is cut, so the whole field is
    // overwritten either way.
    uint8_t text[kVersionLength] = {};
    std::copy_n(mOptions.firmwareVersion.begin(), std::min(mOptions.firmwareVersion.size(), kVersionLength), text);
    WithMemory([&](PatchMemory& m) { return m.LoadRam(kVersionAddress + kVersionOffset, text); });
}

SysExCounters SysExEngine::Counters() const
{
    std::lock_guard<std::mutex> g(mMutex);
    return mCounters;
}

std::vector<std::vector<uint8_t>> SysExEngine::Receive(std::span<const uint8_t> message)
{
    Answers answers;
    std::vector<std::string> console;
    {
        std::lock_guard<std::mutex> g(mMutex);
        if (mDevice->Mode() != DeviceMode::Normal) {
            ++mCounters.ignored; // the boot loader has no sound engine
            return answers;
        }
        // The patch memory is built on the device's flash, so the message is handled while
        // WithFlash grants access to it.
        mDevice->WithFlash([&](FlashMemory&) { Handle(message, answers); });
        if (!mAnswering)
            answers.clear(); // a silent synthesizer, for tests of the host's time-outs
        // Lines gathered during handling are taken out under the lock and written after its
        // release, so no port is called with the mutex held. They reach the engine port before the
        // caller sends the answers.
        console.swap(mConsole);
    }
    for (const std::string& line : console)
        WriteConsole(line);
    return answers;
}

bool SysExEngine::LoadDefinitions(std::string_view document)
{
    // The document is read into a local map first; one that fails to parse leaves the installed
    // map untouched.
    DefinitionMap map;
    if (!map.Read(document))
        return false;
    WithMemory([&](PatchMemory& memory) {
        memory.InstallMap(map);
        return true;
    });
    return true;
}

void SysExEngine::SendUnasked(std::span<const uint8_t> message)
{
    if (auto output = mEnginePort.lock())
        output->Port().Send(mOptions.answerCable, message);
}

// Does what turning a knob does: stores the value, then reports it in the message form that
// belongs to the source. Controller 7 set to 100 on part 2 is sent as B2 07 64. An unknown source
// is refused while the message is built, before the memory changes.
bool SysExEngine::PanelEdit(int source, int part, int number, uint8_t value)
{
    if (part < 0 || part >= mOptions.parts || number < 0 || number > 0x7F || value > 0x7F)
        return false;
    const auto channel = uint8_t(part);
    const auto n = uint8_t(number);
    std::vector<uint8_t> message;
    if (source >= 0 && source < DefinitionMap::kPages)
        message = sysex::ParameterMessage(uint8_t(source), channel, n, value);
    else if (source == DefinitionMap::kControllers)
        message = {uint8_t(0xB0 | channel), n, value};
    else if (source == DefinitionMap::kPolyPressure)
        message = {uint8_t(0xA0 | channel), n, value};
    else
        return false;
    // The host is told only about a value the memory accepted; otherwise its picture of the patch
    // would drift from the synthesizer's.
    if (mDevice->Mode() != DeviceMode::Normal ||
        !WithMemory([&](PatchMemory& memory) { return memory.SetParameter(source, part, number, value); }))
        return false;
    SendUnasked(message);
    return true;
}

// Copies a stored patch into the part's edit buffer and reports it as bank select and program
// change. Banks count from 1 here and from 0 on the wire: part 0, bank 3, program 5 is sent as B0
// 00 00, B0 20 02, C0 05.
bool SysExEngine::PanelProgramChange(int part, int bank, int program)
{
    if (part < 0 || part >= mOptions.parts || mDevice->Mode() != DeviceMode::Normal)
        return false;
    const bool loaded = WithMemory([&](PatchMemory& memory) {
        const auto patch = memory.IsPatchBank(bank) ? memory.Read(bank, program) : std::nullopt;
        if (!patch || !memory.Write(PatchMemory::kEditBuffers, part, *patch))
            return false;
        // Keeps the remembered bank in step, so that a later program change from the host without
        // a bank select loads from the same bank.
        mBankSelect[size_t(part)] = uint8_t(bank - 1);
        return true;
    });
    if (!loaded)
        return false;
    const auto channel = uint8_t(part);
    // Both bank select messages must precede the program change, because a receiver applies the
    // bank when the program change arrives.
    const uint8_t msb[] = {uint8_t(0xB0 | channel), kBankSelectMsb, 0};
    const uint8_t lsb[] = {uint8_t(0xB0 | channel), kBankSelectLsb, uint8_t(bank - 1)};
    const uint8_t change[] = {uint8_t(0xC0 | channel), uint8_t(program)};
    SendUnasked(msb);
    SendUnasked(lsb);
    SendUnasked(change);
    return true;
}

void SysExEngine::SendSyncEvent()
{
    SendUnasked(sysex::ParameterMessage(sysex::global::kPage, 0, sysex::global::kSyncEvent, 1));
}

// Sends text as raw USB MIDI packets of up to three characters, with the count in the code index,
// and then an end packet. "ZNOS: mode 2" has 12 characters and takes four packets headed 76 and
// one headed 70; a single leftover character would be headed 74. An empty line is just the end
// packet.
void SysExEngine::WriteConsole(std::string_view line)
{
    std::vector<MidiPacket> packets;
    for (size_t at = 0; at < line.size(); at += 3) {
        const size_t n = std::min<size_t>(3, line.size() - at);
        MidiPacket packet{uint8_t(kConsoleCable << 4 | (kConsoleCharacters + n)), 0, 0, 0};
        for (size_t i = 0; i < n; ++i)
            packet[1 + i] = uint8_t(line[at + i]);
        packets.push_back(packet);
    }
    packets.push_back(MidiPacket{uint8_t(kConsoleCable << 4 | kConsoleEndOfLine), 0, 0, 0});
    if (auto output = mEnginePort.lock())
        output->Port().SendPackets(packets);
}

// Runs with the mutex held by Receive, as do the methods it calls, so none of them may lock it
// again. Each message raises exactly one counter; an answer counts as answered even if Receive
// then discards it.
void SysExEngine::Handle(std::span<const uint8_t> m, Answers& out)
{
    bool taken = false;
    if (!m.empty() && m[0] == sysex::kStart)
        taken = HandleSysEx(m, out);
    else if (!m.empty() && m[0] >= 0x80 && m[0] < 0xF0)
        taken = HandleChannel(m);
    if (!taken)
        ++mCounters.ignored;
    else if (!out.empty())
        ++mCounters.answered;
    else
        ++mCounters.taken;
}

bool SysExEngine::HandleChannel(std::span<const uint8_t> m)
{
    const int channel = m[0] & 0x0F;
    switch (m[0] & 0xF0) {
    case 0xB0: // controllers share their values with parameter page 2
        if (m.size() != 3 || m[1] > 0x7F || m[2] > 0x7F)
            return false;
        // Selecting a bank loads nothing yet; the number waits for the part's next program change.
        // The message still goes on to be stored like any other controller.
        if (m[1] == kBankSelectLsb)
            mBankSelect[channel] = m[2];
        return mMemory.SetParameter(DefinitionMap::kControllers, channel, m[1], m[2]);
    case 0xA0: // polyphonic pressure: parameter page 3
        if (m.size() != 3 || m[1] > 0x7F || m[2] > 0x7F)
            return false;
        return mMemory.SetParameter(DefinitionMap::kPolyPressure, channel, m[1], m[2]);
    case 0xC0: { // the part loads the patch of the selected bank
        if (m.size() != 2 || m[1] > 0x7F)
            return false;
        // The wire counts banks from 0 and the memory from 1, so bank select 2 followed by program
        // 5 loads program 5 of bank 3. A place that cannot be read leaves the edit buffer as it
        // was.
        auto patch = mMemory.Read(mBankSelect[channel] + 1, m[1]);
        return patch && mMemory.Write(PatchMemory::kEditBuffers, channel, *patch);
    }
    default: // notes, pressure and pitch bend play; they change no memory
        return false;
    }
}

bool SysExEngine::HandleSysEx(std::span<const uint8_t> m, Answers& out)
{
    if (!sysex::IsOwn(m))
        return false;
    namespace type = sysex::type;
    const uint8_t kind = m[6];
    const size_t n = m.size();
    bool known = true;
    bool taken = false;
    // The size tests stand to the left of the calls so that bytes 7 and up are read only when the
    // message has them. Template records have two kinds and three sizes, so the store checks those
    // itself.
    switch (kind) {
    case type::kSingleDump:
        taken = (n == sysex::kSingleDumpSize || n == sysex::kShortSingleDumpSize) && TakeSingleDump(m);
        break;
    case type::kMultiDump:
        taken = n == sysex::kMultiDumpSize && TakeMultiDump(m);
        break;
    case type::kPatchRequest:
        taken = n == sysex::kPatchRequestSize && AnswerPatch(m[7], m[8], out);
        break;
    case type::kBankCrcRequest:
        taken = n == sysex::kBankCrcRequestSize && AnswerBankCrcs(m[7], out);
        break;
    case type::kFirstBlockRequest:
    case type::kSecondBlockRequest:
        taken = n == sysex::kBlockRequestSize &&
                AnswerBlock(kind == type::kFirstBlockRequest ? type::kFirstBlockReply : type::kSecondBlockReply,
                            m[7], m[8], out);
        break;
    case type::kTemplateRecord:
        taken = mTemplates.Take(m);
        break;
    case type::kTemplateRequest:
        taken = n == RemoteTemplateStore::kRequestSize && AnswerTemplate(m[7], out);
        break;
    case type::kPrelude: // announces the request that follows; nothing to do
        taken = n == sysex::kPreludeSize;
        break;
    default:
        // A page's message type is the first page's type plus the page number, so the subtraction
        // gives the source that SetParameter expects.
        if (kind >= type::kFirstParameterPage && kind <= type::kLastParameterPage) {
            taken = n == sysex::kParameterSize &&
                    mMemory.SetParameter(kind - type::kFirstParameterPage, m[7], m[8], m[9]);
            // Reported only when the mode really changes; a host repeating the same value adds no
            // console line.
            if (taken && kind - type::kFirstParameterPage == sysex::global::kPage && m[8] == sysex::global::kMode &&
                m[9] != mMode) {
                mMode = m[9];
                mConsole.push_back("ZNOS: mode " + std::to_string(mMode));
            }
        } else
            known = false;
    }
    // A request or dump it knows but cannot serve is the sender's fault;
    // other types (time stamps) it leaves be.
    if (!taken)
        platform::log::Writef(Channel::Debug, known ? LOG_WARNING : LOG_DEBUG,
                              "SysEx engine: ignored message type %02X of %zu bytes (%02X %02X)\n", kind, n,
                              n > 7 ? m[7] : 0, n > 8 ? m[8] : 0);
    return taken;
}

bool SysExEngine::TakeSingleDump(std::span<const uint8_t> m)
{
    const uint8_t bank = m[7];
    const uint8_t program = m[8];
    if (bank != PatchMemory::kEditBuffers && !mMemory.IsRamBank(bank))
        return false; // ROM banks are written by flash updates only
    // Reading the present record first also checks the address: if there is none, the dump is
    // ignored and nothing is written.
    auto current = mMemory.Read(bank, program);
    return current && mMemory.Write(bank, program, sysex::RecordFromDump(m, *current));
}

bool SysExEngine::TakeMultiDump(std::span<const uint8_t> m)
{
    if (m[7] != PatchMemory::kEditBuffers)
        return false;
    // The message is kept whole, framing included. Only the edit buffer is accepted; multi dumps
    // for any other bank are ignored.
    mMemory.SetMultiEditBuffer(std::vector<uint8_t>(m.begin(), m.end()));
    // The host's initialisation is the multi named "MultiCtrl!".
    static constexpr char kInitialisation[] = "MultiCtrl!";
    // Bytes 13 to 22 hold the ten characters compared; the literal's closing zero is left out.
    if (std::equal(m.begin() + 13, m.begin() + 23, kInitialisation))
        mConsole.push_back("ZNOS: plug-in initialisation taken");
    return true;
}

bool SysExEngine::AnswerPatch(uint8_t bank, uint8_t program, Answers& out)
{
    auto record = mMemory.Read(bank, program);
    if (!record)
        return false;
    // The reply repeats the requested bank and program, so the host can match it to its request.
    out.push_back(sysex::SingleDump(*record, bank, program));
    return true;
}

bool SysExEngine::AnswerTemplate(uint8_t number, Answers& out)
{
    // An empty list means the number is out of range, and the request then counts as ignored. The
    // records are copies, so moving them into the answers leaves the store intact.
    auto records = mTemplates.Template(number);
    if (records.empty())
        return false;
    for (auto& record : records)
        out.push_back(std::move(record));
    return true;
}

uint32_t SysExEngine::TemplateRecordsReceived() const
{
    // Called from outside the message path, so unlike the Answer methods this has to take the lock
    // itself.
    std::lock_guard<std::mutex> g(mMutex);
    return mTemplates.Received();
}

std::optional<std::vector<uint8_t>> SysExEngine::TemplateRecord(int number, int record) const
{
    std::lock_guard<std::mutex> g(mMutex);
    return mTemplates.Record(number, record);
}

bool SysExEngine::AnswerBankCrcs(uint8_t bank, Answers& out)
{
    // A bank without checksums gets no reply at all, so the host sees silence rather than an
    // error.
    auto crcs = mMemory.BankCrcs(bank);
    if (!crcs)
        return false;
    out.push_back(sysex::BankCrcReply(bank, *crcs));
    return true;
}

bool SysExEngine::AnswerBlock(uint8_t replyType, uint8_t high, uint8_t low, Answers& out)
{
    // The request's address: bits 12 and up in the first byte, bits 5 to 11
    // in the second.
    const uint32_t address = uint32_t(high) << 12 | uint32_t(low) << 5;
    // The two address parts cannot overlap while the low byte stays within seven bits: 01 and 02
    // give 0x1000 and 0x40, together 0x1040. Blocks therefore start at multiples of 32.
    std::array<uint8_t, sysex::kBlockBytes> data{};
    if (!mMemory.ReadRam(address, data))
        return false;
    // The address goes back as the two bytes received, not recomputed, and the reply type tells
    // the host which of the two block requests is answered.
    out.push_back(sysex::BlockReply(replyType, high, low, data));
    return true;
}

} // namespace sim
