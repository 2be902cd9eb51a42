#include "plugin/remote/RemoteSets.h"

#include "device/sysex/SysExHeader.h"
#include "platform/system/FileRoot.h"
#include "plugin/model/MidiMemoryQueue.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/model/StringParameter.h"
#include "plugin/model/ValueList.h"
#include "plugin/remote/MidiStringParameter.h"
#include "plugin/remote/RemoteDevice.h"
#include "plugin/storage/RepositoryFolders.h"
#include "plugin/storage/SpecialFolders.h"
#include "plugin/util/DebugLog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {
constexpr char kBank[] = "Remote Templates";
constexpr uint8_t kRecordType = 0x13;
constexpr uint8_t kHeaderNumber = 0x20;
constexpr int kPrefixLength = 7;
constexpr uint8_t kPrefix[kPrefixLength] = {talvo::sysex::kStart, talvo::sysex::kManufacturer[0],
                                            talvo::sysex::kManufacturer[1], talvo::sysex::kManufacturer[2], 0x01,
                                            talvo::sysex::kDeviceId, kRecordType};
// Offsets in the records.
constexpr int kTemplateByte = 7;
constexpr int kRecordByte = 8;
constexpr int kNameOffset = 9;
constexpr int kKnobNameLength = 10;
constexpr int kTemplateNameLength = 16;
constexpr int kBehaviourLow = 19;
constexpr int kBehaviourHigh = 20;
constexpr int kStringOffset = 23;
constexpr int kFlagsOffset = 25;
constexpr uint8_t kChannelEnabled = 0x01;
// The RemoteSets file is a blob of 32 x 33 records.
constexpr long kMaxFileSize = 0x40000;

struct KnobTemplate {
    const char* name;
    const char* midiString;
};
constexpr KnobTemplate kKnobTemplates[] = {
    {"Control Change/Portamento Time (Ctrl 5) on Ch 1", "B0 05 FF"},
    {"Control Change/Portamento Time (Ctrl 5) on Ch 2", "B1 05 FF"},
    {"Control Change/Volume (Ctrl 7) on Ch 1", "B0 07 FF"},
    {"Control Change/Volume (Ctrl 7) on Ch 2", "B1 07 FF"},
    {"Control Change/Panorama (Ctrl 10) on Ch 1", "B0 0A FF"},
    {"Control Change/Panorama (Ctrl 10) on Ch 2", "B1 0A FF"},
    {"Control Change/Expression (Ctrl 11) on Ch 1", "B0 0B FF"},
    {"Control Change/Expression (Ctrl 11) on Ch 2", "B1 0B FF"},
    {"Control Change/Portamento On-Off (Ctrl 65) on Ch 1", "B0 41 FF"},
    {"Control Change/Portamento On-Off (Ctrl 65) on Ch 2", "B1 41 FF"},
    {"Control Change/Resonance (Timbre) (Ctrl 71) on Ch 1", "B0 47 FF"},
    {"Control Change/Resonance (Timbre) (Ctrl 71) on Ch 2", "B1 47 FF"},
    {"Control Change/Cutoff (Brillance) (Ctrl 74) on Ch 1", "B0 4A FF"},
    {"Control Change/Cutoff (Brillance) (Ctrl 74) on Ch 2", "B1 4A FF"},
    {"Control Change/All Notes Off (Ctrl 123) on Ch 1", "B0 7B FF"},
    {"Control Change/All Notes Off (Ctrl 123) on Ch 2", "B1 7B FF"},
    {"Other/Pitch Bend on Ch 1", "E0 FF FF"},
    {"Other/Pitch Bend on Ch 2", "E1 FF FF"},
    {"Other/Channel Pressure on Ch 1", "D0 FF"},
    {"Other/Channel Pressure on Ch 2", "D1 FF"},
    {"Other/Program Change on Ch 1", "C0 FF"},
    {"Other/Program Change on Ch 2", "C1 FF"},
    {"Other/Bank Select 0, 0 and Program Change on Ch 1", "B0 00 00 B0 20 00 C0 FF"},
    {"Other/Bank Select 0, 0 and Program Change on Ch 2", "B1 00 00 B1 20 00 C1 FF"},
    {"Roland GS NRPN/Vibrato Rate on Ch 1", "B0 63 01 B0 62 08 B0 06 FF"},
    {"Roland GS NRPN/Vibrato Depth on Ch 1", "B0 63 01 B0 62 09 B0 06 FF"},
    {"Roland GS NRPN/Vibrato Delay on Ch 1", "B0 63 01 B0 62 0A B0 06 FF"},
    {"Roland GS NRPN/Cutoff on Ch 1", "B0 63 01 B0 62 20 B0 06 FF"},
    {"Roland GS NRPN/Resonance on Ch 1", "B0 63 01 B0 62 21 B0 06 FF"},
    {"Roland GS NRPN/TVA-TVF Env Attack Time on Ch 1", "B0 63 01 B0 62 63 B0 06 FF"},
    {"Roland GS NRPN/TVA-TVF Env Decay Time on Ch 1", "B0 63 01 B0 62 64 B0 06 FF"},
    {"Roland GS NRPN/TVA-TVF Env Release Time on Ch 1", "B0 63 01 B0 62 66 B0 06 FF"},
    {"Universal Realtime Sysex/Master Volume", "F0 7F 7F 04 01 FF FF F7"},
    {"Universal Realtime Sysex/Master Fine Tuning", "F0 7F 7F 04 03 00 FF F7"},
    {"Universal Realtime Sysex/Master Coarse Tuning", "F0 7F 7F 04 04 00 FF F7"},
};
constexpr int kKnobTemplateCount = static_cast<int>(sizeof kKnobTemplates / sizeof kKnobTemplates[0]);

