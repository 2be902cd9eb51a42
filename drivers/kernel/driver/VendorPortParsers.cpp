// The vendor port's input parsers: MIDI bytes at fixed places of a packet
// into the MIDI block's input rings, and the register reports of the
// routing-register devices (routing and status registers, the control-panel
// button, the foot switch and the device meters). They run in the bus's
// completions.
#include "drivers/kernel/driver/VendorPort.h"

#include "drivers/common/records/DriverProtocol.h"
#include "drivers/kernel/driver/DriverData.h"
#include "drivers/kernel/driver/DriverTestPoints.h"
#include "drivers/kernel/driver/QvDevice.h"
#include "platform/iokit/kernel/IOLib.h"
#include "platform/system/HostClock.h"

// Turns the bytes of a received packet into input-ring data or into device state, with one static
// parser per packet layout. The plain parsers check for a client, then pass fixed slices of the
// packet to putToRings, which wakes the client once. The register parsers build a RegisterWalk on
// the stack: run() decodes the packet word by word, handle() updates registers, meters and flags,
// and the end of the walk turns those flags into notices, a channel change and MIDI bytes.
// Registers, panel arming and foot-switch state outlive a walk because changes and hold times span
// packets; the flags and collected messages do not.
TALVO_KERNEL_BEGIN

namespace {
constexpr uint32_t kStatusReportsChanged = 34;
constexpr uint32_t kFootSwitchReported = 36;
constexpr uint16_t kReportTag = 0xB00B;
// Marks a register that holds no value yet, so that a first report is not mistaken for a change.
constexpr uint16_t kNotRead = 0xFFFF;

const uint8_t* bytesOf(const char* data) { return reinterpret_cast<const uint8_t*>(data); }

// Host ticks are converted to nanoseconds before the division, so differences are true
// milliseconds whatever the tick rate; 1,500,000,000 ns gives 1500.
int64_t systemMillis()
{
    uint64_t ns = 0;
    absolutetime_to_nanoseconds(mach_absolute_time(), &ns);
    return int64_t(ns / 1'000'000);
}
} // namespace

// Needs the MIDI block to exist, since it is used unchecked here; callers test hasClient() first.
// A null bytes1 means that the packet has nothing for port 1.
void ZK::putToRings(const uint8_t* bytes0, int n0, const uint8_t* bytes1, int n1)
{
    reachTestPoint(DriverTestPoint::MidiInputArriving);
    uint32_t stored = m_pMidiSM->input[0].putFrame(bytes0, n0);
    if (bytes1)
        stored += m_pMidiSM->input[1].putFrame(bytes1, n1);
    // One wake serves both rings, and none is sent when neither stored anything.
    if (stored)
        wakeClient();
}

void ZK::inACR_Reg(ZK* port, const char* data, uint32_t received)
{
    if (port->m_pMidiSM && !port->mpMidiUserClient.client())
        IOLog("mpMidiUserClient NULL!\n");
    if (!port->hasClient())
        return;
    port->putToRings(bytesOf(data), int(received), nullptr, 0);
}

void ZK::inACR_M4_C1(ZK* port, const char* data, uint32_t)
{
    if (port->hasClient())
        port->putToRings(bytesOf(data), 4, nullptr, 0);
}

void ZK::inACR_M4_M4_C1(ZK* port, const char* data, uint32_t)
{
    // Bytes 0 to 3 go to port 0 and bytes 4 to 7 to port 1.
    if (port->hasClient())
        port->putToRings(bytesOf(data), 4, bytesOf(data) + 4, 4);
}

void ZK::inACR_M1_C1(ZK* port, const char* data, uint32_t)
{
    // A lone filler byte means no MIDI arrived, so the rings and the client are left alone.
    if (port->hasClient() && bytesOf(data)[0] != kMidiFiller)
        port->putToRings(bytesOf(data), 1, nullptr, 0);
}

void ZK::inACR_M2(ZK* port, const char* data, uint32_t)
{
    IOLog("inACR_M2 %02X %02X\n", int(int8_t(data[0])), int(int8_t(data[1])));
    if (port->hasClient())
        port->putToRings(bytesOf(data), 2, nullptr, 0);
}

