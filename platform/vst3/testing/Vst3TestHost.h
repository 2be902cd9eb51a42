#pragma once
// A VST 3 host for tests: loads a module the way a Linux VST 3 host does
// (dlopen of "<name>.vst3/Contents/x86_64-linux/<name>.so" below
// "/Library/Audio/Plug-Ins/VST3/", ModuleEntry, GetPluginFactory), lists its
// classes and makes instances; an instance is initialised with a named host
// context, driven through its interfaces (processing on a thread of its own
// when asked), moves state through a memory stream, shows views on a
// headless parent and is torn down in the host's order.
#include "platform/vst3/IAudioProcessor.h"
#include "platform/vst3/IComponent.h"
#include "platform/vst3/IEditController.h"
#include "platform/vst3/IPlugView.h"
#include "platform/vst3/IUnitInfo.h"
#include "platform/vst3/testing/HostObjects.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class CImageParent;

namespace vst3test {

constexpr const char kVst3Folder[] = "/Library/Audio/Plug-Ins/VST3/";

class Vst3Instance;

class Vst3TestHost {
public:
    explicit Vst3TestHost(std::string hostName = "Talvo VST3 Test Host");
    ~Vst3TestHost();  // releases the factory, ModuleExit; the module stays mapped
    Vst3TestHost(const Vst3TestHost&) = delete;
    Vst3TestHost& operator=(const Vst3TestHost&) = delete;

    // The module of bundle "<name>.vst3" in the VST 3 folder below the root.
    static std::string modulePath(const std::string& name);
    // Loads that module, enters it and takes its factory.
    bool load(const std::string& name);
    bool loadFile(const std::string& hostPath);
    bool hasSymbol(const char* name) const;
    const std::string& lastError() const { return mError; }

    IPluginFactory* factory() const { return mFactory; }
    PFactoryInfo factoryInfo() const;
    std::vector<PClassInfo2> classes() const;

    // A new instance of class index; null when it cannot be made.
    std::unique_ptr<Vst3Instance> create(int32 classIndex);
    FUnknown* context() const { return static_cast<IHostApplication*>(mContext); }
    HostApplication& application() const { return *mContext; }

private:
    std::string mHostName;
    void* mLibrary = nullptr;
    IPluginFactory* mFactory = nullptr;
    HostApplication* mContext = nullptr;
    std::string mError;
};

// One plug-in instance with its faces. The destructor deactivates,
// terminates and releases as a host closes a plug-in.
class Vst3Instance {
public:
    explicit Vst3Instance(IComponent* component);
    ~Vst3Instance();
    Vst3Instance(const Vst3Instance&) = delete;
    Vst3Instance& operator=(const Vst3Instance&) = delete;

    IComponent* component() const { return mComponent; }
    IAudioProcessor* processor() const { return mProcessor; }
    IEditController* controller() const { return mController; }
    IEditController2* controller2() const { return mController2; }
    IUnitInfo* units() const { return mUnits; }
    IMidiMapping* midiMapping() const { return mMidiMapping; }
    IAudioPresentationLatency* latency() const { return mLatency; }

    // initialize with the context (null: a context without IHostApplication).
    tresult initialize(FUnknown* context);
    RecordingComponentHandler& handler() { return *mHandler; }
    // Gives the controller a fresh recording handler (unit handler or not).
    void useHandler(bool withUnitHandler);
    tresult setup(int32 processMode, int32 maxBlock = 512, double rate = 44100.0, int32 sampleSize = kSample32);
    tresult activate(bool on);
    tresult terminate();

    // Host buffers for the plug-in's audio buses (all channels), or the
    // given shapes.
    void shapeBuses(int32 frames);
    void shapeBuses(const std::vector<int32>& inputs, const std::vector<int32>& outputs, int32 frames);
    AudioBuses& inputs() { return mInputs; }
    AudioBuses& outputs() { return mOutputs; }

    // One process call of frames frames on the calling thread, or on a
    // thread of its own (joined before it returns).
    tresult process(int32 frames, ParameterChanges* changes = nullptr, EventList* events = nullptr,
                    ProcessContext* context = nullptr);
    tresult processOnAudioThread(int32 frames, ParameterChanges* changes = nullptr, EventList* events = nullptr,
                                 ProcessContext* context = nullptr);

