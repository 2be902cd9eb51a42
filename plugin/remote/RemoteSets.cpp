/*
 * Keeps the template records, the parameters that show them, the synthesizer and the user's file
 * in step. An arriving record goes through SendMidiEvent into mTemplates and from there to the
 * controls; a user's edit comes in through CatchSignal, is written into the record's bytes and
 * goes out to the device. Both paths change the same controls, so mBusy tells the model's own
 * updates from edits. mSaved is the state last shared with the file, which saveToFile compares and
 * merges against. The device has to be set before createControls, which does nothing without it.
 */
#include "plugin/remote/RemoteSets.h"

#include "device/sysex/SysExHeader.h"
#include "plugin/model/MidiMemoryQueue.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/model/StringParameter.h"
#include "plugin/model/ValueList.h"
#include "plugin/remote/MidiStringParameter.h"
#include "plugin/remote/RemoteDevice.h"
#include "plugin/storage/File.h"
#include "plugin/storage/FileSave.h"
#include "plugin/storage/RepositoryFolders.h"
#include "plugin/storage/SpecialFolders.h"
#include "plugin/util/DebugLog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace remotetemplate;

namespace {
constexpr char kBank[] = "Remote Templates";
// The RemoteSets file is a blob of 32 x 33 records.
constexpr size_t kMaxFileSize = 0x40000;

// FF in midiString marks where the control's value goes; in a record it becomes the nibble pair 0F
// 0F. A string has to fit the record's 20 pairs; the longest below take 9.
struct KnobTemplate {
    const char* name;
    const char* midiString;
};
// An entry's position is also its index in the "Knob Template List", so the list and this table
// have to keep the same order.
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
    // Both cases end at exactly `length`: for 16, "Lead" gets 12 blanks and a 20-character name
    // loses its last 4. The callers' fixed-size copies rely on that.
    std::string padded = text.substr(0, length);
    padded.resize(length, ' ');
    return padded;
}

// Each entry's value is its index. The list is allocated here and the caller has to hand it on, as
// createControls does with registerValueList.
[[nodiscard]] CValueList* MakeList(const char* name, int count, const char* const* texts)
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
    // The earlier state is kept and put back, so guards can nest: when showTemplate ends inside
    // SendMidiEvent, mBusy stays set until the outer guard ends too.
    explicit Busy(CRemoteSets& sets) : mSets(sets), mWas(sets.mBusy) { sets.mBusy = true; }
    ~Busy() { mSets.mBusy = mWas; }

private:
    CRemoteSets& mSets;
    bool mWas;
};

CRemoteSets::CRemoteSets() { init("Selected Template", 0, kTemplates - 1, 0, false, -1); }

void CRemoteSets::createControls()
{
    if (!mRemoteDevice)
        return;
    // Placeholder texts; setListEntry puts the real names in as headers arrive or templates are
    // shown.
    std::vector<const char*> init(kTemplates, "Init");
    mTemplateList = MakeList("Selectable Remote Templates", kTemplates, init.data());
    mRemoteDevice->registerValueList(mTemplateList);
    setValueList(mTemplateList);

    // Sets up one editing parameter. The listener comes last, so nothing the earlier steps signal
    // is taken here for an edit of a control not yet assigned to its member.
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
    // Has to precede the selection below: CatchSignal, reached through this registration, is what
    // fills the controls and sends the template.
    addListener(this);
    setListIndex(0, 0, true);
}

int CRemoteSets::getShownTemplate() const
{
    // The table's at() checks no bounds, so the number is clamped here before it is used as an
    // index.
    return std::clamp(getListIndex(0), 0, kTemplates - 1);
}

int CRemoteSets::getSelectedKnob() const
{
    // Knob 0 stands in until createControls has made the parameter.
    return mSelectedKnob ? std::clamp(mSelectedKnob->getListIndex(0), 0, kKnobs - 1) : 0;
}