void ZK::inACR_Dense(ZK* port, const char* data, uint32_t)
{
    // The packet's last byte stays out of the ring: a packet size of 9 passes on 8 bytes. The size
    // test keeps the count above zero.
    if (port->hasClient() && port->mPacketSize > 1)
        port->putToRings(bytesOf(data), port->mPacketSize - 1, nullptr, 0);
}

// ---- register reports -------------------------------------------------------------------

// One packet of register report words, walked for one of the two parsers,
// with the flags and foot-switch messages its end acts on.
class RegisterWalk {
public:
    // Dereferences the port's device at once, so the port must already have one.
    RegisterWalk(ZK& port, bool footSwitchParser)
        : mPort(port), mDevice(*port.mpDevice), mFootSwitchParser(footSwitchParser)
    {
    }

    // Notices wait until the walk is over, so several changed registers in one packet cause a
    // single mixer notice.
    void run(const uint8_t* packet)
    {
        const uint32_t size = uint32_t(mPort.mPacketSize > 0 ? mPort.mPacketSize : 0);
        // Every word must lie whole within the packet.
        for (uint32_t at = 0; at + 4 <= size; at += 4) {
            const uint8_t* w = packet + at;
            // The first word without the tag ends the walk, and later words are not looked at. The
            // tag is little-endian: bytes 0B B0 66 05 are a report with code 102 and value 5.
            if ((w[0] | w[1] | w[2] | w[3]) == 0 || uint16_t(w[0] | w[1] << 8) != kReportTag)
                break;
            if (w[2] >= 102 && w[2] <= 117)
                handle(w[2], int8_t(w[3]));
        }
        if (mFootSwitchParser)
            finishFootSwitchPacket();
        else if (mMixer)
            mDevice.stcNotify(STC_MixerValuesChanged, 0);
    }

private:
    using Role = KernelDeviceRole;

    void handle(uint8_t code, int8_t value)
    {
        // The value is sign-extended, so 0x80 is kept as 0xFF80. The low eight bits, which the
        // status tests use, stay as received.
        const uint16_t v = uint16_t(int16_t(value));
        switch (code) {
        case 102:
        case 103:
            // Only a real change raises the mixer flag; a repeated report stays silent.
            if (mDevice.mRegisters[code - 102] != v) {
                mDevice.mRegisters[code - 102] = v;
                mMixer = true;
            }
            break;
        case 104: mFootSwitchParser ? statusReport(v) : statusBit(v); break;
        case 105:
        case 106:
            if (mFootSwitchParser) {
                code == 106 ? footSwitchPress(value) : footSwitchRelease(value);
                // Set even when the value matches no known press or release, so the notice does
                // not depend on a MIDI message being produced.
                mFootSwitch = true;
            }
            break;
        case 107:
            meter(6, value);
            if (DriverData* data = mDevice.getDriverData())
                data->addToOutputPeak(31, 1);
            break;
        case 116:
        case 117:
            if (!mFootSwitchParser)
                IOLog(code == 116 ? "Get digital in 1 %d\n" : "Get digital in 2 %d\n", int(value));
            meter(code - 101, value);
            break;
        default: meter(code - 101, value); break; // 108 to 115: entries 7 to 14
        }
    }

    void meter(uint32_t entry, int8_t value)
    {
        if (DriverData* data = mDevice.getDriverData())
            data->setOutputPeak(entry, value);
    }

    bool isRRCorD() const { return mDevice.hasRole(Role::RRC) || mDevice.hasRole(Role::RRD); }

