// The single-dump helpers of CMidiMessage: re-addressing, renaming and the
// two checksums of a single dump of the synthesizer.
#include "plugin/model/MidiMessage.h"
#include "device/sysex/SingleDumpFormat.h"

#include <cstring>

namespace {

using namespace talvo::sysex::dump;

// The length is tested before any byte is read, so `minimum` must cover the header and byte 6.
bool isSingleDump(const unsigned char* bytes, unsigned long length, unsigned long minimum)
{
    return bytes && length >= minimum && memcmp(bytes, talvo::sysex::kHeader, sizeof(talvo::sysex::kHeader)) == 0 &&
           bytes[6] == talvo::sysex::kSingleDump;
}

} // namespace

void CMidiMessage::recalcChecksum(unsigned char* bytes, unsigned long length)
{
    WriteChecksums(bytes, length);
}

bool CMidiMessage::isWholeSingleDump(const unsigned char* bytes, unsigned long length)
{
    // Only the two known lengths pass, which also makes the reads at `length - 1` and at byte 6
    // valid.
    if (!bytes || (length != kShortLength && length != kLongLength) || bytes[0] != talvo::sysex::kStart ||
        bytes[length - 1] != talvo::sysex::kEnd || bytes[6] != talvo::sysex::kSingleDump)
        return false;
    // Between the start and end bytes, MIDI allows only data bytes, which have the top bit clear.
    for (unsigned long i = 1; i + 1 < length; ++i)
        if (bytes[i] >= 0x80)
            return false;
    // The second checksum is compared only at the long length; a short dump passes on the first
    // alone.
    return bytes[kChecksum1] == SevenBitSum(bytes, kSummedFrom, kChecksum1) &&
           (length < kLongLength || bytes[kChecksum2] == SevenBitSum(bytes, kSummedFrom, kChecksum2));
}

// A dump that is refused is left untouched; otherwise device, bank and program are overwritten in
// place.
bool CMidiMessage::changeTarget(unsigned char* bytes, unsigned long length, int bank, int program)
{
    if (!isSingleDump(bytes, length, 266))
        return false;
    bytes[5] = talvo::sysex::kDeviceId;
    bytes[7] = static_cast<unsigned char>(bank);
    bytes[8] = static_cast<unsigned char>(program);
    recalcChecksum(bytes, length);
    return true;
}

bool CMidiMessage::changeLocation(unsigned char* bytes, unsigned long length, int program)
{
    if (!isSingleDump(bytes, length, 267))
        return false;
    // Unlike changeTarget, this leaves the bank in byte 7 as it was.
    bytes[5] = talvo::sysex::kDeviceId;
    bytes[8] = static_cast<unsigned char>(program);
    recalcChecksum(bytes, length);
    return true;
}

bool CMidiMessage::changeName(unsigned char* bytes, unsigned long length, const char* name)
{
    if (!isSingleDump(bytes, length, 267))
        return false;
    // Once set, `ended` stays set, so nothing past the terminator is read and the rest of the
    // field becomes spaces. A null name blanks the whole field.
    bool ended = !name;
    for (unsigned long i = 0; i < kNameLength; ++i) {
        unsigned char c = ' ';
        if (!ended && name[i] == '\0')
            ended = true;
        if (!ended) {
            c = static_cast<unsigned char>(name[i]);
            // Control characters become spaces and bytes from 0x80 up become 0x7F, so each stored
            // byte fits seven bits: 0x0A gives 0x20, 0xE4 gives 0x7F.
            if (c <= 0x1F)
                c = ' ';
            else if (c >= 0x80)
                c = 0x7F;
        }
        bytes[kNameOffset + i] = c;
    }
    // Comes after the last name byte is written, because the checksums are computed from the
    // buffer's contents.
    recalcChecksum(bytes, length);
    return true;
}
