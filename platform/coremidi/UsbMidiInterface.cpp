/*
 * Runs asynchronous bulk transfers on one USB interface, one read and one write at a time. Open
 * finds the pipes and starts both directions; after that the completions keep them going, ReadDone
 * by calling Read and WriteDone by calling Kick. Write only appends to the queue and kicks it. The
 * open flag gates both loops, so Close clears it before aborting the pipes. Buffers belong to the
 * transfer in flight until its completion arrives.
 */
#include "platform/coremidi/UsbMidiInterface.h"

#include "platform/corefoundation/CFRunLoop.h"
#include "platform/system/Log.h"

#include <cstring>
#include <syslog.h>

namespace platform::coremidi {

namespace {

void Log(const char* what, IOReturn result)
{
    log::Writef(log::Channel::System, LOG_ERR, "MIDI driver: %s (0x%08x)", what, unsigned(result));
}

} // namespace

UsbMidiInterface::UsbMidiInterface(IOUSBInterfaceInterface** itf, PacketSink sink) : mItf(itf), mSink(std::move(sink))
{
}

UsbMidiInterface::~UsbMidiInterface()
{
    Close();
    // Releasing the interface drops completions not yet delivered, so none
    // reaches this object afterwards.
    (*mItf)->Release(mItf);
}

bool UsbMidiInterface::Open()
{
    if (mOpen)
        return true;
    IOReturn result = (*mItf)->USBInterfaceOpen(mItf);
    if (result != kIOReturnSuccess) {
        Log("the MIDI interface cannot be opened", result);
        return false;
    }
    CFRunLoopSourceRef source = nullptr;
    if ((*mItf)->CreateInterfaceAsyncEventSource(mItf, &source) != kIOReturnSuccess || !source) {
        Log("no event source for the MIDI interface", kIOReturnNoMemory);
        (*mItf)->USBInterfaceClose(mItf);
        return false;
    }
    // The source may still be on the run loop from an earlier Open.
    if (!CFRunLoopContainsSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode))
        CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    mInPipe = mOutPipe = 0;
    UInt8 endpoints = 0;
    (*mItf)->GetNumEndpoints(mItf, &endpoints);
    // Pipe numbers start at 1, since 0 is the default control pipe. That leaves 0 free to mean
    // "not found".
    for (UInt8 pipe = 1; pipe <= endpoints; ++pipe) {
        UInt8 direction = 0, number = 0, type = 0, interval = 0;
        UInt16 packet = 0;
        if ((*mItf)->GetPipeProperties(mItf, pipe, &direction, &number, &type, &packet, &interval) !=
                kIOReturnSuccess ||
            type != kUSBBulk)
            continue;
        // Keeps the first bulk pipe of each direction: with OUT at 1 and IN at 2, mOutPipe becomes
        // 1 and mInPipe 2.
        UInt8& slot = direction == kUSBIn ? mInPipe : mOutPipe;
        if (!slot)
            slot = pipe;
    }
    if (!mInPipe || !mOutPipe) {
        Log("the MIDI interface lacks a bulk pipe", kIOReturnNotFound);
        (*mItf)->USBInterfaceClose(mItf);
        return false;
    }
    // Must be set before the next two calls, which do nothing while the interface is closed.
    mOpen = true;
    Read();
    Kick();
    return true;
}

void UsbMidiInterface::Close()
{
    if (!mOpen)
        return;
    // Cleared before the aborts so that their completions start no new transfer. Packets still
    // queued are discarded.
    mOpen = false;
    mPending.clear();
    (*mItf)->AbortPipe(mItf, mInPipe);
    (*mItf)->AbortPipe(mItf, mOutPipe);
    (*mItf)->USBInterfaceClose(mItf);
}

void UsbMidiInterface::Write(const std::vector<uint32_t>& packets)
{
    if (!mOpen)
        return;
    mPending.insert(mPending.end(), packets.begin(), packets.end());
    Kick();
}

void UsbMidiInterface::Read()
{
    // There is a single input buffer, so a second read must not start while one is in flight.
    if (!mOpen || mReading)
        return;
    IOReturn result = (*mItf)->ReadPipeAsync(mItf, mInPipe, mIn.data(), UInt32(mIn.size()), &ReadDone, this);
    if (result == kIOReturnSuccess)
        mReading = true;
    else
        Log("MIDI read not started", result);
}

void UsbMidiInterface::ReadDone(void* refcon, IOReturn result, void* arg0)
{
    auto* self = static_cast<UsbMidiInterface*>(refcon);
    self->mReading = false;
    if (result == kIOReturnSuccess) {
        // On success arg0 carries the number of bytes transferred.
        const size_t bytes = std::min<size_t>(uintptr_t(arg0), self->mIn.size());
        // Takes whole 4-byte packets only: 10 bytes give two packets and the last 2 bytes are
        // ignored.
        for (size_t at = 0; at + 4 <= bytes; at += 4) {
            uint32_t packet = 0;
            std::memcpy(&packet, self->mIn.data() + at, 4);
            if (packet) // padding
                self->mSink(packet);
        }
    } else if (result != kIOReturnAborted && result != kIOReturnNoDevice) {
        Log("MIDI read failed", result);
    }
    // An aborted read also comes through here. If the interface was reopened before this
    // completion arrived, Open's own Read was skipped because mReading was still set, and this
    // call starts it.
    if (result != kIOReturnNoDevice)
        self->Read();
}

void UsbMidiInterface::Kick()
{
    // A non-empty mInFlight marks a running write, whose buffer must stay untouched until
    // WriteDone.
    if (!mOpen || !mInFlight.empty() || mPending.empty())
        return;
    // Fills up to 64 bytes, or 16 packets, so twenty queued packets leave as transfers of 64 and
    // 16 bytes.
    while (!mPending.empty() && mInFlight.size() < kTransferBytes) {
        const uint32_t packet = mPending.front();
        mPending.pop_front();
        const auto* bytes = reinterpret_cast<const uint8_t*>(&packet);
        mInFlight.insert(mInFlight.end(), bytes, bytes + 4);
    }
    IOReturn result =
        (*mItf)->WritePipeAsync(mItf, mOutPipe, mInFlight.data(), UInt32(mInFlight.size()), &WriteDone, this);
    if (result != kIOReturnSuccess) {
        Log("MIDI write not started", result);
        // No completion will follow, so the buffer is emptied here; otherwise each later Kick
        // would return early.
        mInFlight.clear();
    }
}

void UsbMidiInterface::WriteDone(void* refcon, IOReturn result, void*)
{
    auto* self = static_cast<UsbMidiInterface*>(refcon);
    // Empties the buffer before Kick, which takes a non-empty one for a running write.
    self->mInFlight.clear();
    if (result != kIOReturnSuccess && result != kIOReturnAborted && result != kIOReturnNoDevice)
        Log("MIDI write failed", result);
    self->Kick();
}

} // namespace platform::coremidi
