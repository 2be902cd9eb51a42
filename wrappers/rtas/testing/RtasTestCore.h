#pragma once
// A small VST 2 core installed in place of the plug-in core for the RTAS
// wrapper's tests: the test configures what it offers (parameters, switches,
// chunk, editor size, latency, pins) before the wrapper loads it, and reads
// back what reached it (every dispatcher, parameter and process call in
// order, the events and time information of the last block). Process:
// outputs 0 and 1 are the inputs times the gain; every further output holds
// the number of events handed over for that block.
#include "platform/vst2/VstRecords.h"
#include "platform/vst2/VstTypes.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct RtasTestCoreConfig {
    bool refuse = false;        // the entry returns null
    bool badMagic = false;
    bool canReplace = true;
    int32_t numInputs = 2;
    int32_t numOutputs = 6;
    int32_t initialDelay = 0;
    int32_t uniqueID = CCONST('T', 'e', 's', 't');
    float gain = 1.0f;
    std::vector<std::string> names;       // one per parameter
    std::vector<bool> switches;           // as long as names (missing: false)
    std::vector<float> values;            // initial values (missing: 0)
    std::vector<std::string> displays;    // display texts (missing: "<value>")
    std::vector<uint8_t> chunk;
    // The chunk is the parameters' values instead (floats): saved as the
    // core holds them, and a chunk of that size restores them.
    bool chunkHoldsValues = false;
    // effSetChunk answers 0 (the state refused, nothing taken) instead of its size.
    bool refuseChunks = false;
    ERect editorRect{0, 0, 300, 500};
};

struct RtasTestCoreState {
    static constexpr int kMaxParams = 64;

    RtasTestCoreConfig config;
    audioMasterCallback host = nullptr;
    AEffect* effect = nullptr;
    int variant = -1;
    std::string vendor, product;   // as the host named itself during creation
    std::atomic<float> values[kMaxParams];
    std::atomic<int> blocks{0};
    std::vector<uint8_t> restored; // the last chunk set
    float offsetY = -1.0f;         // the editor's vertical offset given by 'QLON' 'OffY'
    void* editorParent = nullptr;
    // Called by getParameter with the index after it read the value, before
    // it returns it (a test stops a thread there); set while no call runs.
    std::function<void(int32_t index)> onRead;
    // Called by getChunk after it handed out its block (a block of its own,
    // as the real core's: valid until its next save), before it returns (a
    // test changes the state there, as a load on another thread would).
    std::function<void()> onSave;
    // Called by each process call on the render thread after it logged
    // itself, before it renders (a test holds the render there).
    std::function<void()> onProcess;

    // Under the lock: what reached the core, in order.
    std::mutex lock;
    std::vector<std::string> calls;
    std::vector<VstMidiEvent> midi;       // the MIDI events of the last event block
    int sysexEvents = 0;
    int eventsForBlock = 0;               // events handed over for the next process call
    std::vector<std::string> sysexData;
    VstTimeInfo time{};                   // read at the last process call
    bool hadTime = false;

    // Members only: the test and the core share one object.
    void Reset(RtasTestCoreConfig next = {})
    {
        config = std::move(next);
        host = nullptr;
        effect = nullptr;
        variant = -1;
        vendor.clear();
        product.clear();
        for (int i = 0; i < kMaxParams; ++i)
            values[i].store(size_t(i) < config.values.size() ? config.values[size_t(i)] : 0.0f);
        blocks = 0;
        restored.clear();
        offsetY = -1.0f;
        editorParent = nullptr;
        onRead = nullptr;
        onSave = nullptr;
        onProcess = nullptr;
        std::lock_guard hold(lock);
        calls.clear();
        midi.clear();
        sysexEvents = 0;
        eventsForBlock = 0;
        sysexData.clear();
        time = VstTimeInfo{};
        hadTime = false;
    }
    std::vector<std::string> Calls()
    {
        std::lock_guard hold(lock);
        return calls;
    }
    void ClearCalls()
    {
        std::lock_guard hold(lock);
        calls.clear();
    }
};

// Exported by the test core.
extern "C" typedef RtasTestCoreState* (*RtasTestCoreProc)();
