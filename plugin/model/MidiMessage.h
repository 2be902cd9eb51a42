#pragma once
// A MIDI message template: byte positions filled with fixed structure bytes
// or with parameter values. One template builds the bytes of a parameter
// change or of a whole dump from the model, and recognises an incoming
// message and writes the values it carries back into the parameters.
// Static helpers re-address, rename and re-checksum single dumps.
#include "plugin/model/MidiByteTemplates.h"

#include <memory>
#include <string>
#include <vector>

class CMidiQueue;
class CParameter;
class CParameterInstance;

class CMidiMessage {
public:
    // Byte positions are 0..kMaxLength - 1, so every message is built in a
    // buffer on the stack.
    static constexpr int kMaxLength = 1024;

    CMidiMessage() = default;
    virtual ~CMidiMessage();
    CMidiMessage(const CMidiMessage&) = delete;
    CMidiMessage& operator=(const CMidiMessage&) = delete;

    void setName(const std::string& name) { mName = name; }
    const std::string& getName() const { return mName; }
    int getLength() const { return mLength; }

    // Building (false for a position or kind the template cannot hold).
    [[nodiscard]] bool addStructureByte(int index, int kind, int tag);
    [[nodiscard]] bool addParameterByte(int index, CParameter* parameter, int part, int mask, int shift);
    void addMapping(int mapIndex, CParameter* parameter);
    // Completes the length and marks the positions used by one template only.
    void finish();

    // The message of one parameter change, into the queue.
    void sendParameter(CMidiQueue* queue, int part, int controllerIndex, int value);
    // A whole dump from the model; `source` (length bytes, or null) gives
    // the bytes no template writes.
    void sendDump(CMidiQueue* queue, int part, const unsigned char* source);
    // Writes the instance's parameter into a dump of this template, telling
    // `reads` (may be null) each model value it read.
    void writeParameterInto(unsigned char* dump, CParameterInstance* instance, mmReads* reads = nullptr);
    // Recognises an incoming message and updates the parameters it carries;
    // a message that reached the model at `order` (0: no order) leaves a
    // parameter alone that a newer change set.
    // Whether a byte of the message carries the parameter (a patch dump's
    // template: the parameters a patch sets).
    bool carries(const CParameter* parameter) const;
    [[nodiscard]] bool receive(const unsigned char* bytes, unsigned long length, int cable, uint64_t order = 0);

    // Single dumps of the synthesizer (267 or 524 bytes).
    static void recalcChecksum(unsigned char* bytes, unsigned long length);
    // A single dump of either length as it is sent whole: F0 and F7 at its
    // ends, data bytes (below 80 hexadecimal) between, and its checksums
    // (the second one in the long form) as its bytes give them. A dump cut
    // on the wire and glued to the next message's bytes is none.
    [[nodiscard]] static bool isWholeSingleDump(const unsigned char* bytes, unsigned long length);
    [[nodiscard]] static bool changeTarget(unsigned char* bytes, unsigned long length, int bank, int program);
    [[nodiscard]] static bool changeLocation(unsigned char* bytes, unsigned long length, int program);
    [[nodiscard]] static bool changeName(unsigned char* bytes, unsigned long length, const char* name);

private:
    void build(unsigned char* buffer, int part);
    bool acceptsIndex(int index) const;

    std::vector<std::unique_ptr<mmStructure>> mStructureBytes;
    std::vector<std::unique_ptr<mmController>> mParameterBytes;
    int mLength = 0;
    bool mFinished = false;
    mmStructure* mPartByte = nullptr;
    mmStructure* mValueByte = nullptr;
    mmMappedController* mControllerIdByte = nullptr;
    std::string mName;
};
