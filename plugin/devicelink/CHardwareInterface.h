#pragma once
// The abstract link between the remote model and the synthesizer: it takes
// MIDI for the device, exchanges audio blocks, reports its delay and channel
// counts and tells its listeners when the device comes and goes. Every
// operation has an inert default, so a link overrides only what it serves.
#include "plugin/devicelink/CHardwareInterfaceListener.h"
#include "plugin/model/MidiQueue.h"
#include "platform/system/Mutex.h"

#include <vector>

class CHardwareInterface : public CMidiQueue {
public:
    CHardwareInterface() = default;
    CHardwareInterface(const CHardwareInterface&) = delete;
    CHardwareInterface& operator=(const CHardwareInterface&) = delete;
    // The listeners are not owned: only the list goes.
    ~CHardwareInterface() override = default;

    [[nodiscard]] virtual bool initialize() { return false; }
    virtual void terminate() {}
    virtual void setBlockSize(long) {}
    virtual long getUSBBlockSize() { return 0; }
    virtual void setSampleRate(float) {}
    virtual void setUseTimeStamp(bool) {}
    virtual void setUseLuxuryLatency(bool) {}
    virtual void setLuxuryLatencyOffset(long) {}
    virtual void setUseSampleRateConverter(bool) {}
    virtual void setReportHub(bool) {}
    virtual bool IsInitializing() { return true; }
    virtual void setInitMark() {}
    virtual bool isFirstProcessBlock() { return false; }
    [[nodiscard]] virtual bool monitorOn() { return false; }
    [[nodiscard]] virtual bool monitorOff() { return false; }
    virtual void resume() {}
    virtual void suspend() {}
    virtual long getInitialDelay() { return mInternalInitialDelay; }
    virtual long getInternalInitialDelay() { return 0; }
    virtual long getNumInputs() { return mNumInputs; }
    virtual long getNumOutputs() { return mNumOutputs; }
    virtual void setNumInputs(long count) { mRequestedNumInputs = count; }
    virtual void setNumOutputs(long count) { mRequestedNumOutputs = count; }
    virtual void prepareProcessing(bool /*offline*/) {}
    // One host block: the link's channels in and out, `frames` samples each.
    virtual void audioProcessing(float** inputs, float** outputs, long frames, bool, bool) = 0;
    virtual void sequencerTransportMessage(bool /*playing*/) {}
    virtual void setRealtimeHeuristicOnOff(bool) {}
    virtual void clearMIDIQueue() {}
    virtual void setDefaultMidiQueue(CMidiQueue* queue) { mDefaultMidiQueue = queue; }
    virtual void flushMIDIQueue() {}
    virtual long getMidiQueueLoad() { return 0; }
    // True when the given kind of problem is present (see the link).
    virtual bool getHardwareStatus(int /*kind*/) { return false; }

    // Appends the listener unless it is already registered.
    void addListener(CHardwareInterfaceListener* listener);
    // Removes the listener's entry; nothing when it is not registered. A
    // telling of the listeners under way on another thread (the unplug's,
    // on the device library's removal thread) ends first: once this
    // returns, the listener is told nothing more and its owner may go.
    void removeListener(CHardwareInterfaceListener* listener);

protected:
    void notifyConnected();
    void notifyDisconnected();

    // Added, removed and told under mListenersLock, held while they are
    // told (recursive: a listener may remove itself then).
    std::vector<CHardwareInterfaceListener*> mListeners;
    platform::RecursiveMutex mListenersLock;
    long mNumInputs = 0;
    long mNumOutputs = 0;
    long mRequestedNumInputs = 0;
    long mRequestedNumOutputs = 0;
    long mInternalInitialDelay = 0;
    CMidiQueue* mDefaultMidiQueue = nullptr;
};
