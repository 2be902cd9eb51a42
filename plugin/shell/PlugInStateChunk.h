#pragma once
// The plug-in's state for the host's song, as one "MIDI" blob of the
// remote model's messages: the host-automation block, then the edit buffer
// of every part the model holds. Restoring gives the automation block back
// to the automation table and puts the parts' dumps back into the model and
// into its chunk queue, from which the synchronisation step sends them to
// the synthesizer. Main thread.
#include <cstdint>
#include <memory>

class CRemoteDevice;

class CPlugInStateChunk {
public:
    // The blob's size (0 before the model is initialised); `data` points to
    // the state's buffer, owned here until the next call or release().
    int32_t save(CRemoteDevice& remote, int32_t partCount, void** data);
    // The size given, as the host expects; a damaged blob restores the items
    // read before the damage and is logged.
    int32_t restore(CRemoteDevice& remote, int32_t partCount, const void* data, int32_t size);
    void release();

private:
    std::unique_ptr<unsigned char[]> mBuffer;
};
