/*
 * Links one device to the MIDI driver by looking up its key in a shared slot table and opening the
 * port and rings named there. Init has to come first; Term undoes it and also runs at the start of
 * Init and in the destructor. Start and Stop travel as port messages, whereas events pass through
 * the two rings without a message. Init can succeed with the port or a ring missing, so each later
 * call checks for the part it needs.
 */
#include "plugin/midilink/PluginMIDIConnection.h"

#include "framework/threading/Lock.h"
#include "plugin/util/DebugLog.h"

#include <cstring>

using namespace platform::coremidi;

namespace {

// Serialises Init and Term of every connection in the process.
Morvex::Threading::Lock& ClassLock()
{
    static Morvex::Threading::Lock lock;
    return lock;
}

// Init calls Term while holding the lock, and Term takes it again, so the lock has to be one that
// the same thread can acquire twice.
class ClassLockHolder {
public:
    ClassLockHolder() { ClassLock().Acquire(); }
    ~ClassLockHolder() { ClassLock().Release(); }
    ClassLockHolder(const ClassLockHolder&) = delete;
    ClassLockHolder& operator=(const ClassLockHolder&) = delete;
};

// Largest ring the link maps; the driver's rings are a few pages.
constexpr int32_t kMaxRingBytes = 1 << 20;
// Three header words and one event word.
constexpr int32_t kMinRingBytes = 16;

// Taking the array by reference keeps its full size in `sizeof name`, which bounds the search. The
// names are later used as C strings, so an end inside the field is required; an empty name is
// refused too.
bool Terminated(const char (&name)[kSlotNameBytes])
{
    return name[0] != 0 && std::memchr(name, 0, sizeof name) != nullptr;
}

// The sizes are signed; the lower bound also rejects negative ones before Init casts them to
// size_t.
bool SoundSize(int32_t bytes) { return bytes >= kMinRingBytes && bytes <= kMaxRingBytes; }

} // namespace

PluginMIDIConnection::PluginMIDIConnection(uint32_t key) : mKey(key) {}

PluginMIDIConnection::~PluginMIDIConnection() { Term(); }

// Needs a mapped table, which Init checks beforehand. `slot` is overwritten during the search, so
// its content counts only when the result is true.
bool PluginMIDIConnection::FindSlot(DriverSlot& slot) const
{
    const auto* table = static_cast<const unsigned char*>(mTable.Memory());
    SlotTableHeader header;
    std::memcpy(&header, table, sizeof header);
    if (header.version != 1 && header.version != 2)
        return debug("MIDI driver slot table of version %u ignored", unsigned(header.version));
    size_t count = header.slotCount;
    // The count comes from shared memory; the cap keeps the loop within the table.
    if (count > kMaxSlots) {
        debug("MIDI driver announces %zu slots, the table holds %zu", count, kMaxSlots);
        count = kMaxSlots;
    }
    for (size_t i = 0; i < count; ++i) {
        // A copy, so that what is checked is what is used.
        std::memcpy(&slot, table + sizeof header + i * sizeof slot, sizeof slot);
        // The first slot with the key decides: if it is malformed, the search ends there and no
        // later duplicate is tried.
        if (slot.key != mKey)
            continue;
        if (!Terminated(slot.portName) || !Terminated(slot.writeRingName) || !Terminated(slot.readRingName) ||
            !SoundSize(slot.writeRingBytes) || !SoundSize(slot.readRingBytes))
            return debug("MIDI driver slot %zu for 0x%08x is malformed", i, unsigned(mKey));
        return true;
    }
    return false;
}

