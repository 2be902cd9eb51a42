/*
 * Assembles the INIT dump at compile time: the fixed bytes and the name go into a zeroed dump
 * first, then the two checksums that sum them, and gSingleInitDump refers to the result.
 */
#include "controlcenter/rombridge/SingleInitDump.h"

#include "device/sysex/SingleDumpFormat.h"

namespace {

namespace dump = talvo::sysex::dump;

struct Dump {
    uint8_t bytes[dump::kLongLength];
};

constexpr Dump MakeInitDump()
{
    Dump d{};
    for (size_t i = 0; i < sizeof talvo::sysex::kHeader; ++i)
        d.bytes[i] = talvo::sysex::kHeader[i];
    d.bytes[5] = talvo::sysex::kDeviceId;
    d.bytes[6] = talvo::sysex::kSingleDump;
    constexpr char kName[] = " -Init-   ";
    for (size_t i = 0; i < dump::kNameLength; ++i)
        d.bytes[dump::kNameOffset + i] = uint8_t(kName[i]);
    unsigned sum = 0;
    for (size_t i = dump::kSummedFrom; i < dump::kChecksum1; ++i)
        sum += d.bytes[i];
    d.bytes[dump::kChecksum1] = uint8_t(sum & 0x7F);
    // The sum carries on from the first checksum's own byte, which therefore has to be stored
    // before this loop.
    for (size_t i = dump::kChecksum1; i < dump::kChecksum2; ++i)
        sum += d.bytes[i];
    d.bytes[dump::kChecksum2] = uint8_t(sum & 0x7F);
    d.bytes[dump::kLongLength - 1] = talvo::sysex::kEnd;
    return d;
}

constexpr Dump kInitDump = MakeInitDump();

} // namespace

const uint8_t (&gSingleInitDump)[524] = kInitDump.bytes;