    // count blocks on one audio thread while the calling thread pumps its run
    // loop; before(n, ...) scripts block n's changes, events and context.
    using BlockScript = std::function<void(int block, ParameterChanges&, EventList&, ProcessContext&)>;
    void processBlocksOnAudioThread(int count, int32 frames, const BlockScript& before = {},
                                    const std::function<void(int block)>& after = {});

    tresult saveState(MemoryStream& stream);
    tresult loadState(MemoryStream& stream);

    // One of the host's calls into the plug-in, made by `call` on the
    // calling thread: the host holds its lock meanwhile, as it does around
    // saveState and loadState (a restart asked for inside is refused), and
    // records what the plug-in asks of it inside (the handler's
    // callsInsideHostCalls) and every modal window the plug-in opens inside
    // (modalWindowsInside).
    void hostCall(const std::function<void()>& call);
    size_t modalWindowsInside() const { return mModalWindowsInside; }
    void clearModalWindowsInside() { mModalWindowsInside = 0; }

    // The host's own record of the parameters' values, kept as a host keeps
    // one: taken from each parameter's default when the instance is
    // initialised, read again from the controller when the plug-in
    // announces kParamValuesChanged, set by the plug-in's performEdit and by
    // the host's own edits. 0.0 for an ID it does not know.
    ParamValue hostValue(ParamID id) const;
    // An edit made in the host: its record changes now, and the plug-in hears
    // it as a parameter change of the next process call (an inactive
    // plug-in gets none meanwhile).
    void hostEdit(ParamID id, ParamValue value);
    // A host that hands every value the plug-in reports (performEdit) back to
    // the processor as a parameter change of its next process call, and with
    // `toController` sets it on the controller too, just before that call.
    void handEditsBack(bool toController) { mHandEditsBack = toController ? 2 : 1; }
    // Runs once, in the next process call, after the host gathered the
    // call's parameter changes and before it calls the plug-in (what the
    // plug-in reports meanwhile goes with the call after).
    void betweenGatheringAndCall(std::function<void()> action) { mBetweenGatheringAndCall = std::move(action); }

    // The view of that name (null when there is none); released by the
    // session's end.
    IPlugView* createView(FIDString name);

private:
    void takeHostDefaults();
    void hostHeard(const HandlerCall& call);
    void readHostValuesBack();

    IComponent* mComponent = nullptr;
    IAudioProcessor* mProcessor = nullptr;
    IEditController* mController = nullptr;
    IEditController2* mController2 = nullptr;
    IUnitInfo* mUnits = nullptr;
    IMidiMapping* mMidiMapping = nullptr;
    IAudioPresentationLatency* mLatency = nullptr;
    RecordingComponentHandler* mHandler = nullptr;
    AudioBuses mInputs, mOutputs;
    int32 mProcessMode = kRealtime;
    // The sample size of the last set-up: the buffers and the process
    // calls use it (the host goes on with 64-bit samples after a refusal).
    int32 mSampleSize = kSample32;
    std::atomic<size_t> mModalWindowsInside{0}; // host calls on several threads at once
    bool mInitialized = false;
    bool mActive = false;
    mutable std::mutex mHostValuesLock;
    std::map<ParamID, ParamValue> mHostValues;
    std::vector<std::pair<ParamID, ParamValue>> mPendingEdits;
    int mHandEditsBack = 0; // 1 to the processor, 2 to the controller too
    std::vector<std::pair<ParamID, ParamValue>> mHandedBack;
    std::function<void()> mBetweenGatheringAndCall;
};

// A view attached to a headless parent with a recording plug frame.
class ViewSession {
public:
    explicit ViewSession(IPlugView* view);  // takes the reference
    ~ViewSession();                          // removes when attached, releases
    ViewSession(const ViewSession&) = delete;
    ViewSession& operator=(const ViewSession&) = delete;

    IPlugView* view() const { return mView; }
    RecordingPlugFrame& frame() { return *mFrame; }
    CImageParent& parent() { return *mParent; }
    tresult attach(FIDString platformType);
    tresult remove();
    // Idles the parent's frame and writes what it shows as a PNG (a macOS
    // path below the root).
    bool writePNG(const char* path);

private:
    IPlugView* mView;
    RecordingPlugFrame* mFrame;
    std::unique_ptr<CImageParent> mParent;
    bool mAttached = false;
};

} // namespace vst3test
