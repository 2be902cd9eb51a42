/*
 * Builds, sends and recognises MIDI messages from a template of byte positions. The add methods
 * fill two lists, structure bytes and parameter bytes, and finish() must follow them before a
 * message is sent or received, because until then the length is one short and shared positions are
 * not marked. Sending runs each byte's encode over a zeroed stack buffer and queues the result;
 * receiving runs each byte's decode over the incoming bytes and stops at the first that refuses.
 */
#include "plugin/model/MidiMessage.h"

#include "plugin/model/MidiQueue.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/util/DebugLog.h"

#include <algorithm>
#include <cstring>

CMidiMessage::~CMidiMessage() = default;

bool CMidiMessage::acceptsIndex(int index) const
{
    if (index >= 0 && index < kMaxLength)
        return true;
    return debug("CMidiMessage %s: byte position %d lies outside 0..%d\n", mName.c_str(), index, kMaxLength - 1);
}

bool CMidiMessage::addStructureByte(int index, int kind, int tag)
{
    if (!acceptsIndex(index))
        return false;
    if (kind < mmStructure::kSysExStart || kind > mmStructure::kProgramChange)
        return debug("CMidiMessage %s: unknown structure kind %d at %d\n", mName.c_str(), kind, index);
    // Until finish() runs, mLength holds the highest position used, not a count: bytes at 0 to 7
    // leave 7 here, and finish() makes it 8.
    mLength = std::max(mLength, index);
    mmStructure* byte;
    if (kind == mmStructure::kControllerId) {
        auto mapped = std::make_unique<mmMappedController>(index);
        // The list owns the object and this pointer only borrows it; it stays valid when the
        // vector grows because the unique_ptr moves, not the object.
        mControllerIdByte = mapped.get();
        byte = mapped.get();
        mStructureBytes.push_back(std::move(mapped));
    } else {
        mStructureBytes.push_back(std::make_unique<mmStructure>(index, kind, tag));
        byte = mStructureBytes.back().get();
    }
    if (mmStructure::isPartKind(kind))
        mPartByte = byte;
    else if (kind == mmStructure::kValue)
        mValueByte = byte;
    return true;
}

bool CMidiMessage::addParameterByte(int index, CParameter* parameter, int part, int mask, int shift)
{
    if (!acceptsIndex(index))
        return false;
    if (!parameter)
        return debug("CMidiMessage %s: no parameter for byte %d\n", mName.c_str(), index);
    if (shift < 0 || shift > 7)
        return debug("CMidiMessage %s: shift %d of byte %d lies outside 0..7\n", mName.c_str(), shift, index);
    mLength = std::max(mLength, index);
    mParameterBytes.push_back(std::make_unique<mmController>(index, parameter, part, mask, shift));
    return true;
}

// Does nothing unless a kControllerId byte was added before, so that byte has to come first.
void CMidiMessage::addMapping(int mapIndex, CParameter* parameter)
{
    if (mControllerIdByte && parameter)
        mControllerIdByte->addMapping(this, mapIndex, parameter);
}

void CMidiMessage::finish()
{
    // A second call would add another 1 to the length.
    if (mFinished)
        return;
    mFinished = true;
    mLength += 1;
    // Linked here rather than while adding, so the value byte and the controller byte may be added
    // in either order.
    if (mValueByte && mControllerIdByte)
        mControllerIdByte->setValueIndex(mValueByte->getIndex());
    // Counts the bytes of both lists at each position; two bit fields sharing position 20 give 2
    // there, so neither is marked single use.
    int uses[kMaxLength] = {};
    for (const auto& byte : mStructureBytes)
        ++uses[byte->getIndex()];
    for (const auto& byte : mParameterBytes)
        ++uses[byte->getIndex()];
    for (const auto& byte : mStructureBytes)
        byte->setSingleUse(uses[byte->getIndex()] == 1);
    for (const auto& byte : mParameterBytes)
        byte->setSingleUse(uses[byte->getIndex()] == 1);
}

void CMidiMessage::build(unsigned char* buffer, int part)
{
    for (const auto& byte : mStructureBytes)
        byte->encode(buffer, part);
    for (const auto& byte : mParameterBytes)
        byte->encode(buffer, part);
}

void CMidiMessage::sendParameter(CMidiQueue* queue, int part, int controllerIndex, int value)
{
    if (!queue || mLength <= 0)
        return;
    unsigned char buffer[kMaxLength] = {};
    build(buffer, part);
    // Comes after build() so that the caller's index and value replace what the template encoded
    // there. The casts keep the low 8 bits: 300 becomes 44.
    if (mControllerIdByte)
        buffer[mControllerIdByte->getIndex()] = static_cast<unsigned char>(controllerIndex);
    if (mValueByte)
        buffer[mValueByte->getIndex()] = static_cast<unsigned char>(value);
    queue->SendMidiEvent(buffer, static_cast<unsigned long>(mLength), -1, 2);
}

void CMidiMessage::sendDump(CMidiQueue* queue, int part, const unsigned char* source)
{
    if (!queue || mLength <= 0)
        return;
    unsigned char buffer[kMaxLength] = {};
    if (source) {
        // Reads mLength bytes, so the source must be at least that long.
        memcpy(buffer, source, static_cast<size_t>(mLength));
        // Shared bit-field bytes are rebuilt from scratch.
        for (const auto& byte : mParameterBytes)
            if (!byte->isSingleUse())
                buffer[byte->getIndex()] = 0;
    }
    build(buffer, part);
    // Set after build(), so this replaces whatever stands at position 9.
    if (mLength > 20) {
        if (mName == "TalvoZN_Singledump")
            buffer[9] = 12;
        else if (mName == "TalvoC_Singledump")
            buffer[9] = 7;
    }
    queue->SendMidiEvent(buffer, static_cast<unsigned long>(mLength), -1, 2);
}

void CMidiMessage::writeParameterInto(unsigned char* dump, CParameterInstance* instance, mmReads* reads)
{
    if (!dump || !instance)
        return;
    const CParameter* parameter = instance->getParameter();
    // Goes on after a match, since several bytes may carry parts of one parameter.
    for (const auto& byte : mParameterBytes)
        if (byte->matches(parameter))
            byte->write(dump, instance->getPart(), reads);
}

bool CMidiMessage::carries(const CParameter* parameter) const
{
    for (const auto& byte : mParameterBytes)
        if (byte->matches(parameter))
            return true;
    return false;
}

bool CMidiMessage::receive(const unsigned char* bytes, unsigned long length, int cable, uint64_t order)
{
    if (!bytes || mLength <= 0 || length != static_cast<unsigned long>(mLength))
        return false;
    int part = mPartByte ? mPartByte->getValue(bytes) : 0;
    // A part number above 15 is decoded as part 0.
    if (part > 15)
        part = 0;
    // Structure bytes come first, so a mismatch among them rejects the message before a parameter
    // byte is decoded.
    for (const auto& byte : mStructureBytes)
        if (!byte->decode(bytes, part, cable, order))
            return false;
    for (const auto& byte : mParameterBytes)
        if (!byte->decode(bytes, part, cable, order))
            return false;
    return true;
}
