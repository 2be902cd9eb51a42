/*
 * Sorts incoming packets by cable: Receive sends cable 7 to the console line buffer and the others
 * to ReceiveMidi, which delivers short messages directly and collects SysEx through Begin, Append
 * and DeliverSysEx. Two fields per cable hold the assembly state: a length above zero means a
 * SysEx is being built, and a set discard flag means the rest of a message is being swallowed.
 * Nothing here locks, so calls to Receive and Reset must not overlap.
 */
#include "plugin/devicelink/UsbMidiReceiver.h"

#include "platform/system/Log.h"
#include "plugin/util/DebugLog.h"

#include <cstdio>
#include <cstring>
#include <syslog.h>

// The buffers start uninitialised; only the first mSysExLength[cable] bytes of a cable's buffer
// are meaningful.
CUsbMidiReceiver::CUsbMidiReceiver() : mSysEx(new uint8_t[kSysExCables * kSysExCapacity]) {}

void CUsbMidiReceiver::Reset()
{
    // The drop counter is left alone, so it keeps counting across resets.
    for (size_t& length : mSysExLength)
        length = 0;
    for (bool& discarding : mDiscarding)
        discarding = false;
    mConsoleLength = 0;
}

void CUsbMidiReceiver::Receive(const uint8_t packet[4], CMidiQueue* sink)
{
    // The mask folds cables 8 to 15 onto 0 to 7. With 7 going to the console, the cable passed on
    // stays a valid index into the seven SysEx buffers.
    const int cable = (packet[0] >> 4) & 0x07;
    const int index = packet[0] & 0x0F;
    if (cable == 7)
        ReceiveConsole(index, packet);
    else
        ReceiveMidi(cable, index, packet, sink);
}

void CUsbMidiReceiver::Drop(int cable, const char* why)
{
    ++mDropped;
    debug("ERROR: MIDI from the synthesizer: a SysEx on cable %d dropped, %s (%zu bytes of it received; %lu "
          "dropped so far)\n",
          cable, why, mSysExLength[cable], mDropped);
    // Cleared only after the log line above has read it.
    mSysExLength[cable] = 0;
}

void CUsbMidiReceiver::Begin(int cable)
{
    if (mSysExLength[cable] > 0)
        Drop(cable, "its end lost (another message began)");
    mDiscarding[cable] = false;
}

void CUsbMidiReceiver::Discard(int cable, bool ends)
{
    // Only the first stray packet is counted. The flag keeps the following ones quiet until the
    // packet that ends the message clears it.
    if (!mDiscarding[cable])
        Drop(cable, "its start lost");
    mDiscarding[cable] = !ends;
}

void CUsbMidiReceiver::Append(int cable, const uint8_t* bytes, size_t length)
{
    // A SysEx longer than the buffer is not handed on in part: the rest of
    // it goes with it.
    if (mSysExLength[cable] + length > kSysExCapacity) {
        Drop(cable, "longer than the buffer");
        // Set after Drop so the caller sees that the bytes were not stored and that later packets
        // of this message must be swallowed too.
        mDiscarding[cable] = true;
        return;
    }
    std::memcpy(mSysEx.get() + size_t(cable) * kSysExCapacity + mSysExLength[cable], bytes, length);
    mSysExLength[cable] += length;
}

void CUsbMidiReceiver::DeliverSysEx(int cable, CMidiQueue* sink)
{
    if (sink)
        sink->SendMidiEvent(mSysEx.get() + size_t(cable) * kSysExCapacity, mSysExLength[cable], 0, cable);
    mSysExLength[cable] = 0;
}

void CUsbMidiReceiver::ReceiveMidi(int cable, int index, const uint8_t* packet, CMidiQueue* sink)
{
    auto deliver = [&](size_t length) {
        if (sink)
            sink->SendMidiEvent(packet + 1, length, 0, cable);
    };
    const bool starts = packet[1] == 0xF0;
    // Bytes of the cable's SysEx: appended while one is assembled (its
    // packets ending it when `ends`), dropped when its start was lost.
    auto sysEx = [&](size_t length, bool ends) {
        if (starts)
            Begin(cable);
        // A starting packet never lands here, because Begin has just cleared the flag.
        if (!starts && (mSysExLength[cable] == 0 || mDiscarding[cable])) {
            Discard(cable, ends);
            return;
        }
        Append(cable, packet + 1, length);
        // True only when Append has just overflowed. If that packet was also the last one, nothing
        // is left to swallow and the flag is cleared again.
        if (mDiscarding[cable]) {
            mDiscarding[cable] = !ends;
            return;
        }
        if (ends)
            DeliverSysEx(cable, sink);
    };
    switch (index) {
    case 2:
    case 3:
        Begin(cable);
        deliver(size_t(index));
        break;
    case 4:
        sysEx(3, false);
        break;
    case 5:
        // Index 5 has two meanings: a lone F7 closes a SysEx, any other byte is a complete
        // one-byte message.
        if (packet[1] == 0xF7) {
            sysEx(1, true);
        } else {
            Begin(cable);
            deliver(1);
        }
        break;
    case 6:
    case 7:
        // Index 6 carries two bytes and index 7 three, the end byte included.
        sysEx(size_t(index - 4), true);
        break;
    case 15:
        // Real-time bytes may come between a SysEx's packets.
        if (packet[1] >= 0x80 && packet[1] < 0xF8)
            Begin(cable);
        deliver(1);
        break;
    case 12:
    case 13:
        Begin(cable);
        deliver(2);
        break;
    case 8:
    case 9:
    case 10:
    case 11:
    case 14:
        Begin(cable);
        deliver(3);
        break;
    default:
        break; // 0 and 1: reserved
    }
}

void CUsbMidiReceiver::ConsoleAppend(const char* text, size_t length)
{
    // There is no bounds check here; ReceiveConsole keeps the line short enough. It appends only
    // at 1000 characters or fewer and adds at most 9, so with the line end and terminator a line
    // needs at most 1012 of the 1028 bytes.
    std::memcpy(mConsole + mConsoleLength, text, length);
    mConsoleLength += length;
}

void CUsbMidiReceiver::ConsoleEndLine()
{
    ConsoleAppend("\r\n", 2);
    mConsole[mConsoleLength] = '\0';
    // The firmware's text is passed as an argument, not as the format, so a percent sign in it
    // prints as it is.
    platform::log::Writef(platform::log::Channel::System, LOG_DEBUG, "%s", mConsole);
    mConsoleLength = 0;
}

void CUsbMidiReceiver::ReceiveConsole(int index, const uint8_t* packet)
{
    if (mConsoleLength > kConsoleLineLimit)
        ConsoleEndLine(); // an overlong line ends before more is appended
    char text[16];
    switch (index) {
    case 0:
        ConsoleEndLine();
        return;
    case 1:
        ConsoleAppend(text, size_t(std::snprintf(text, sizeof text, "%02X ", packet[1])));
        return;
    case 2:
        ConsoleAppend(text, size_t(std::snprintf(text, sizeof text, "%02X %02X ", packet[1], packet[2])));
        return;
    case 3:
        ConsoleAppend(text,
                      size_t(std::snprintf(text, sizeof text, "%02X %02X %02X ", packet[1], packet[2], packet[3])));
        return;
    case 4:
    case 5:
    case 6:
        // Indexes 4 to 6 carry one to three raw characters, while 1 to 3 are printed as hex.
        ConsoleAppend(reinterpret_cast<const char*>(packet + 1), size_t(index - 3));
        return;
    default:
        return;
    }
}
