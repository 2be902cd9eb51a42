#pragma once
// The synthesizer's sound engine as the host's synchronisation sees it: it
// answers the SysEx requests (edit buffers and patches as single dumps, bank
// CRCs, memory blocks) from its patch memory, and applies what the host
// sends (single and multi dumps, parameter changes, controllers, bank select
// and program changes) to that memory. It keeps the remote templates the
// host sends and sends a template back when asked.
//
//   auto device = VendorProtocol::Install(*synth);
//   auto engine = SysExEngine::Install(*synth, device);
//   engine->WithMemory([](PatchMemory& m) { m.Write(1, 0, record); });
//
// Answers are queued for the host at once, on the port the request came in
// on, on cable 0. In the boot loader the sound engine does not run and MIDI
// goes unanswered. Messages it does not know are ignored (and counted), never
// answered with anything else.
//
// Unasked, it speaks only when a test plays the front panel (an edit, a
// program change), when it reports a sync information event, and on its
// console: lines of text on cable 7 (the initialisation taken, mode
// changes). All of these leave on the sound engine's interface.
//
// Thread-safe: the bus thread hands it messages while a test looks at the
// memory through WithMemory.
#include "sim/talvo/PatchMemory.h"
#include "sim/talvo/RemoteTemplateStore.h"
#include "sim/talvo/VendorProtocol.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct SysExOptions {
    int romBanks = PatchMemory::kMaxRomBanks; // 4 on the Mirel
    int parts = PatchMemory::kMaxParts;       // 4 on the Mirel
    // Published at power-up in the memory block at RAM address 32 (bytes 14
    // to 34), where the host reads the firmware version.
    std::string firmwareVersion = "ZNOS 1.0.5";
    uint8_t answerCable = 0;

    // The banks and parts of a model (the Mirel has 4 of each).
    static SysExOptions ForModel(const TalvoModelIdentity& model);
};

struct SysExCounters {
    uint32_t answered = 0; // requests answered
    uint32_t taken = 0;    // dumps, parameters, preludes and controllers taken
    uint32_t ignored = 0;  // messages refused or not known
};

class SysExEngine {
public:
    static constexpr uint32_t kVersionAddress = 32;
    static constexpr size_t kVersionOffset = 14;
    static constexpr size_t kVersionLength = 21;

    SysExEngine(std::shared_ptr<VendorProtocol> device, SysExOptions options = {});

    // Makes the engine the handler of both MIDI interfaces of the synthesizer.
    static std::shared_ptr<SysExEngine> Install(Synthesizer& synth, std::shared_ptr<VendorProtocol> device,
                                                SysExOptions options = {});

    // One complete message from the host; returns the answers, in order.
    std::vector<std::vector<uint8_t>> Receive(std::span<const uint8_t> message);

    // Runs `f` on the patch memory with the engine and the device memory
    // locked.
    template <class F>
    auto WithMemory(F&& f)
    {
        std::lock_guard<std::mutex> g(mMutex);
        return mDevice->WithFlash([&](FlashMemory&) { return f(mMemory); });
    }

    // The model's definition document: which patch bits each parameter
    // message sets. False (nothing changed) when it gives no map.
    [[nodiscard]] bool LoadDefinitions(std::string_view document);

    // The front panel. An edit changes the part's edit buffer as the
    // parameter's message from the host would, and sends that message
    // (page SysEx, controller or poly pressure as `source` says; sources as
    // in DefinitionMap) on cable 0. A program change loads the patch of a
    // bank (1-4 RAM, 5 on ROM) into the part's edit buffer and sends bank
    // select MSB 0, LSB bank - 1 and the program change on the part's
    // channel. False, with nothing sent, for places that do not exist.
    [[nodiscard]] bool PanelEdit(int source, int part, int number, uint8_t value);
    [[nodiscard]] bool PanelProgramChange(int part, int bank, int program);
    // The sync information event (Global USB, number 120, value 1).
    void SendSyncEvent();
    // One console line on cable 7: characters three to a packet, then the
    // end of line.
    void WriteConsole(std::string_view line);

    SysExCounters Counters() const;
    // Template records taken since power-up, and one of them as stored.
    uint32_t TemplateRecordsReceived() const;
    std::optional<std::vector<uint8_t>> TemplateRecord(int number, int record) const;
    // Test switch: while off, requests are taken but never answered.
    void SetAnswering(bool answering) { mAnswering = answering; }
    const SysExOptions& Options() const { return mOptions; }

    // The engine on one MIDI interface (its handler, owned by the port).
    class PortBinding;

private:
    using Answers = std::vector<std::vector<uint8_t>>;
    void SendUnasked(std::span<const uint8_t> message);
    void Handle(std::span<const uint8_t> m, Answers& out);
    bool HandleChannel(std::span<const uint8_t> m);
    bool HandleSysEx(std::span<const uint8_t> m, Answers& out);
    [[nodiscard]] bool TakeSingleDump(std::span<const uint8_t> m);
    [[nodiscard]] bool TakeMultiDump(std::span<const uint8_t> m);
    [[nodiscard]] bool AnswerPatch(uint8_t bank, uint8_t program, Answers& out);
    [[nodiscard]] bool AnswerBankCrcs(uint8_t bank, Answers& out);
    [[nodiscard]] bool AnswerBlock(uint8_t type, uint8_t high, uint8_t low, Answers& out);
    [[nodiscard]] bool AnswerTemplate(uint8_t number, Answers& out);
    void PublishVersion();

    mutable std::mutex mMutex;
    std::shared_ptr<VendorProtocol> mDevice;
    SysExOptions mOptions;
    PatchMemory mMemory;
    RemoteTemplateStore mTemplates;
    std::array<uint8_t, PatchMemory::kMaxParts> mBankSelect{}; // bank select LSB per channel
    uint8_t mMode = 0;                                         // Global Master/Mode as last set
    std::vector<std::string> mConsole;                         // lines waiting to be sent
    // The sound engine's interface, through which it speaks unasked; gone
    // with the synthesizer.
    std::weak_ptr<PortBinding> mEnginePort;
    SysExCounters mCounters;
    std::atomic<bool> mAnswering{true};
};

} // namespace sim
