// The remote device's way out to the synthesizer: every parameter message,
// host event and message of the model's own leaves here. Events the host's
// audio thread sends are thinned by the controller filter; the device link
// takes the filter's packets in its MIDI service.
#include "plugin/remote/RemoteDevice.h"

#include "plugin/remote/RemoteDeviceProtocol.h"
#include "device/sysex/SysExHeader.h"
#include "platform/system/HostClock.h"
#include "plugin/devicelink/TalvoDeviceObject.h"

namespace {
using remoteprotocol::kControlCable;
constexpr int kChannels = 16;
constexpr unsigned char kMemoryBlockRequest = 0x3A;
constexpr unsigned char kSecondMemoryBlockRequest = 0x3B;
constexpr unsigned long kMemoryBlockBytes = 32;
constexpr unsigned long kMemoryEnd = 0x80000;
// The system tick: 1/60 s.
constexpr uint64_t kNsPerTick = platform::clock::kNsPerSec / 60;
} // namespace

// Hands the filter's packets to the device link's MIDI driver writer.
class CRemoteDevice::FilterWriter : public CControllerFilter::Writer {
public:
    explicit FilterWriter(TalvoDeviceObject& device) : mDevice(device) {}
    [[nodiscard]] bool writePackets(unsigned char* bytes, unsigned long count) override { return mDevice.tc_midiSend(bytes, count); }

private:
    TalvoDeviceObject& mDevice;
};

void CRemoteDevice::SendMidiEvent(const unsigned char* bytes, unsigned long length, long time, int cable)
{
    // An empty message (a state's empty automation item) is nothing to send.
    if (!mDeviceObject || !bytes || !length)
        return;
    // The model's own message, numbered as the change that sends it (inside
    // the gate, where the recall runs too).
    mLastSent.note(bytes, length, CModelGate::Change::order(&mGate));
    if (FilterControllerEvents(bytes, length, time, cable))
        mDeviceObject->SendMidiEvent(bytes, length, time, cable);
}

bool CRemoteDevice::FilterControllerEvents(const unsigned char* bytes, unsigned long length, long, int cable)
{
    // Only the audio thread's events are thinned; the editor's and idle's
    // changes (a host value the gate's holder applied among them), and
    // everything during the initial sync, pass unchanged, and a value of
    // their slot still waiting in the filter is older: it is not sent after
    // them.
    if (!mDeviceObject)
        return true;
    if (mInitialSyncActive || std::this_thread::get_id() != mAudioThread.load()) {
        mFilter->passedBy(bytes, length);
        return true;
    }
    return mFilter->take(bytes, length, cable) == CControllerFilter::Result::kSendNow;
}

void CRemoteDevice::ProcessFilteredEventsQueue(long budget)
{
    walkFilter(budget, false);
}

uint32_t CRemoteDevice::FilteredEventsMark()
{
    return mFilter->mark();
}

long CRemoteDevice::ReleaseFilteredEvents(long budget, uint32_t mark)
{
    if (!mDeviceObject)
        return 0;
    walkFilter(budget, true);
    return mFilter->heldUpTo(mark);
}

long CRemoteDevice::walkFilter(long budget, bool held)
{
    if (!mDeviceObject || mFilter->empty())
        return 0;
    FilterWriter writer(*mDeviceObject);
    CControllerFilter::Writer& out = mFilterWriterSeam ? *mFilterWriterSeam : writer;
    const uint64_t now = platform::clock::Now() / kNsPerTick;
    return held ? mFilter->release(budget, now, out) : mFilter->emit(budget, now, out);
}

void CRemoteDevice::sendAllSoundOff(long time)
{
    static const unsigned char kAllSoundOff[] = {0xB0, 0x78, 0x00};
    if (mDeviceObject)
        mDeviceObject->SendMidiEvent(kAllSoundOff, sizeof kAllSoundOff, time, kControlCable);
}

void CRemoteDevice::sendAllNotesOff(long time)
{
    if (!mDeviceObject)
        return;
    for (int channel = 0; channel < kChannels; ++channel) {
        const unsigned char message[] = {static_cast<unsigned char>(0xB0 | channel), 0x7B, 0x00};
        mDeviceObject->SendMidiEvent(message, sizeof message, time, kControlCable);
    }
}

void CRemoteDevice::setNotesBlocked(bool blocked)
{
    if (!mQueuesBusy && blocked)
        sendAllNotesOff(0);
    mQueuesBusy = blocked;
}

bool CRemoteDevice::requestMemoryBlock(unsigned long address, bool second)
{
    if (!mDeviceObject || address % kMemoryBlockBytes != 0 || address >= kMemoryEnd)
        return false;
    const unsigned char* h = talvo::sysex::kHeader;
    const unsigned char request[] = {h[0],
                                     h[1],
                                     h[2],
                                     h[3],
                                     h[4],
                                     talvo::sysex::kDeviceId,
                                     second ? kSecondMemoryBlockRequest : kMemoryBlockRequest,
                                     static_cast<unsigned char>(address >> 12),
                                     static_cast<unsigned char>((address >> 5) & 0x7F),
                                     talvo::sysex::kEnd};
    mDeviceObject->SendMidiEvent(request, sizeof request, -1, kControlCable);
    return true;
}