// `text` cut or blank-padded to `length` characters.
std::string Padded(const std::string& text, size_t length)
{
    std::string padded = text.substr(0, length);
    padded.resize(length, ' ');
    return padded;
}

bool HasPrefix(const unsigned char* bytes, unsigned long length)
{
    return bytes && length > unsigned(kPrefixLength) && std::memcmp(bytes, kPrefix, kPrefixLength) == 0;
}

CValueList* MakeList(const char* name, int count, const char* const* texts)
{
    auto* list = new CValueList();
    list->setName(name);
    for (int i = 0; i < count; ++i)
        list->addEntry(i, texts[i], i, nullptr);
    return list;
}
} // namespace

// Marks the records as stored or shown by the model itself, so the
// parameters' echoes are not taken for user edits.
class CRemoteSets::Busy {
public:
    explicit Busy(CRemoteSets& sets) : mSets(sets), mWas(sets.mBusy) { sets.mBusy = true; }
    ~Busy() { mSets.mBusy = mWas; }

private:
    CRemoteSets& mSets;
    bool mWas;
};

CRemoteSets::CRemoteSets()
{
    init("Selected Template", 0, kTemplates - 1, 0, false, -1);
    for (int t = 0; t < kTemplates; ++t) {
        for (int r = 0; r < kRecords; ++r) {
            uint8_t* record = mTemplates[t][r];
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
                record[kStringOffset] = midistring::kEndLow;
                record[kStringOffset + 1] = midistring::kEndHigh;
                record[kKnobLength - 1] = talvo::sysex::kEnd;
            }
        }
    }
}

void CRemoteSets::createControls()
{
    if (!mRemoteDevice)
        return;
    std::vector<const char*> init(kTemplates, "Init");
    mTemplateList = MakeList("Selectable Remote Templates", kTemplates, init.data());
    mRemoteDevice->registerValueList(mTemplateList);
    setValueList(mTemplateList);

    auto make = [&](CParameter* parameter, const char* name, int maximum, CValueList* list = nullptr) {
        parameter->init(name, 0, maximum, 0, false, -1);
        if (list) {
            mRemoteDevice->registerValueList(list);
            parameter->setValueList(list);
        }
        mRemoteDevice->adoptParameter(kBank, parameter);
        parameter->addListener(this);
        return parameter;
    };
    const char* const channelTexts[] = {"Disable MIDI channel", "Enable MIDI Channel"};
    std::vector<const char*> knobTemplateNames;
    for (const KnobTemplate& entry : kKnobTemplates)
        knobTemplateNames.push_back(entry.name);
    mTemplateName = make(new CStringParameter(), "Template Name", 0);
    mSelectedKnob = make(new CParameter(), "Selected Knob", kKnobs - 1);
    mKnobName = make(new CStringParameter(), "Knob Name", 0);
    mKnobBehaviour = make(new CParameter(), "Knob Behaviour", 127);
    mMidiString = make(new CMIDIStringParameter(), "MIDI String", 0);
    mChannelBehaviour =
        make(new CParameter(), "MIDI Channel Behaviour", 1, MakeList("Val MIDI Channel Behaviour", 2, channelTexts));
    mMidiStringInfo = make(new CStringParameter(), "MIDI String Info", 0);
    mKnobTemplate = make(new CParameter(), "Knob Template", kKnobTemplateCount - 1,
                         MakeList("Knob Template List", kKnobTemplateCount, knobTemplateNames.data()));
    addListener(this);
    setListIndex(0, 0, true);
}

int CRemoteSets::getShownTemplate() const
{
    return std::clamp(getListIndex(0), 0, kTemplates - 1);
}

int CRemoteSets::getSelectedKnob() const
{
    return mSelectedKnob ? std::clamp(mSelectedKnob->getListIndex(0), 0, kKnobs - 1) : 0;
}