    // Sorts a status change into a button edge or a status change. With old 0x00, a new 0x10 sets
    // both the status and configuration flags, 0x04 sets only the status flag, and 0x02 goes to
    // the button rule alone.
    void statusReport(uint16_t v)
    {
        uint16_t& reg = mDevice.mRegisters[2];
        const uint16_t old = reg;
        // The first report is only adopted: with nothing to compare against, it must not trigger a
        // notice or a channel change.
        if (v == old || old == kNotRead) {
            reg = v;
            return;
        }
        if ((v ^ old) & 0x02) {
            IOLog("USB: %s\n", "Activate control Panel?");
            buttonRule(v);
        } else {
            mStatus = true;
            if (!((v ^ old) & 0x04)) {
                mConfiguration = true;
                if (!isRRCorD())
                    IOLog("USB: %s\n", "Changing config!");
            }
        }
        // Stored before the walk ends, because applyConfiguration() reads the mode bits back from
        // this register.
        reg = v;
        // These two roles keep the register current but never reach the configuration step or the
        // status notice.
        if (isRRCorD())
            mStatus = mConfiguration = false;
    }

    void statusBit(uint16_t v)
    {
        uint16_t& reg = mDevice.mRegisters[2];
        if (reg == kNotRead)
            return;
        if ((v ^ reg) & 0x02) {
            IOLog("USB: %s\n", "Activate control Panel?");
            buttonRule(v);
        }
        // Only the button bit is taken over: register 0x10 with report 0x02 becomes 0x12. The
        // other bits keep their old values, so a configuration change is not swallowed here.
        reg = uint16_t((reg & ~0x02) | (v & 0x02));
    }

    // Called only when bit 0x02 has changed, so each call is an edge; a clear bit means pressed.
    // RRD acts on the release, the other roles on the press.
    void buttonRule(uint16_t v)
    {
        const bool released = (v & 0x02) != 0;
        if (mDevice.hasRole(Role::RRD)) {
            if (!released) {
                IOLog("USB: %s %d\n", "Don't activate control Panel!", 0);
                // A press while already armed keeps the first arming time, so the window is not
                // extended.
                if (!mPort.mPanelArmed) {
                    mPort.mPanelArmed = 1;
                    mPort.mPanelArmTime = mach_absolute_time();
                }
                return;
            }
            IOLog("USB: %s %d\n", "Activate control Panel!", 2);
            if (mPort.mPanelArmed && mach_absolute_time() - mPort.mPanelArmTime < ZK::kPanelWindow)
                mDevice.stcNotify(STC_ActivateControlPanel, 0);
            else
                IOLog("USB: %s\n", "Don't activate control Panel, too late!");
            // Disarmed whether or not the release came in time, so the next press starts a new
            // window.
            mPort.mPanelArmed = 0;
            return;
        }
        if (!released) {
            IOLog("USB: %s\n", "Activate control Panel!");
            mDevice.stcNotify(STC_ActivateControlPanel, 0);
        } else {
            IOLog("USB: %s %d\n", "Don't activate control Panel?", 2);
        }
    }

    void message(uint8_t note, uint8_t velocity)
    {
        // A 512-byte packet has 128 words, and a word adds at most two messages, which gives the
        // limit of 256.
        if (mMessages >= ZK::kMaxFootSwitchMessages)
            return; // two per word fit; a packet never holds more
        uint8_t* m = mMessageBytes + 3 * mMessages++;
        // Note-on for MIDI channel 1; by the MIDI standard, velocity 0 ends the note.
        m[0] = 0x90;
        m[1] = note;
        m[2] = velocity;
    }

    void longPress(RRFootSwitch& f)
    {
        message(0x5D, 0x7F);
        message(0x5D, 0x00);
        // Leaving state 4 keeps the later release from sending a second message for the same
        // press.
        f.state = 0;
    }

    void footSwitchPress(int8_t value)
    {
        RRFootSwitch& f = gRRFootSwitch;
        const int64_t now = systemMillis();
        switch (uint8_t(value)) {
        case 1:
            f.pushedMillis = now;
            f.state = 4;
            break;
        case 2:
            message(0x5B, 0x7F);
            f.state = 1;
            break;
        case 3:
            message(0x5C, 0x7F);
            f.state = 2;
            break;
        // Lets a long press go out while the switch is still held. Pressed at 1000 ms, a report at
        // 1500 is too early, and one at 1501 sends it.
        case 0x41:
            if ((f.state == 3 || f.state == 4) && now - f.pushedMillis >= ZK::kLongPressMs) {
                longPress(f);
                f.pushedMillis = 0;
            }
            break;
        default: break;
        }
    }

