#pragma once
// A small text format that describes another maker's USB device, so tests can
// put such a device on the bus without new code. One statement per line,
// `#` starts a comment, values are numbers (decimal or 0x...) or quoted text:
//
//   device vendor=0x7E56 product=0xA300 release=0x0100 speed=high
//          manufacturer="Vantrel" name="KRN30" serial="K30-0001"   (one line)
//   configuration value=1 power=100
//   interface number=1 alternate=1 class=1 subclass=2 protocol=0
//   format channels=2 bits=32 subframe=4 rates=44100,48000
//   endpoint address=0x81 type=iso sync=async size=512 interval=1
//   request type=0xC0 request=0x49 value=0 index=0 reply=0x10,0x00
//   request type=0x40 request=0x49 reply=ok
//   feature unit=0x0200 channels=2 min=-8192 max=0 volume=-2048 mute=0
//   selector unit=0x0C00 value=1
//   register request=0x49 index=0 value=0x06
//
// A `format` line describes the stream of the interface alternate above it;
// it becomes class descriptors when that alternate is audio streaming (class
// 1, subclass 2), and drives the alternate's isochronous endpoints in either
// case. `request` lines answer class and vendor requests (`reply=` bytes, or
// `ok` for no data); unlisted requests stall. `feature` and `selector` lines
// add audio-class units (unit word = unit ID << 8 | interface) that keep
// their state; `register` lines add vendor device registers of one byte,
// written through wValue and read back (a status byte, a selector). A
// request line's `length=` answers only requests of that length. Every
// class and vendor request is logged. Bulk and interrupt IN endpoints
// send what a test queues; OUT packets are kept.
#include "sim/audio/IsochronousStream.h"
#include "sim/profile/AudioControlUnits.h"
#include "sim/usb/StandardDevice.h"

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// Device-side traffic of chosen bulk or interrupt endpoints, for devices
// whose endpoints do more than send queued packets and keep what arrives,
// and of isochronous IN endpoints that are no audio stream (feedback).
// Called on the bus's thread.
class EndpointBehaviour {
public:
    virtual ~EndpointBehaviour() = default;
    virtual bool Handles(uint8_t address) const = 0;
    virtual void StartOfFrame(uint64_t frame, uint32_t microframe) = 0;
    // As DeviceModel's: -1 or false to NAK.
    virtual int PacketIn(uint8_t address, std::span<uint8_t> packet) = 0;
    [[nodiscard]] virtual bool PacketOut(uint8_t address, std::span<const uint8_t> packet) = 0;
    // The host set a configuration (null: unconfigured); the endpoints of a
    // device with several configurations take their packet sizes from it.
    virtual void ConfigurationChanged(const platform::usb::ConfigurationLayout*) {}
    // A class request to one of its endpoints that the profile does not
    // answer itself (the sampling frequency); none: the endpoint stalls it.
    virtual std::optional<platform::usb::ControlReply> EndpointRequest(const platform::usb::SetupPacket&,
                                                                       std::span<uint8_t>)
    {
        return std::nullopt;
    }
};

// The profile of another maker's full-speed stereo device: an audio-control
// interface, 2 channels of 24 bits out on interface 1 (endpoint 0x01) and in
// on interface 2 (endpoint 0x82) at 44.1 and 48 kHz, then the `extra` lines.
std::string StereoDeviceProfile(uint16_t vendor, uint16_t product, const std::string& extra = "");

class ProfileDevice final : public StandardDevice {
public:
    // Null, with the reason (and line number) in `error` and in the log, for
    // a profile that cannot be read.
    [[nodiscard]] static std::shared_ptr<ProfileDevice> Load(const std::string& text, std::string* error = nullptr);

    uint16_t VendorID() const;
    uint16_t ProductID() const;

    // The stream of an isochronous endpoint, null for any other address.
    IsochronousStream* Stream(uint8_t address);
    void Queue(uint8_t address, std::vector<uint8_t> packet);
    const std::vector<std::vector<uint8_t>>& Received(uint8_t address);
    // The behaviour takes over the endpoints it handles. Add before plugging.
    void AddBehaviour(std::shared_ptr<EndpointBehaviour> behaviour);

    // Class and vendor requests in arrival order, with the data of OUT requests.
    struct LoggedRequest {
        SetupPacket setup;
        std::vector<uint8_t> data;
    };
    std::vector<LoggedRequest> Requests() const;
    void ClearRequests();
    // State of the audio-class units.
    int16_t Volume(uint16_t unit, uint8_t channel) const;
    uint8_t Mute(uint16_t unit, uint8_t channel) const;
    uint8_t Selector(uint16_t unit) const;
    // A vendor register (0 when the profile has none); the device side may
    // change it, as a device whose input locks does.
    uint8_t Register(uint8_t request, uint16_t index) const;
    void SetRegister(uint8_t request, uint16_t index, uint8_t value);

    // DeviceModel
    void StartOfFrame(uint64_t frame, uint32_t microframe) override;
    size_t IsochronousIn(uint8_t address, std::span<uint8_t> packet) override;
    void IsochronousOut(uint8_t address, std::span<const uint8_t> packet) override;
    int PacketIn(uint8_t address, std::span<uint8_t> packet) override;
    [[nodiscard]] bool PacketOut(uint8_t address, std::span<const uint8_t> packet) override;

protected:
    ControlReply ClassRequest(const SetupPacket& setup, std::span<uint8_t> data) override;
    ControlReply VendorRequest(const SetupPacket& setup, std::span<uint8_t> data) override;
    void ConfigurationChanged(uint8_t value) override;
    void AlternateChanged(uint8_t interfaceNumber, uint8_t alternate) override;

public:
    struct Reply {
        uint8_t type = 0;
        uint8_t request = 0;
        std::optional<uint16_t> value;
        std::optional<uint16_t> index;
        std::optional<uint16_t> length;
        std::vector<uint8_t> data;
    };
    struct StreamBinding {
        uint8_t configuration = 0;
        uint8_t interfaceNumber = 0;
        uint8_t alternate = 0;
        uint8_t interval = 1;
        PcmFormat format;
    };
    explicit ProfileDevice(Speed speed);

private:
    ControlReply Answer(const SetupPacket& setup, std::span<uint8_t> data);
    uint32_t IntervalsPerSecond(uint8_t interval) const;
    void Log(const SetupPacket& setup, std::span<const uint8_t> data);

    mutable std::mutex mStateLock;
    AudioControlUnits mUnits;
    std::vector<LoggedRequest> mLog;
    std::map<std::pair<uint8_t, uint16_t>, uint8_t> mRegisters;

    std::vector<Reply> mReplies;
    std::map<uint8_t, std::vector<StreamBinding>> mBindings; // endpoint -> alternates using it
    std::map<uint8_t, std::unique_ptr<IsochronousStream>> mStreams;
    std::map<uint8_t, uint8_t> mStreamInterval;
    std::map<uint8_t, std::deque<std::vector<uint8_t>>> mQueued;
    std::map<uint8_t, std::vector<std::vector<uint8_t>>> mReceived;
    std::vector<std::shared_ptr<EndpointBehaviour>> mBehaviours;
    EndpointBehaviour* BehaviourFor(uint8_t address) const;
    friend class ProfileReader;
};

} // namespace sim
