#pragma once
// A test host for RTAS plug-in files, as the real host drives them: loads
// the file from the plug-in folder below the file root (static
// initialisation, InitMachOLibrary), creates the plug-in (NewMachOPlugIn),
// reaches the library through the file's routine descriptor, lists the
// effect types, creates processes and drives their controls, rendering
// (on the calling thread or an audio thread of its own), chunks and view
// ports; offers a MIDI and transport interface; ticks the plug-in's timers
// on virtual time; records the control reports and messages it receives.
#include "platform/carbon/MacWindows.h"
#include "platform/rtas/PlugInChunk.h"
#include "platform/rtas/PlugInHost.h"
#include "platform/rtas/testing/TestHostMidi.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace rtastest {

// Where the host finds plug-in files (a macOS path below the file root).
constexpr char kRtasPlugInFolder[] = "/Library/Application Support/Quillon/Plug-Ins";

class CRtasTestHost {
public:
    // The MIDI interface versions the host offers: 2 (also answers 1), 1, or 0 for none.
    explicit CRtasTestHost(int32_t midiVersion = 2);
    ~CRtasTestHost(); // deletes living processes, closes the plug-in; the file stays loaded

    CRtasTestHost(const CRtasTestHost&) = delete;
    CRtasTestHost& operator=(const CRtasTestHost&) = delete;

    // Loads "<folder>/<bundle>/Contents/MacOS/<file>"; false with the reason in LastError.
    bool Load(const std::string& bundleName, const std::string& fileName);
    bool HasSymbol(const char* name) const;
    // True when Load found the file not yet loaded in the process (its
    // static objects were made by this load).
    bool FreshLoad() const { return mFreshLoad; }
    const std::string& LastError() const { return mError; }
    // NewMachOPlugIn with this host's services; the library's status.
    int16_t NewPlugIn();

    ComponentResult Call(int32_t selector, SRtasCall& call);
    SRtasGroupInfo GroupInfo();
    std::vector<SRtasEffectTypeInfo> EffectTypes();

    // A process of the effect type at that index; 0 when it failed.
    int32_t CreateProcess(int32_t typeIndex, double sampleRate = 44100.0, int32_t blockSize = 512);
    void DeleteProcess(int32_t process);
    SRtasProcessIO IO(int32_t process);

    int32_t ControlCount(int32_t process);
    SRtasControlInfo ControlInfo(int32_t process, int32_t index);
    ComponentResult SetControl(int32_t process, int32_t index, int32_t value);
    int32_t Control(int32_t process, int32_t index);
    std::string ValueString(int32_t process, int32_t index, int32_t value, int32_t size = 256);
    SRtasStemInfo Stem(int32_t process, int32_t index);
    int32_t Latency(int32_t process);

    // The host's block size, which the library reports to the process.
    void SetBlockSize(int32_t process, int32_t size);
    void SetSampleRate(int32_t process, double rate);
    // Host buffers (room for 8192 frames per channel): what the host gives
    // as input, and what it finds in the outputs after a render.
    std::vector<float>& Input(int32_t process, int32_t channel);
    std::vector<float>& Output(int32_t process, int32_t channel);
    // Fills every output with a value before each render (to see what a
    // render leaves untouched).
    void SetOutputFill(float value) { mOutputFill = value; }
    // The host gives no buffer for that output channel (or input channel).
    void OmitOutput(int32_t process, int32_t channel);
    void OmitInput(int32_t process, int32_t channel);
    // One render of `frames` frames on the calling thread.
    void Render(int32_t process, int32_t frames);
    // `blocks` renders on an audio thread of the host's while `mainWork`
    // runs on the calling thread; returns after both are done.
    void RenderOnAudioThread(int32_t process, int32_t blocks, int32_t frames, const std::function<void()>& mainWork);

    // Moves the virtual clock by `seconds` in 10 ms steps, serving the
    // current event loop's timers at each, then the library's idle.
    void Tick(double seconds);
    // Who moves time for Tick instead (a rig that runs its own clock): called
    // with 10 for each step, it must serve the calling thread's run loop.
    void SetClock(std::function<void(uint64_t ms)> run) { mRunClock = std::move(run); }
    void Idle();

    // Chunks.
    int32_t ChunkSize(int32_t process, OSType id);
    // A chunk written into a buffer of the size answered (bytes beyond the
    // written size stay 0xEE); empty when the call failed.
    std::vector<uint8_t> GetChunk(int32_t process, OSType id, ComponentResult* status = nullptr);
    ComponentResult SetChunk(int32_t process, OSType id, std::vector<uint8_t> chunk);
    ComponentResult CompareActiveChunk(int32_t process, std::vector<uint8_t> chunk);
    std::string ChunkName(int32_t process, OSType id);
    int32_t NumChunks(int32_t process);
    OSType ChunkID(int32_t process, int32_t index);

    // View ports on host windows.
    WindowRef NewWindow(const Rect& bounds);
    ComponentResult SetViewPort(int32_t process, WindowRef window); // null closes
    Rect ViewRect(int32_t process);

    CTestHostMidi& Midi() { return mMidi; }

    // Every selector call but the idle one is one of the host's calls into
    // the plug-in; what arrives from the plug-in during one is recorded with
    // the innermost such call on the arriving thread (0: none).
    struct ControlReport {
        int32_t process, index, value;
        int32_t insideSelector = 0;
    };
    std::vector<ControlReport> controlChanges;
    // What the host does with each control report, from inside it on the
    // reporting thread (after recording it): its automation may set the
    // control again.
    std::function<void(const ControlReport&)> onControlChanged;
    std::vector<ControlReport> touches; // value 1 touched, 0 released
    std::vector<std::vector<uint8_t>> messages;
    std::vector<int32_t> messagesInside; // per message, as insideSelector
    // The selector of each call inside which the plug-in opened a modal
    // window (once per window).
    std::vector<int32_t> modalWindowsInside;

private:
    struct ProcessBuffers {
        std::vector<std::vector<float>> inputs, outputs;
        std::vector<float*> inputPointers, outputPointers;
    };
    ProcessBuffers& Buffers(int32_t process);
    static SRtasCall Of(int32_t process, int32_t index = 0, int32_t value = 0, void* data = nullptr);
    void PrepareOutputs(ProcessBuffers& buffers, int32_t frames);

    static CHostMidiInterface* GetMidi(void* host, int32_t version);
    static void ReleaseMidi(void* host, CHostMidiInterface* midi);
    static void ControlChanged(void* host, int32_t process, int32_t index, int32_t value);
    static void ControlTouched(void* host, int32_t process, int32_t index, int32_t touched);
    static void MessagePosted(void* host, int32_t process, const void* record, int32_t size);

    int32_t mMidiVersion;
    CTestHostMidi mMidi;
    SRtasHostContext mContext{};
    void* mHandle = nullptr;
    bool mCreated = false;
    bool mFreshLoad = false;
    PlugInSelectorEntryProc mEntry = nullptr;
    std::string mError;
    std::map<int32_t, ProcessBuffers> mBuffers;
    std::vector<WindowRef> mWindows;
    float mOutputFill = 0.0f;
    std::function<void(uint64_t)> mRunClock;
};

} // namespace rtastest
