#include "wrappers/au/AUEventQueue.h"

#include "plugin/util/DebugLog.h"

#include <cstdlib>
#include <cstring>

namespace wrappers::au {

namespace {
class Hold {
public:
    explicit Hold(pthread_mutex_t& mutex) : mMutex(mutex) { pthread_mutex_lock(&mMutex); }
    ~Hold() { pthread_mutex_unlock(&mMutex); }

private:
    pthread_mutex_t& mMutex;
};
} // namespace

CAUEventQueue::CAUEventQueue()
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mMutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

CAUEventQueue::~CAUEventQueue()
{
    for (VstMidiSysexEvent& event : mSysexEvents)
        std::free(event.sysexDump);
    pthread_mutex_destroy(&mMutex);
}

int CAUEventQueue::FillIndex()
{
    Hold hold(mMutex);
    return int(mFillIndex);
}

void CAUEventQueue::AppendMidi(uint8_t status, uint8_t data1, uint8_t data2, uint32_t offset, bool dualScheduling)
{
    Hold hold(mMutex);
    Block& fill = mBlocks[mFillIndex];
    const Block& rendered = mBlocks[1 - mFillIndex];
    if (!Room(fill.midi, rendered.midi) || fill.events.numEvents >= kBlockPointers) {
        ++mDropped;
        return;
    }
    VstMidiEvent& event = mMidiEvents[mMidiEventIndex];
    std::memset(&event, 0, sizeof event);
    event.type = kVstMidiType;
    event.byteSize = 24;
    event.midiData[0] = char(status);
    event.midiData[1] = char(data1);
    event.midiData[2] = char(data2);
    event.noteOffVelocity = 64;
    if (!dualScheduling) {
        event.deltaFrames = VstInt32(offset);
    } else {
        event.deltaFrames = VstInt32(offset & 0x00FFFFFF);
        if (fill.events.numEvents > 0) {
            const VstInt32 last = fill.events.events[fill.events.numEvents - 1]->deltaFrames;
            if (event.deltaFrames < last) {
                event.deltaFrames = last;
                debug(">>> Shifting event due non-increasing delta\n");
            }
        }
        if (!(offset & 0x01000000))
            event.flags = kVstMidiEventIsRealtime;
    }
    fill.events.events[fill.events.numEvents++] = reinterpret_cast<VstEvent*>(&event);
    ++fill.midi;
    mMidiEventIndex = (mMidiEventIndex + 1) % kRingSize;
}

void CAUEventQueue::AppendSysEx(const uint8_t* bytes, uint32_t length)
{
    char* copy = static_cast<char*>(std::malloc(length ? length : 1));
    if (!copy) {
        ++mDropped;
        return;
    }
    if (length)
        std::memcpy(copy, bytes, length);
    char* previous = nullptr;
    {
        Hold hold(mMutex);
        Block& fill = mBlocks[mFillIndex];
        const Block& rendered = mBlocks[1 - mFillIndex];
        if (!Room(fill.sysex, rendered.sysex) || fill.events.numEvents >= kBlockPointers) {
            ++mDropped;
            previous = copy;
        } else {
            VstMidiSysexEvent& event = mSysexEvents[mSysexEventIndex];
            previous = event.sysexDump;
            std::memset(&event, 0, sizeof event);
            event.type = kVstSysExType;
            event.byteSize = 24;
            event.dumpBytes = VstInt32(length);
            event.sysexDump = copy;
            fill.events.events[fill.events.numEvents++] = reinterpret_cast<VstEvent*>(&event);
            ++fill.sysex;
            mSysexEventIndex = (mSysexEventIndex + 1) % kRingSize;
        }
    }
    std::free(previous);
}

void CAUEventQueue::Empty(Block& block)
{
    block.events.numEvents = 0;
    block.midi = 0;
    block.sysex = 0;
}

// The render thread tries the mutex and never waits for an append.
VstEvents* CAUEventQueue::Swap()
{
    if (pthread_mutex_trylock(&mMutex) != 0)
        return nullptr;
    Empty(mBlocks[1 - mFillIndex]);
    VstEvents* cycle = reinterpret_cast<VstEvents*>(&mBlocks[mFillIndex].events);
    mFillIndex = 1 - mFillIndex;
    pthread_mutex_unlock(&mMutex);
    return cycle;
}

void CAUEventQueue::Rendered(VstEvents* block)
{
    if (!block || pthread_mutex_trylock(&mMutex) != 0)
        return;
    for (Block& each : mBlocks)
        if (reinterpret_cast<VstEvents*>(&each.events) == block)
            Empty(each);
    pthread_mutex_unlock(&mMutex);
}

} // namespace wrappers::au