    void footSwitchRelease(int8_t value)
    {
        RRFootSwitch& f = gRRFootSwitch;
        switch (uint8_t(value)) {
        case 1:
            if (f.state == 4) {
                // Decides a press that is still open at release: 500 ms is short and sends note
                // 0x5E, 501 ms is long and sends note 0x5D.
                if (systemMillis() - f.pushedMillis >= ZK::kLongPressMs) {
                    longPress(f);
                } else {
                    message(0x5E, 0x7F);
                    message(0x5E, 0x00);
                    f.state = 3;
                }
            }
            f.pushedMillis = 0;
            break;
        case 2:
            message(0x5B, 0x00);
            f.state = 0;
            break;
        case 3:
            message(0x5C, 0x00);
            f.state = 0;
            break;
        default: break;
        }
    }

    void finishFootSwitchPacket()
    {
        // The channel change comes first, so the notices below go out after the new counts have
        // been handed to the device.
        if (mConfiguration)
            applyConfiguration();
        if (mMixer)
            mDevice.stcNotify(STC_MixerValuesChanged, 0);
        if (mStatus && (mDevice.hasRole(Role::RRA) || mDevice.hasRole(Role::RRB)))
            mDevice.stcNotify(kStatusReportsChanged, 0);
        if (mFootSwitch)
            mDevice.stcNotify(kFootSwitchReported, 0);
        // Without a client the collected messages are dropped with the walk, though the
        // foot-switch state has already moved on.
        if (mMessages == 0 || !mPort.hasClient())
            return;
        const uint32_t bytes = 3 * mMessages;
        IOLog("Sending %d bytes to midi", int(bytes));
        for (uint32_t i = 0; i < bytes; ++i)
            IOLog(" %02X", mMessageBytes[i]);
        IOLog("\n");
        mPort.putToRings(mMessageBytes, int(bytes), nullptr, 0);
    }

    void applyConfiguration()
    {
        mDevice.mConfigChanged = true;
        const uint16_t s = mDevice.mRegisters[2];
        const bool rrb = mDevice.hasRole(Role::RRB);
        int inputs = 6;
        int outputs = 4;
        // Bit 0x10 is tested first and wins over 0x08: on RRB, 0x18 gives 2x2, 0x08 gives 4 inputs
        // and 6 outputs, and neither bit gives 6 and 4. RRA ends at 2x2 either way.
        if (s & 0x10) {
            IOLog("USB: %s\n", "Go to 2x2 mode");
            mDevice.mOutMixerMode = 0;
            inputs = outputs = 2;
        } else if (rrb && (s & 0x08)) {
            IOLog("USB: %s\n", "Go to 4x6 mode");
            mDevice.mOutMixerMode = 1;
            inputs = 4;
            outputs = 6;
        } else if (rrb) {
            IOLog("USB: %s\n", "Go to 6x4 mode");
            mDevice.mOutMixerMode = 2;
        } else if (mDevice.hasRole(Role::RRA)) {
            inputs = outputs = 2;
        }
        IOLog("USB: %s\n", "Before setReadChannels");
        mDevice.setReadChannels(inputs, outputs);
    }

    ZK& mPort;
    QvDevice& mDevice;
    const bool mFootSwitchParser;
    bool mMixer = false;
    bool mStatus = false;
    bool mConfiguration = false;
    bool mFootSwitch = false;
    uint32_t mMessages = 0;
    // Not initialised; only the first 3 * mMessages bytes are valid.
    uint8_t mMessageBytes[3 * ZK::kMaxFootSwitchMessages];
};

void ZK::inACR_RRFootSwitch(ZK* port, const char* data, uint32_t)
{
    RegisterWalk(*port, true).run(bytesOf(data));
}

void ZK::inACR_RRDigitalIn(ZK* port, const char* data, uint32_t)
{
    RegisterWalk(*port, false).run(bytesOf(data));
}

TALVO_KERNEL_END