std::string CRemoteSets::templateName(int templateNumber) const
{
    // The name in a record has no terminating zero, hence the explicit length; the result has 16
    // characters, blanks included.
    return std::string(reinterpret_cast<const char*>(mTemplates.at(templateNumber, kHeaderRecord) + kNameOffset),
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
    // A refused record gives {-1, -1}, which matches neither branch below: the header's number is
    // 32 and the shown template is at least 0. A knob that is stored but not on show changes no
    // control.
    const RemoteTemplateTable::Place place = mTemplates.store(bytes, length);
    if (place.record == kHeaderRecord)
        takeHeader(place.templateNumber);
    else if (place.templateNumber == getShownTemplate() && place.record == getSelectedKnob())
        showKnob();
    // An old header shows its template once more.
    if (length == kOldHeaderLength)
        showTemplate();
}

void CRemoteSets::takeHeader(int t)
{
    // The entry gets its new name before the value is set again, as the refreshed text is to come
    // from the list.
    setListEntry(t, templateName(t));
    // Set again so that its text refreshes.
    setValue(0, getValue(0), false);
    // The header may be any template's; showTemplate looks up the shown one itself.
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
    // Bit 0 of the flags is directly the list index: 0 is "Disable MIDI channel", 1 is "Enable
    // MIDI Channel".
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
    // A high nibble of 03 and a low one of 0C give 3 * 16 + 12 = 60; the masks drop stray upper
    // bits of a received byte.
    if (mKnobBehaviour)
        mKnobBehaviour->setValue(0, (record[kBehaviourHigh] & 0x0F) * 16 + (record[kBehaviourLow] & 0x0F), false);
}

void CRemoteSets::showMidiStringInfo()
{
    // Describes the stored bytes, not the control's text, so an edit has to be in the record
    // before this is called.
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
    // Callers pass the device unchecked, so a null queue is normal here and sends nothing.
    if (queue && t >= 0 && t < kTemplates)
        queue->SendMidiEvent(mTemplates.at(t, kHeaderRecord), kHeaderLength, 0, kCable);
}

void CRemoteSets::sendTemplateEntry(CMidiQueue* queue, int t, int entry) const
{
    if (queue && t >= 0 && t < kTemplates && entry >= 0 && entry < kKnobs)
        queue->SendMidiEvent(mTemplates.at(t, entry), kKnobLength, 0, kCable);
}

void CRemoteSets::sendTemplate(CMidiQueue* queue, int t) const
{
    // The header goes first, then the knobs in order: 33 messages, 28 + 32 * 65 = 2108 bytes, in
    // the order fileImage uses too.
    sendTemplateHeader(queue, t);
    for (int k = 0; k < kKnobs; ++k)
        sendTemplateEntry(queue, t, k);
}

void CRemoteSets::CatchSignal(CNotificationCaster* sender, int part)
{
    // While mBusy is set the signal is an echo of the model's own update; handling it would write
    // shown values back into the records and send them again.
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
        // The whole template goes out, after the remote patch has been set to the same number.
        sendTemplate(device, t);
        showMidiStringInfo();
    } else if (sender == mTemplateName) {
        // Padded returns exactly the 16 characters copied, and its temporary string lives until
        // the statement ends.
        std::memcpy(header(t) + kNameOffset, Padded(mTemplateName->getDisplayText(0), kTemplateNameLength).data(),
                    kTemplateNameLength);
        // Shows the stored form, padded or cut, in the name control and the list.
        showTemplate();
        sendTemplateHeader(device, t);
    } else if (sender == mChannelBehaviour) {
        uint8_t& flags = header(t)[kFlagsOffset];
        // 0x7E clears bit 0 for the new choice and bit 7, which a SysEx data byte may not have;
        // bits 1 to 6 stay. Flags 0x05 become 0x04 when disabled, and 0x04 becomes 0x05 when
        // enabled.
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
        // The reverse of showKnob: 60 is 0x3C, stored as low 0C and high 03. A nibble a byte keeps
        // both valid SysEx data.
        const int value = mKnobBehaviour->getValue(0);
        knob(t, k)[kBehaviourLow] = static_cast<uint8_t>(value & 0x0F);
        knob(t, k)[kBehaviourHigh] = static_cast<uint8_t>((value >> 4) & 0x0F);
        sendTemplateEntry(device, t, k);
    } else if (sender == mMidiString) {
        // The bytes come from the parameter's instance in the record's own nibble-pair form; if
        // the instance is of another class, the record keeps its old string.
        if (auto* instance = dynamic_cast<CMIDIStringParameterInstance*>(mMidiString->getInstance(0)))
            std::memcpy(knob(t, k) + kStringOffset, instance->getMidiBytes(), midistring::kPairBytes);
        sendTemplateEntry(device, t, k);
        showMidiStringInfo();
    } else if (sender == mKnobTemplate) {
        const int chosen = mKnobTemplate->getListIndex(0);
        // Nothing is written to the record here: the text is set with signalling on, so the edit
        // comes back through the mMidiString branch, which stores and sends it.
        if (chosen >= 0 && chosen < kKnobTemplateCount && mMidiString)
            mMidiString->setValueFromString(0, kKnobTemplates[chosen].midiString, true);
        showMidiStringInfo();
    }
}

void CRemoteSets::CatchSignal(CParameter* sender, int part, int entryIndex)
{
    if (sender != this || part != 0 || entryIndex < 0 || entryIndex >= kTemplates || !mTemplateList)
        return;
    // The edited list already holds the new text; without a list instance the name becomes 16
    // blanks.
    CValueListInstance* list = mTemplateList->getInstance(0);
    setTemplateName(entryIndex, list ? list->getText(entryIndex) : std::string());
}

void CRemoteSets::setTemplateName(int t, const std::string& text)
{
    if (t < 0 || t >= kTemplates)
        return;
    const std::string name = Padded(text, kTemplateNameLength);
    std::memcpy(header(t) + kNameOffset, name.data(), kTemplateNameLength);
    // Only the shown template has its name in an editing control; for the others the list entry
    // below is enough.
    if (t == getShownTemplate()) {
        Busy busy(*this);
        if (mTemplateName)
            mTemplateName->setValueFromString(0, name, false);
        showTemplate();
    }
    setListEntry(t, name);
    sendTemplateHeader(mRemoteDevice, t);
}

