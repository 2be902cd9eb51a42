#pragma once
// The remote device's side as the plug-in object reaches it: the audio
// block, the host's MIDI, the transport, the host's audio settings (the
// luxury latency offset among them), the automation slots and the output
// selectors. Each call goes to the remote model, which keeps the settings
// for every connection and hands them to its device link; only the
// processing preparation and the first block's question go to the device
// link itself (without one: nothing, and the block is silent). Audio-thread
// calls allocate nothing and take no lock.
#include "plugin/shell/AudioProcessor.h"
#include "plugin/shell/OutputMapping.h"

#include <atomic>
#include <cstdint>
#include <string>

class CParameter;
class CRemoteDevice;
class CVSTAutomationObject;
class CNotificationListener;

class CPlugInRemoteLink : public AudioProcessTarget, public OutputSelectorParameters {
public:
    // The plug-in's latency follows the clock's state.
    class ClockListener {
    public:
        virtual ~ClockListener() = default;
        virtual void clockRunningChanged() = 0;
    };

    CPlugInRemoteLink(COpenResumeGate& gate, ClockListener& listener);

    void setRemoteDevice(CRemoteDevice* remote) { mRemote = remote; }
    CRemoteDevice* remoteDevice() const { return mRemote; }
    void setClockTempoParameter(CParameter* parameter) { mClockTempoParam = parameter; }

    // ---- AudioProcessTarget (audio thread, or the creating thread offline)
    void sendToDevice(const uint8_t* bytes, int32_t length, int64_t time) override;
    void setRealtimeHeuristic(bool on) override;
    void sequencerTransport(bool playing) override;
    void sendAllSoundOff(int64_t time) override;
    void requestSoundOffAtNextBlock() override;
    void setClockTempoIndex(int32_t index) override;
    void clockRunningChanged() override;
    void prepareProcessing(bool offline) override;
    bool isFirstProcessBlock() override;
    void enterAudioThread() override;
    void leaveAudioThread() override;
    void process(float** inputs, float** outputs, int32_t frames, bool replacing, bool offline) override;
    void warnOfflineRendering() override;

    // ---- OutputSelectorParameters (main thread)
    std::optional<int32_t> listIndex(const char* path, int32_t part) override;
    void setFromText(const char* path, int32_t part, const char* text) override;

    // ---- the host's audio settings (main thread)
    void setSampleRate(float rate);
    void setBlockSize(int32_t frames);
    void setIOBlockSize(int32_t frames);
    void setLuxuryLatencyOffset(int32_t samples);
    // The device link's delay in samples; 0 without a device link.
    int32_t getInitialDelay() const;
    int32_t getUSBBlockSize() const;
    // The host's latency in milliseconds to the device link.
    void updateLatency(int32_t milliseconds);
    void suspend();
    void resume();

    // ---- host automation slots (any thread the host uses)
    bool isAutomationSlotUsed(int32_t slot) const;
    float getAutomationValue(int32_t slot) const;
    void setAutomationValue(int32_t slot, float value);
    std::string getParameterName(int32_t slot) const;
    std::string getParameterDisplay(int32_t slot) const;
    std::string getParameterDisplayForValue(int32_t slot, float value) const;
    // The normalised value a text names for the slot; false when it names
    // none (nothing is set).
    [[nodiscard]] bool getParameterValueForText(int32_t slot, const char* text, float& value) const;
    void addAutomationListener(CNotificationListener* listener);

    // Number of output channels the block covers when no device link plays.
    void setNumOutputs(int32_t outputs) { mNumOutputs = outputs; }

    // The offline bounce's warning, noted inside the host's process call;
    // the idle step has the model show it (its updateUI included): true
    // when it was due.
    bool showOfflineWarning();

private:
    COpenResumeGate& mGate;
    ClockListener& mListener;
    CRemoteDevice* mRemote = nullptr;
    CParameter* mClockTempoParam = nullptr;
    int32_t mNumOutputs = 0;
    std::atomic<bool> mOfflineWarningDue{false};
};
