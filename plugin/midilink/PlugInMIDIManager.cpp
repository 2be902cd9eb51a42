/*
 * Exchanges MIDI event words with the driver through two shared-memory rings and wakes it with a
 * message on its port. One process-wide link holds the port, the mappings and the rings; Init
 * builds it completely or leaves it empty, and Term empties it. Outgoing words go into one ring
 * before a single request is sent, while incoming ones are polled from the other. Without a
 * successful Init, reads and writes return false and the buffer calls do nothing.
 */
#include "plugin/midilink/PlugInMIDIManager.h"

#include "framework/threading/Lock.h"
#include "platform/corefoundation/CFMessagePort.h"
#include "plugin/midilink/RingBuffer.h"
#include "plugin/midilink/SharedMemoryMapping.h"
#include "plugin/util/DebugLog.h"

#include <cstring>
#include <memory>

namespace {

constexpr size_t kFromDriverBytes = 4096;
constexpr size_t kToDriverBytes = 0x4000;

struct GlobalLink {
    Morvex::Threading::Lock lock; // around Init and Term
    CFMessagePortRef port = nullptr;
    CFDataRef requestData = nullptr;
    SharedMemoryMapping fromMemory, toMemory;
    std::unique_ptr<RingBuffer> fromDriver, toDriver;

    // Copes with a half-built link, which lets Init use it to undo a failed start. The ring views
    // point into the mappings, so they go before the memory is unmapped.
    void Release()
    {
        fromDriver.reset();
        toDriver.reset();
        fromMemory.Unmap();
        toMemory.Unmap();
        if (requestData)
            CFRelease(requestData);
        requestData = nullptr;
        if (port) {
            CFMessagePortInvalidate(port);
            CFRelease(port);
        }
        port = nullptr;
    }
};

GlobalLink& Link()
{
    static GlobalLink* link = new GlobalLink; // lives for the process
    return *link;
}

} // namespace

bool PlugInMIDIManager::Init()
{
    GlobalLink& g = Link();
    g.lock.Acquire();
    // Drops the link of an earlier Init, so a repeated call neither leaks the old port nor keeps
    // old mappings.
    g.Release();
    g.port = CFMessagePortCreateRemote(nullptr, CFSTR("TalvoZNWritePort"));
    bool ok = g.port && g.fromMemory.Map("TalvoZNSharedMem", kFromDriverBytes) &&
              g.toMemory.Map("TalvoZNWriteSharedMem", kToDriverBytes);
    if (ok) {
        g.fromDriver = std::make_unique<RingBuffer>(g.fromMemory.Memory(), g.fromMemory.Size());
        g.toDriver = std::make_unique<RingBuffer>(g.toMemory.Memory(), g.toMemory.Size());
        // Only the outgoing ring is reset; the incoming one keeps the indices and events it
        // already has. 0x4000 bytes give 0x4000 / 4 - 3 = 4093 words of capacity.
        g.toDriver->InitOnce(kToDriverBytes);
        const UInt8 zero = 0;
        g.requestData = CFDataCreate(nullptr, &zero, 1);
    } else {
        debug("MIDI driver's global port or shared memory not found");
        g.Release();
    }
    g.lock.Release();
    return ok;
}

void PlugInMIDIManager::Term()
{
    GlobalLink& g = Link();
    g.lock.Acquire();
    g.Release();
    g.lock.Release();
}

bool PlugInMIDIManager::WriteMIDI(unsigned char* bytes, unsigned long length)
{
    GlobalLink& g = Link();
    if (!g.toDriver || !g.port)
        return false;
    // A tail of one to three bytes is ignored: with length 10, the words at 0 and 4 are handled.
    for (unsigned long at = 0; at + 4 <= length; at += 4) {
        if (bytes[at] == 0)
            continue;
        uint32_t word;
        std::memcpy(&word, bytes + at, 4);
        // Words written before a failure stay in the ring, but no request is sent for them.
        if (!g.toDriver->Write(word))
            return false;
    }
    // With no reply mode and zero timeouts, this does not wait for an answer. It is sent even when
    // every word was skipped.
    return CFMessagePortSendRequest(g.port, int32_t('TLVS'), g.requestData, 0, 0, nullptr, nullptr) ==
           kCFMessagePortSuccess;
}

bool PlugInMIDIManager::ReadMIDI(unsigned long* event)
{
    GlobalLink& g = Link();
    uint32_t word;
    // The pointer is tested before Read, so a null `event` does not cost a packet.
    if (!g.fromDriver || !event || !g.fromDriver->Read(word))
        return false;
    *event = word;
    return true;
}

void PlugInMIDIManager::getMIDIBufferStatus(unsigned long& used, unsigned long& free)
{
    GlobalLink& g = Link();
    if (g.toDriver)
        g.toDriver->StatusBytes(used, free);
}

void PlugInMIDIManager::clearBuffer()
{
    GlobalLink& g = Link();
    if (g.toDriver)
        g.toDriver->Clear();
}