std::string CRemoteSets::templateName(int templateNumber) const
{
    return std::string(reinterpret_cast<const char*>(mTemplates[templateNumber][kHeaderRecord] + kNameOffset),
                       kTemplateNameLength);
}

void CRemoteSets::setListEntry(int templateNumber, const std::string& name)
{
    if (!mTemplateList)
        return;
    for (int part = 0; part < kParts; ++part)
        if (CValueListInstance* list = mTemplateList->getInstance(part))
            list->setEntry(templateNumber, name, templateNumber);
}

void CRemoteSets::SendMidiEvent(const unsigned char* bytes, unsigned long length, long, int)
{
    if (!HasPrefix(bytes, length))
        return;
    Busy busy(*this);
    if (length == kKnobLength) {
        const int t = bytes[kTemplateByte];
        const int k = bytes[kRecordByte];
        if (t >= kTemplates || k >= kKnobs)
            return;
        std::memcpy(knob(t, k), bytes, kKnobLength);
        if (t == getShownTemplate() && k == getSelectedKnob())
            showKnob();
    } else if (length == kOldHeaderLength) {
        uint8_t record[kHeaderLength];
        std::memcpy(record, bytes, kFlagsOffset);
        record[kFlagsOffset] = 0;
        std::memcpy(record + kFlagsOffset + 1, bytes + kFlagsOffset, kOldHeaderLength - kFlagsOffset);
        takeHeader(record);
        showTemplate();
    } else if (length == kHeaderLength) {
        takeHeader(bytes);
    }
}

void CRemoteSets::takeHeader(const unsigned char* record)
{
    const int t = record[kTemplateByte];
    if (record[kRecordByte] != kHeaderNumber || t >= kTemplates)
        return;
    std::memcpy(header(t), record, kHeaderLength);
    setListEntry(t, templateName(t));
    // Set again so that its text refreshes.
    setValue(0, getValue(0), false);
    showTemplate();
}

void CRemoteSets::showTemplate()
{
    Busy busy(*this);
    const int t = getShownTemplate();
    const std::string name = templateName(t);
    if (mTemplateName)
        mTemplateName->setValueFromString(0, name, false);
    setListEntry(t, name);
    CastUpdate(this, 0);
    if (mChannelBehaviour)
        mChannelBehaviour->setListIndex(0, header(t)[kFlagsOffset] & kChannelEnabled, false);
}

void CRemoteSets::showKnob()
{
    Busy busy(*this);
    const uint8_t* record = knob(getShownTemplate(), getSelectedKnob());
    if (mKnobName)
        mKnobName->setValueFromString(
            0, std::string(reinterpret_cast<const char*>(record + kNameOffset), kKnobNameLength), false);
    if (mMidiString)
        mMidiString->setValueFromString(0, midistring::Text(midistring::BytesOf(record + kStringOffset), "FF"), false);
    if (mKnobBehaviour)
        mKnobBehaviour->setValue(0, (record[kBehaviourHigh] & 0x0F) * 16 + (record[kBehaviourLow] & 0x0F), false);
}

void CRemoteSets::showMidiStringInfo()
{
    Busy busy(*this);
    const uint8_t* record = knob(getShownTemplate(), getSelectedKnob());
    if (mMidiStringInfo)
        mMidiStringInfo->setValueFromString(0, midistring::Describe(midistring::BytesOf(record + kStringOffset)),
                                            false);
}

void CRemoteSets::sendToDevice(const uint8_t* record, unsigned long length) const
{
    if (mRemoteDevice)
        mRemoteDevice->SendMidiEvent(record, length, 0, kCable);
}

void CRemoteSets::sendTemplateHeader(CMidiQueue* queue, int t) const
{
    if (queue && t >= 0 && t < kTemplates)
        queue->SendMidiEvent(mTemplates[t][kHeaderRecord], kHeaderLength, 0, kCable);
}

void CRemoteSets::sendTemplateEntry(CMidiQueue* queue, int t, int entry) const
{
    if (queue && t >= 0 && t < kTemplates && entry >= 0 && entry < kKnobs)
        queue->SendMidiEvent(mTemplates[t][entry], kKnobLength, 0, kCable);
}

void CRemoteSets::sendTemplate(CMidiQueue* queue, int t) const
{
    sendTemplateHeader(queue, t);
    for (int k = 0; k < kKnobs; ++k)
        sendTemplateEntry(queue, t, k);
}

