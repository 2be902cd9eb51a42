#pragma once
// The test core: a "Talvo Control.bundle" whose `CreateCVSTPlugInEx` makes a
// recording subclass of the real `CVSTPlugIn`. A test installs it at the
// core's fixed path (WrapperBundles.h), configures it before a wrapper
// creates the core, and reads back what the wrapper called and what the
// wrapper answered to the core's host requests. Records are fixed arrays:
// recording allocates nothing, also on the audio thread.
#include "platform/vst2/VstRecords.h"

#include <atomic>
#include <cstdint>
#include <cstring>

class CVSTPlugIn;

namespace wrappers::test {

constexpr int kTestCoreMaxParameters = 64;
constexpr int kTestCoreMaxCalls = 8192;
constexpr int kTestCoreMaxEvents = 2048;
constexpr int kTestCoreMaxChunk = 4096;
constexpr int kTestCoreMaxPrograms = 4;

struct TestCoreParameter {
    char name[64];      // getParameterName
    char label[16];     // getParameterLabel
    char display[32];   // getParameterDisplayForValue ("" keeps "%.3f" of the value)
    bool hasProperties; // getParameterProperties answers true with `properties`
    bool automatable;   // canParameterBeAutomated
    VstParameterProperties properties;
};

struct TestCoreConfig {
    // Parameters; values start at 0.
    int32_t numParams = 4;
    TestCoreParameter params[kTestCoreMaxParameters] = {};
    // Pins: a pin is stereo when its bit is set; unset pins answer false
    // when `describePins` is false.
    int32_t numInputs = 2;
    int32_t numOutputs = 6;
    uint32_t inputStereoMask = 0xFFFFFFFF;
    uint32_t outputStereoMask = 0xFFFFFFFF;
    bool describePins = true;
    // Effect flags.
    bool programChunks = true;
    bool canReplacing = true;
    int32_t initialDelay = 0;
    int32_t tailSize = 0;
    int32_t numPrograms = 1; // at most kTestCoreMaxPrograms
    // fxIdle's answer: non-zero keeps asking for idle.
    int32_t idleAnswer = 0;
    // The chunk getChunk hands out (size 0: getChunk answers 0).
    int32_t chunkSize = 8;
    uint8_t chunk[kTestCoreMaxChunk] = {'T', 'E', 'S', 'T', 'C', 'O', 'R', 'E'};
    // setChunk answers 0 (a state refused, nothing taken) instead of the size.
    bool refuseChunks = false;
    // setChunk makes the restored chunk the one getChunk hands out next (a
    // state that saves as it was restored).
    bool restoreSetsChunk = false;
    char programName[64] = "Test Program";
    // Editor: a frame of this size filled with the colour (0xRRGGBB).
    bool hasEditor = true;
    int16_t editorWidth = 320;
    int16_t editorHeight = 200;
    uint32_t editorColour = 0x336699;
    // Answer of vendorSpecific for 'mrvx' requests other than the real ones.
    VstIntPtr vendorSpecificAnswer = 0;
    // While processing: ask the host for the time (the answer is copied
    // into `timeSeen`) and for the process level.
    bool askTimeWhileProcessing = true;
    // Output i is filled with (i + 1) * outputStep (replacing) or has it
    // added (accumulating); inputs are added to outputs 0 and 1.
    float outputStep = 0.125f;
};

// One recorded operation of the core: its name and arguments.
struct TestCoreCall {
    char name[40];
    int64_t a;
    int64_t b;
    double f;
};

// One host request the core made and the host's answer.
struct TestCoreHostRequest {
    int32_t opcode;
    int32_t index;
    int64_t value;
    int64_t answer;
    bool hadWrapper; // the effect record's user field was set
    char text[64];   // a text request's text, or the host's text answer
};

// One event the core received through processEvents.
struct TestCoreEvent {
    int32_t block;   // number of the processEvents call
    int32_t type;
    int32_t deltaFrames;
    int32_t flags;
    uint8_t midi[4];
    int32_t sysexLength;
    uint8_t sysexFirst;
    uint8_t sysexLast;
    uint8_t sysexHead[4]; // the dump's first bytes (as many as it has)
    uint32_t sysexSum;    // the sum of all its bytes
};

struct TestCoreControl {
    TestCoreConfig config;

    std::atomic<int32_t> callCount{0};
    TestCoreCall calls[kTestCoreMaxCalls];
    std::atomic<int32_t> requestCount{0};
    TestCoreHostRequest requests[kTestCoreMaxCalls];
    std::atomic<int32_t> eventCount{0};
    std::atomic<int32_t> eventBlocks{0};
    TestCoreEvent events[kTestCoreMaxEvents];

    // State seen by the core.
    CVSTPlugIn* lastCore = nullptr;
    float values[kTestCoreMaxPrograms][kTestCoreMaxParameters] = {};
    int32_t program = 0;
    bool cocoaEditor = false;
    bool bypass = false;
    int32_t panelPart = -1;
    int32_t ioBlockSize = 0;
    VstTimeInfo timeSeen{};
    int64_t processLevelSeen = 0;
    int64_t timeRequests = 0;
    float* inputsSeen[2] = {};
    int32_t restoredChunkSize = 0;
    uint8_t restoredChunk[kTestCoreMaxChunk] = {};
    int32_t editorOpens = 0;
    int32_t editorCloses = 0;
    void* editorParent = nullptr;
    // The core is suspended (from suspend to resume): like the real core,
    // a replacing block is silence then (recorded).
    std::atomic<bool> suspended{false};
    // Runs on the caller's thread at the end of the core's calls that ask
    // for it (`Inside` below): the host's code there, a test's seam.
    void (*inside)(const char* call, void* context) = nullptr;
    void* insideContext = nullptr;

    // Back to the starting configuration, nothing recorded.
    void Reset()
    {
        config = TestCoreConfig();
        callCount = 0;
        requestCount = 0;
        eventCount = 0;
        eventBlocks = 0;
        lastCore = nullptr;
        std::memset(values, 0, sizeof values);
        program = 0;
        cocoaEditor = false;
        bypass = false;
        panelPart = -1;
        ioBlockSize = 0;
        timeSeen = VstTimeInfo{};
        processLevelSeen = 0;
        timeRequests = 0;
        inputsSeen[0] = inputsSeen[1] = nullptr;
        restoredChunkSize = 0;
        editorOpens = 0;
        editorCloses = 0;
        editorParent = nullptr;
        suspended = false;
        inside = nullptr;
        insideContext = nullptr;
    }

    // How often the core was called with that name.
    int Count(const char* name) const
    {
        int count = 0;
        const int32_t recorded = callCount < kTestCoreMaxCalls ? callCount.load() : kTestCoreMaxCalls;
        for (int32_t i = 0; i < recorded; ++i)
            count += std::strcmp(calls[i].name, name) == 0;
        return count;
    }
};

} // namespace wrappers::test

// Exports of the test core bundle besides `CreateCVSTPlugInEx`.
extern "C" {
// The process's one control record.
wrappers::test::TestCoreControl* TalvoTestCoreControl();
// Makes the core call its host: a request as the core makes it.
VstIntPtr TalvoTestCoreCallHost(CVSTPlugIn* core, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                float opt);
// The core's realtime-MIDI flag as the wrapper last wrote it.
bool TalvoTestCoreRealtimeMidi(CVSTPlugIn* core);
}
