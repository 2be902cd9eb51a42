/*
 * Writes and recognises single bytes of a MIDI message at each template's index. Structure
 * templates handle fixed bytes, the part and the status bytes; controller templates move parameter
 * values into and out of the buffer. On decode, a parameter is asked through admitDecoded whether
 * the message's order still lets the value in, and the cable then decides the route: 0 means the
 * synthesizer sent it and the change is automated, another number means the host did and the value
 * is just set.
 */
#include "plugin/model/MidiByteTemplates.h"

#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterInstance.h"
#include "device/sysex/SysExHeader.h"
#include "plugin/util/DebugLog.h"

namespace {

unsigned char channelStatus(unsigned char status, int part)
{
    // A parameter without parts (-1) goes out on channel 0.
    return static_cast<unsigned char>(status | (part < 0 ? 0 : part & 0x0F));
}

} // namespace

void mmStructure::encode(unsigned char* buffer, int part)
{
    unsigned char& byte = buffer[mIndex];
    switch (mKind) {
    case kSysExStart: byte = talvo::sysex::kStart; break;
    case kSysExEnd: byte = talvo::sysex::kEnd; break;
    case kByte: byte = static_cast<unsigned char>(mValue); break;
    case kDeviceId: byte = talvo::sysex::kDeviceId; break;
    case kPart: byte = static_cast<unsigned char>(part < 0 ? 0 : part & 0x7F); break;
    case kController: byte = channelStatus(0xB0, part); break;
    case kPolyPressure: byte = channelStatus(0xA0, part); break;
    case kProgramChange: byte = channelStatus(0xC0, part); break;
    default: break; // controller id and value are written by the message
    }
}

// Status bytes are compared without their channel, so 0xB3 passes as a controller message. The
// device id and the part are accepted whatever they hold; the caller reads the part with getValue,
// which gives 3 for 0xB3.
bool mmStructure::decode(const unsigned char* bytes, int, int, uint64_t)
{
    const unsigned char byte = bytes[mIndex];
    switch (mKind) {
    case kSysExStart: return byte == talvo::sysex::kStart || byte == talvo::sysex::kEnd;
    case kSysExEnd: return byte == talvo::sysex::kEnd;
    case kByte: return byte == static_cast<unsigned char>(mValue);
    case kController: return (byte & 0xF0) == 0xB0;
    case kPolyPressure: return (byte & 0xF0) == 0xA0;
    case kProgramChange: return (byte & 0xF0) == 0xC0;
    default: return true;
    }
}

int mmStructure::getValue(const unsigned char* bytes) const
{
    switch (mKind) {
    case kPart:
    case kValue: return bytes[mIndex];
    case kController:
    case kPolyPressure:
    case kProgramChange: return bytes[mIndex] & 0x0F;
    default: return mValue;
    }
}

void mmStructure::setValue(unsigned char* buffer, int value)
{
    // The stored value also changes the template: a kByte template encodes and expects the new
    // value from now on.
    mValue = value;
    buffer[mIndex] = static_cast<unsigned char>(value);
}

void mmController::write(unsigned char* buffer, int part, mmReads* reads)
{
    const int p = partFor(part);
    // Reported before the enabled test, so a disabled field counts as read as well. The enabled
    // state is reported only for a shared byte, because a single-use byte is written without
    // looking at it.
    if (reads)
        reads->read(mParameter, p, !mSingleUse);
    if (!mSingleUse && !mParameter->isEnabled(p))
        return; // a disabled bit field keeps what the buffer holds
    // With mask 0x07 and shift 4 the field is 0x70, and value 5 gives bits 0x50. A shared byte
    // holding 0x0F becomes 0x5F, its other bits kept, so the buffer must have defined contents
    // before the first write; a single-use byte becomes 0x50.
    const unsigned field = (static_cast<unsigned>(mMask) << mShift) & 0xFF;
    const unsigned bits = ((static_cast<unsigned>(mParameter->getValue(p)) & static_cast<unsigned>(mMask)) << mShift) & 0xFF;
    unsigned char& byte = buffer[mIndex];
    byte = static_cast<unsigned char>(mSingleUse ? bits : ((byte & ~field) | bits));
}

bool mmController::decode(const unsigned char* bytes, int part, int cable, uint64_t order)
{
    const int p = partFor(part);
    const int v = static_cast<int>((static_cast<unsigned>(bytes[mIndex]) >> mShift) & static_cast<unsigned>(mMask));
    // A refused value still returns true: the byte was recognised, and false would report the
    // message as not matching.
    if (CParameterInstance* instance = mParameter->getInstance(p); instance && !instance->admitDecoded(order, v))
        return true;
    mParameter->setCurrentValue(p, v);
    if (cable != 0) {
        mParameter->setValue(p, v, mParameter->isPerformance()); // from the host
    } else {
        mParameter->setValueAndAutomate(p, v, false, true); // from the synthesizer
        if (CParameterInstance* instance = mParameter->getInstance(p))
            instance->heldBySynthesizer(v);
    }
    return true;
}

void mmMappedController::addMapping(CMidiMessage* message, int mapIndex, CParameter* parameter)
{
    if (!parameter)
        return;
    if (mapIndex < 0 || mapIndex >= kMaps) {
        debug("mmMappedController::addMapping(): controller %d of %s lies outside 0..127\n", mapIndex,
              parameter->getPath().c_str());
        return;
    }
    // Parameters are appended, so one controller number can carry several, and decode offers the
    // value to each of them.
    mMaps[static_cast<size_t>(mapIndex)].push_back(parameter);
    parameter->setControllerIndexFor(message, mapIndex);
}

bool mmMappedController::decode(const unsigned char* bytes, int part, int cable, uint64_t order)
{
    const int controller = bytes[mIndex];
    // Also guards the table: a byte of 128 or more would index past the end of mMaps.
    if (controller >= kMaps)
        return debug("ERROR: MIDI MESSAGE CORRUPT: Controller Index is %02x!\n", controller);
    if (mValueIndex < 0)
        return debug("ERROR: controller message without a value byte\n");
    const int value = bytes[mValueIndex];
    for (CParameter* parameter : mMaps[static_cast<size_t>(controller)]) {
        // Only values from the synthesizer are held back by a disabled parameter; the host can set
        // it regardless. Each parameter is judged on its own, so one that is skipped does not stop
        // the rest.
        if (cable == 0 && !parameter->isEnabled(part))
            continue;
        if (CParameterInstance* instance = parameter->getInstance(part);
            instance && !instance->admitDecoded(order, value))
            continue;
        if (cable != 0) {
            parameter->setValue(part, value, false);
        } else {
            parameter->setValueAndAutomate(part, value, false, true);
            if (CParameterInstance* instance = parameter->getInstance(part))
                instance->heldBySynthesizer(value);
        }
    }
    return true;
}
