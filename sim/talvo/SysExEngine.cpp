#include "sim/talvo/SysExEngine.h"

#include "platform/system/Log.h"
#include "sim/talvo/SysExFormat.h"

#include <algorithm>
#include <syslog.h>

namespace sim {

namespace {

using platform::log::Channel;

// One MIDI interface of the synthesizer handing its messages to the engine
// and its answers back to the host.
class PortHandler final : public MidiHandler {
public:
    PortHandler(std::shared_ptr<SysExEngine> engine, MidiPort& port) : mEngine(std::move(engine)), mPort(port) {}

    void OnMidi(uint8_t, std::span<const uint8_t> message) override
    {
        for (const auto& answer : mEngine->Receive(message))
            mPort.Send(mEngine->Options().answerCable, answer);
    }

private:
    std::shared_ptr<SysExEngine> mEngine;
    MidiPort& mPort;
};

FlashMemory& DeviceMemory(VendorProtocol& device)
{
    return *device.WithFlash([](FlashMemory& f) { return &f; });
}

} // namespace

SysExOptions SysExOptions::ForModel(const TalvoModelIdentity& model)
{
    SysExOptions options;
    if (model.product == 1) {
        options.romBanks = 4;
        options.parts = 4;
    }
    return options;
}

SysExEngine::SysExEngine(std::shared_ptr<VendorProtocol> device, SysExOptions options)
    : mDevice(std::move(device)), mOptions(std::move(options)),
      mMemory(DeviceMemory(*mDevice), mOptions.romBanks, mOptions.parts)
{
    mOptions.romBanks = mMemory.RomBanks();
    mOptions.parts = mMemory.Parts();
    PublishVersion();
}

std::shared_ptr<SysExEngine> SysExEngine::Install(Synthesizer& synth, std::shared_ptr<VendorProtocol> device,
                                                  SysExOptions options)
{
    auto engine = std::make_shared<SysExEngine>(std::move(device), std::move(options));
    synth.MidiPorts().SetHandler(std::make_shared<PortHandler>(engine, synth.MidiPorts()));
    synth.EngineMidi().SetHandler(std::make_shared<PortHandler>(engine, synth.EngineMidi()));
    return engine;
}

void SysExEngine::PublishVersion()
{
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
    std::lock_guard<std::mutex> g(mMutex);
    if (mDevice->Mode() != DeviceMode::Normal) {
        ++mCounters.ignored; // the boot loader has no sound engine
        return answers;
    }
    mDevice->WithFlash([&](FlashMemory&) { Handle(message, answers); });
    if (!mAnswering)
        answers.clear(); // a silent synthesizer, for tests of the host's time-outs
    return answers;
}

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
        if (m[1] == 0x20)
            mBankSelect[channel] = m[2];
        return mMemory.SetParameter(2, channel, m[1], m[2]);
    case 0xA0: // polyphonic pressure: parameter page 3
        if (m.size() != 3 || m[1] > 0x7F || m[2] > 0x7F)
            return false;
        return mMemory.SetParameter(3, channel, m[1], m[2]);
    case 0xC0: { // the part loads the patch of the selected bank
        if (m.size() != 2 || m[1] > 0x7F)
            return false;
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
        if (kind >= type::kFirstParameterPage && kind <= type::kLastParameterPage)
            taken = n == sysex::kParameterSize &&
                    mMemory.SetParameter(kind - type::kFirstParameterPage, m[7], m[8], m[9]);
        else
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
    auto current = mMemory.Read(bank, program);
    return current && mMemory.Write(bank, program, sysex::RecordFromDump(m, *current));
}

bool SysExEngine::TakeMultiDump(std::span<const uint8_t> m)
{
    if (m[7] != PatchMemory::kEditBuffers)
        return false;
    mMemory.SetMultiEditBuffer(std::vector<uint8_t>(m.begin(), m.end()));
    return true;
}

bool SysExEngine::AnswerPatch(uint8_t bank, uint8_t program, Answers& out)
{
    auto record = mMemory.Read(bank, program);
    if (!record)
        return false;
    out.push_back(sysex::SingleDump(*record, bank, program));
    return true;
}

bool SysExEngine::AnswerTemplate(uint8_t number, Answers& out)
{
    auto records = mTemplates.Template(number);
    if (records.empty())
        return false;
    for (auto& record : records)
        out.push_back(std::move(record));
    return true;
}

uint32_t SysExEngine::TemplateRecordsReceived() const
{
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
    std::array<uint8_t, sysex::kBlockBytes> data{};
    if (!mMemory.ReadRam(address, data))
        return false;
    out.push_back(sysex::BlockReply(replyType, high, low, data));
    return true;
}

} // namespace sim
