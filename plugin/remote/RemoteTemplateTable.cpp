/*
 * Holds the template records as ready-made SysEx messages, so they can be sent, compared and
 * written without conversion. The constructor gives every slot a valid default message; after that
 * store is the checked way in, for single records and for those readFileImage takes from a file,
 * while at() gives direct access to the bytes. fileImage turns the whole table back into a blob
 * that readFileImage accepts.
 */
#include "plugin/remote/RemoteTemplateTable.h"

#include "device/sysex/SysExHeader.h"
#include "plugin/model/MidiMemoryQueue.h"
#include "plugin/remote/MidiStringParameter.h"

#include <cstring>

using namespace remotetemplate;

namespace {
constexpr uint8_t kRecordType = 0x13;
// 0x20 is 32, one past the last knob number and equal to kHeaderRecord, so a header cannot be
// mistaken for a knob.
constexpr uint8_t kHeaderNumber = 0x20;
constexpr uint8_t kPrefix[kPrefixLength] = {talvo::sysex::kStart, talvo::sysex::kManufacturer[0],
                                            talvo::sysex::kManufacturer[1], talvo::sysex::kManufacturer[2], 0x01,
                                            talvo::sysex::kDeviceId, kRecordType};
} // namespace

bool remotetemplate::HasPrefix(const unsigned char* bytes, unsigned long length)
{
    // This assures only 8 bytes; the record byte at offset 8 may be read only after a check of the
    // full length, as store does.
    return bytes && length > unsigned(kPrefixLength) && std::memcmp(bytes, kPrefix, kPrefixLength) == 0;
}

RemoteTemplateTable::RemoteTemplateTable()
{
    for (int t = 0; t < kTemplates; ++t) {
        for (int r = 0; r < kRecords; ++r) {
            uint8_t* record = records[t][r];
            // Clears the whole slot, so the 37 bytes behind a header are defined too.
            std::memset(record, 0, kKnobLength);
            std::memcpy(record, kPrefix, kPrefixLength);
            record[kTemplateByte] = static_cast<uint8_t>(t);
            if (r == kHeaderRecord) {
                record[kRecordByte] = kHeaderNumber;
                std::memcpy(record + kNameOffset, "Init Template   ", kTemplateNameLength);
                record[kHeaderLength - 1] = talvo::sysex::kEnd;
            } else {
                record[kRecordByte] = static_cast<uint8_t>(r);
                std::memset(record + kNameOffset, ' ', kKnobNameLength);
                // The end pair comes first, which makes the MIDI string empty.
                record[kStringOffset] = midistring::kEndLow;
                record[kStringOffset + 1] = midistring::kEndHigh;
                record[kKnobLength - 1] = talvo::sysex::kEnd;
            }
        }
    }
}

RemoteTemplateTable::Place RemoteTemplateTable::store(const unsigned char* bytes, unsigned long length)
{
    if (!HasPrefix(bytes, length))
        return {};
    if (length == kKnobLength) {
        const int t = bytes[kTemplateByte];
        const int k = bytes[kRecordByte];
        // Both numbers come from unsigned bytes, so the upper bounds are enough to keep the index
        // inside the table.
        if (t >= kTemplates || k >= kKnobs)
            return {};
        std::memcpy(records[t][k], bytes, kKnobLength);
        return {t, k};
    }
    // Built in a local copy, so a header refused below leaves the table as it was.
    uint8_t header[kHeaderLength];
    if (length == kOldHeaderLength) {
        // Bytes 0 to 24 keep their places, the flags go in at 25, and the old bytes 25 and 26 move
        // to 26 and 27.
        std::memcpy(header, bytes, kFlagsOffset);
        header[kFlagsOffset] = 0;
        std::memcpy(header + kFlagsOffset + 1, bytes + kFlagsOffset, kOldHeaderLength - kFlagsOffset);
    } else if (length == kHeaderLength) {
        std::memcpy(header, bytes, kHeaderLength);
    } else {
        return {};
    }
    const int t = header[kTemplateByte];
    if (header[kRecordByte] != kHeaderNumber || t >= kTemplates)
        return {};
    std::memcpy(records[t][kHeaderRecord], header, kHeaderLength);
    return {t, kHeaderRecord};
}

std::vector<unsigned char> RemoteTemplateTable::fileImage() const
{
    CMidiMemoryQueue blob;
    for (int t = 0; t < kTemplates; ++t) {
        blob.SendMidiEvent(records[t][kHeaderRecord], kHeaderLength, 0, kCable);
        for (int k = 0; k < kKnobs; ++k)
            blob.SendMidiEvent(records[t][k], kKnobLength, 0, kCable);
    }
    std::vector<unsigned char> image(blob.getBlobSize());
    // An empty result is the sign of failure that saveToFile checks for.
    if (blob.writeBlob(image.data(), static_cast<unsigned long>(image.size())) < 0)
        image.clear();
    return image;
}

bool RemoteTemplateTable::readFileImage(const unsigned char* image, unsigned long size)
{
    CMidiMemoryQueue blob;
    if (!blob.readBlob(image, size))
        return false;
    // Results of store are ignored: an event that is no template record is skipped, and a record
    // the blob lacks keeps its present content.
    for (int n = 0; n < blob.size(); ++n)
        store(blob.getItem(n), blob.getItemSize(n));
    return true;
}