std::string CRemoteSets::saveToFile()
{
    // A three-way merge: mSaved is the common base, mTemplates this instance's state and the file
    // the other instances' state. Only the bytes of a record's own length are compared, as a
    // header uses 28 of its 65-byte slot.
    std::vector<std::pair<int, int>> changed;
    for (int t = 0; t < kTemplates; ++t)
        for (int r = 0; r < kRecords; ++r)
            if (std::memcmp(mTemplates.at(t, r), mSaved.at(t, r), RemoteTemplateTable::Length(r)) != 0)
                changed.emplace_back(t, r);
    // Leaves before the file is opened or locked.
    if (changed.empty())
        return {};
    const std::string path = expandSpecialFolders(RepositoryFolders::kRemoteSets);
    CFileSave save(path, CFileSave::Folder::kMake);
    std::vector<uint8_t> image;
    // Without the lock the file counts as unreadable, so nothing is merged from or written to a
    // file another instance may be saving.
    const CFileSave::Current current =
        save.isLocked() ? save.readCurrent(image, kMaxFileSize) : CFileSave::Current::kUnreadable;
    auto failed = [&](const std::string& why) {
        debug("ERROR: remote sets: '%s' not saved: %s\n", path.c_str(), why.c_str());
        return "The remote templates could not be saved: " + why + ".";
    };
    if (current == CFileSave::Current::kUnreadable)
        return failed(save.errorText());
    // The base the changes go onto: the file as it is now; where there is
    // none to read (missing, or damaged: a copy of it kept aside for
    // whoever can read it, before it is written over, so a write that
    // fails leaves it in place), the records this instance read or last
    // wrote, never default records.
    RemoteTemplateTable disk = mSaved;
    std::string keptAside;
    // A damaged image leaves `disk` as the copy of mSaved, so the merge below works the same way
    // in either case.
    if (current == CFileSave::Current::kRead && !disk.readFileImage(image.data(), image.size())) {
        keptAside = save.keepAside(".damaged", image.data(), image.size());
        // Without a copy the save stops here, before the damaged file is replaced.
        if (keptAside.empty())
            return failed("the file on disk is damaged and a copy of it cannot be kept (" + save.errorText() + ")");
        debug("ERROR: remote sets: '%s' is damaged; a copy kept as '%s', written again from the templates read "
              "before\n",
              path.c_str(), keptAside.c_str());
    }
    // This instance's records onto the file as it is now; a record changed
    // in another instance too is the other's.
    int refused = 0;
    // With base A and B here: a file still at A takes B, a file already at B stays as it is, and a
    // file at C keeps C and counts as refused.
    for (auto [t, r] : changed) {
        const unsigned long length = RemoteTemplateTable::Length(r);
        if (std::memcmp(disk.at(t, r), mSaved.at(t, r), length) == 0 ||
            std::memcmp(disk.at(t, r), mTemplates.at(t, r), length) == 0)
            std::memcpy(disk.at(t, r), mTemplates.at(t, r), length);
        else
            ++refused;
    }
    const std::vector<unsigned char> written = disk.fileImage();
    // An empty image means the blob could not be built; it must not replace the file.
    if (written.empty() || !save.replace(written.data(), written.size()))
        return failed(save.errorText());
    // The file's records are this instance's from now on (it closes: they
    // are not shown).
    mSaved = disk;
    // With both tables equal to what was written, a second save finds no change, and records
    // refused above are not tried again.
    mTemplates = disk;
    std::string told;
    if (!keptAside.empty())
        told = "The remote templates file was damaged. A copy of it was kept as \"" + keptAside +
               "\" and the file written again from the templates read before.";
    if (refused != 0) {
        debug("ERROR: remote sets: %d records changed here and in another instance keep the other's\n", refused);
        told += std::string(told.empty() ? "" : " ") +
                "Remote templates changed here and in another instance keep the other instance's records.";
    }
    return told;
}

// Belongs before any editing: at the end all records in memory become the saved base, so an
// earlier edit to a record the file lacks would count as saved.
void CRemoteSets::loadFromFile()
{
    const std::string path = expandSpecialFolders(RepositoryFolders::kRemoteSets);
    std::vector<uint8_t> bytes;
    // With no file read, mSaved keeps its default records, and later edits are measured against
    // those.
    if (path.empty() || !CFile::ReadWhole(path.c_str(), bytes, kMaxFileSize))
        return;
    CMidiMemoryQueue blob;
    if (!blob.readBlob(bytes.data(), static_cast<unsigned long>(bytes.size()))) {
        debug("remote sets: '%s' is damaged; the templates stay as they are\n", path.c_str());
        return;
    }
    // The records take the same way as those from the synthesizer, so the controls are refreshed
    // too. The blob was parsed as a whole first; a damaged one stores none.
    for (int n = 0; n < blob.size(); ++n)
        SendMidiEvent(blob.getItem(n), blob.getItemSize(n), 0, kCable);
    // What the file holds is what a save compares with.
    mSaved = mTemplates;
}