void CRemoteSets::CatchSignal(CNotificationCaster* sender, int part)
{
    if (part != 0 || mBusy || !sender)
        return;
    const int t = getShownTemplate();
    const int k = getSelectedKnob();
    CMidiQueue* device = mRemoteDevice;
    if (sender == this) {
        {
            Busy busy(*this);
            showTemplate();
            showKnob();
        }
        if (mRemoteDevice)
            if (CParameter* remotePatch = mRemoteDevice->getParameter("Global Patch Select/Remote Patch"))
                remotePatch->setListIndex(0, t, true);
        sendTemplate(device, t);
        showMidiStringInfo();
    } else if (sender == mTemplateName) {
        std::memcpy(header(t) + kNameOffset, Padded(mTemplateName->getDisplayText(0), kTemplateNameLength).data(),
                    kTemplateNameLength);
        showTemplate();
        sendTemplateHeader(device, t);
    } else if (sender == mChannelBehaviour) {
        uint8_t& flags = header(t)[kFlagsOffset];
        flags = static_cast<uint8_t>((flags & 0x7E) | (mChannelBehaviour->getListIndex(0) != 0 ? kChannelEnabled : 0));
        showTemplate();
        sendTemplateHeader(device, t);
    } else if (sender == mSelectedKnob) {
        {
            Busy busy(*this);
            showKnob();
        }
        showMidiStringInfo();
    } else if (sender == mKnobName) {
        std::memcpy(knob(t, k) + kNameOffset, Padded(mKnobName->getDisplayText(0), kKnobNameLength).data(),
                    kKnobNameLength);
        sendTemplateEntry(device, t, k);
    } else if (sender == mKnobBehaviour) {
        const int value = mKnobBehaviour->getValue(0);
        knob(t, k)[kBehaviourLow] = static_cast<uint8_t>(value & 0x0F);
        knob(t, k)[kBehaviourHigh] = static_cast<uint8_t>((value >> 4) & 0x0F);
        sendTemplateEntry(device, t, k);
    } else if (sender == mMidiString) {
        if (auto* instance = dynamic_cast<CMIDIStringParameterInstance*>(mMidiString->getInstance(0)))
            std::memcpy(knob(t, k) + kStringOffset, instance->getMidiBytes(), midistring::kPairBytes);
        sendTemplateEntry(device, t, k);
        showMidiStringInfo();
    } else if (sender == mKnobTemplate) {
        const int chosen = mKnobTemplate->getListIndex(0);
        if (chosen >= 0 && chosen < kKnobTemplateCount && mMidiString)
            mMidiString->setValueFromString(0, kKnobTemplates[chosen].midiString, true);
        showMidiStringInfo();
    }
}

void CRemoteSets::CatchSignal(CParameter* sender, int part, int entryIndex)
{
    if (sender != this || part != 0 || entryIndex < 0 || entryIndex >= kTemplates || !mTemplateList)
        return;
    CValueListInstance* list = mTemplateList->getInstance(0);
    setTemplateName(entryIndex, list ? list->getText(entryIndex) : std::string());
}

void CRemoteSets::setTemplateName(int t, const std::string& text)
{
    if (t < 0 || t >= kTemplates)
        return;
    const std::string name = Padded(text, kTemplateNameLength);
    std::memcpy(header(t) + kNameOffset, name.data(), kTemplateNameLength);
    if (t == getShownTemplate()) {
        Busy busy(*this);
        if (mTemplateName)
            mTemplateName->setValueFromString(0, name, false);
        showTemplate();
    }
    setListEntry(t, name);
    sendTemplateHeader(mRemoteDevice, t);
}

void CRemoteSets::saveToFile() const
{
    CMidiMemoryQueue blob;
    for (int t = 0; t < kTemplates; ++t)
        sendTemplate(&blob, t);
    std::vector<unsigned char> bytes(blob.getBlobSize());
    if (blob.writeBlob(bytes.data(), static_cast<unsigned long>(bytes.size())) < 0)
        return;
    const std::string path = expandSpecialFolders(RepositoryFolders::kRemoteSets);
    FILE* file = path.empty() ? nullptr : platform::fs::fopen(path.c_str(), "wb");
    if (!file) {
        debug("remote sets: '%s' cannot be written\n", path.c_str());
        return;
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
        debug("remote sets: '%s' not written whole\n", path.c_str());
    std::fclose(file);
}

void CRemoteSets::loadFromFile()
{
    const std::string path = expandSpecialFolders(RepositoryFolders::kRemoteSets);
    FILE* file = path.empty() ? nullptr : platform::fs::fopen(path.c_str(), "rb");
    if (!file)
        return;
    std::vector<unsigned char> bytes(kMaxFileSize);
    const size_t length = std::fread(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    CMidiMemoryQueue blob;
    if (!blob.readBlob(bytes.data(), static_cast<unsigned long>(length))) {
        debug("remote sets: '%s' is damaged; the templates stay as they are\n", path.c_str());
        return;
    }
    for (int n = 0; n < blob.size(); ++n)
        SendMidiEvent(blob.getItem(n), blob.getItemSize(n), 0, kCable);
}