bool PluginMIDIConnection::Init()
{
    ClassLockHolder hold;
    Term();
    if (!mTable.Map(kSlotTableName, kSlotTableBytes))
        debug("Shared mem from MIDI driver not found!");
    // Set even when the steps below fail, because Term returns early without it and would leave
    // the table mapped.
    mInitialized = true;

    // Location ID 0 names no device.
    if (!mTable.IsMapped() || mKey == 0 || !FindSlot(mSlot))
        return false;

    CFStringRef name = CFStringCreateWithCString(nullptr, mSlot.portName, kCFStringEncodingMacRoman);
    mPort = name ? CFMessagePortCreateRemote(nullptr, name) : nullptr;
    if (name)
        CFRelease(name);
    if (mPort) {
        const UInt8 zero = 0;
        mRequestData = CFDataCreate(nullptr, &zero, 1);
    }
    // Each stage depends on the one before: no request data means no write ring, and no write ring
    // means no read ring. The result stays true in those cases, since the slot itself was found.
    if (mRequestData && mWriteMemory.Map(mSlot.writeRingName, size_t(mSlot.writeRingBytes))) {
        mWriteRing = std::make_unique<RingBuffer>(mWriteMemory.Memory(), mWriteMemory.Size());
        mWriteRing->InitOnce(mWriteMemory.Size());
    }
    if (mWriteRing && mReadMemory.Map(mSlot.readRingName, size_t(mSlot.readRingBytes)))
        mReadRing = std::make_unique<RingBuffer>(mReadMemory.Memory(), mReadMemory.Size());
    return true;
}

bool PluginMIDIConnection::SendRequest(int32_t msgid)
{
    if (!mPort)
        return false;
    return CFMessagePortSendRequest(mPort, msgid, mRequestData, 0, 0, nullptr, nullptr) == kCFMessagePortSuccess;
}

bool PluginMIDIConnection::Start(int kind)
{
    // The last character sits in the lowest byte of the constant, so adding counts up the final
    // digit: kind 3 gives 'st01' + 2 = 'st03', while kind 0 or 12 gives 'st01' + 8 = 'st09'.
    return SendRequest(int32_t('st01') + ((kind >= 1 && kind <= 8) ? kind - 1 : 8));
}

bool PluginMIDIConnection::Stop() { return SendRequest(int32_t('stop')); }

bool PluginMIDIConnection::WriteMIDI(unsigned char* bytes, unsigned long length)
{
    if (!mWriteRing || !mPort)
        return debug("MIDI write without a connection to the MIDI driver");
    // One word of the ring has to stay empty, hence >= and not >: an empty ring of capacity 4093
    // reports 4093 free words but takes a message of at most 4092. Zero words count here although
    // they are not written. A damaged ring reports 0 and so refuses any length.
    if (length / 4 >= mWriteRing->FreeWords()) {
        // The exchange lets only the first refusal through to the log; the next message that fits
        // arms it again.
        if (!mFullLogged.exchange(true, std::memory_order_relaxed))
            debug("not enough free bytes in midi write buffer");
        return false;
    }
    mFullLogged.store(false, std::memory_order_relaxed);
    for (unsigned long at = 0; at + 4 <= length; at += 4) {
        uint32_t word;
        std::memcpy(&word, bytes + at, 4);
        if (word != 0 && !mWriteRing->Write(word))
            debug("MIDI write buffer full: event %08x dropped", word);
    }
    return true;
}

bool PluginMIDIConnection::ReadMIDI(unsigned long* event)
{
    uint32_t word;
    // `event` is tested before Read, so a null pointer leaves the packet in the ring.
    if (!mReadRing || !event || !mReadRing->Read(word))
        return false;
    *event = word;
    return true;
}

void PluginMIDIConnection::getMIDIBufferStatus(unsigned long& used, unsigned long& free)
{
    if (mWriteRing)
        mWriteRing->StatusBytes(used, free);
}

void PluginMIDIConnection::clearBuffer()
{
    if (mWriteRing)
        mWriteRing->Clear();
}

bool PluginMIDIConnection::sysExWaiting() const
{
    return mWriteRing && mWriteRing->HoldsSysEx();
}

void PluginMIDIConnection::Term()
{
    ClassLockHolder hold;
    // Makes a second call harmless, such as the destructor's after an explicit Term.
    if (!mInitialized)
        return;
    // Each ring view goes before the mapping it points into.
    mWriteRing.reset();
    mWriteMemory.Unmap();
    mReadRing.reset();
    mReadMemory.Unmap();
    if (mRequestData)
        CFRelease(mRequestData);
    mRequestData = nullptr;
    if (mPort) {
        CFMessagePortInvalidate(mPort);
        CFRelease(mPort);
    }
    mPort = nullptr;
    mTable.Unmap();
    mInitialized = false;
}
