#pragma once
// The synthesizer's remote templates: 32 templates, each a header (name and
// flags) and 32 knob records (name, behaviour and MIDI string of a control;
// RemoteTemplateTable.h has their layout). The parameter "Remote
// Templates/Selected Template" chooses the template shown; eight editing
// parameters of the same bank show and change it; edits go to the
// synthesizer as the record's SysEx; records arriving from the synthesizer,
// a remote set file or the user's RemoteSets file replace the stored ones.
#include "plugin/model/MidiQueue.h"
#include "plugin/model/Parameter.h"
#include "plugin/remote/RemoteTemplateTable.h"

#include <cstdint>
#include <string>

class CRemoteDevice;
class CValueList;

class CRemoteSets : public CParameter, public CMidiQueue {
public:
    static constexpr int kTemplates = remotetemplate::kTemplates;
    static constexpr int kKnobs = remotetemplate::kKnobs;
    static constexpr int kRecords = remotetemplate::kRecords;
    static constexpr int kHeaderRecord = remotetemplate::kHeaderRecord;
    static constexpr unsigned long kKnobLength = remotetemplate::kKnobLength;
    static constexpr unsigned long kHeaderLength = remotetemplate::kHeaderLength;
    static constexpr unsigned long kOldHeaderLength = remotetemplate::kOldHeaderLength;
    static constexpr int kCable = remotetemplate::kCable;

    CRemoteSets();

    // Where records for the synthesizer go (the remote device's MIDI input).
    void setRemoteDevice(CRemoteDevice* device) { mRemoteDevice = device; }
    // The template list and the eight editing parameters; selects template
    // 0 with sending on.
    void createControls();
    // The user's RemoteSets file; a missing or damaged file leaves the
    // templates as they are.
    void loadFromFile();
    // Saved as the libraries are (the remote device calls it as it closes):
    // only the records changed here since the file was read or last written
    // go onto the file as it is on disk now, the whole file written or none
    // of it; an instance that changed nothing writes nothing. A record
    // changed here and in another instance keeps the other's. A file that
    // cannot be read now is not written over; of a damaged one a copy is
    // kept aside first ("<file>.damaged", told; a write that fails leaves
    // the damaged file in place) and the records this instance read or
    // last wrote are what its changes go onto. Empty, or what the user is
    // to be told.
    std::string saveToFile();

    // Template records from any source.
    void SendMidiEvent(const unsigned char* bytes, unsigned long length, long time, int cable) override;

    // The records of a template, to any MIDI sink.
    void sendTemplateHeader(CMidiQueue* queue, int templateNumber) const;
    void sendTemplateEntry(CMidiQueue* queue, int templateNumber, int entry) const;
    void sendTemplate(CMidiQueue* queue, int templateNumber) const;

    int getShownTemplate() const;
    int getSelectedKnob() const;
    const uint8_t* getRecord(int templateNumber, int record) const { return mTemplates.at(templateNumber, record); }
    // Entry t of "Selectable Remote Templates": the new name of template t.
    void setTemplateName(int templateNumber, const std::string& name);

    using CParameter::CatchSignal;
    void CatchSignal(CNotificationCaster* sender, int part) override;
    void CatchSignal(CParameter* sender, int part, int entryIndex) override;

private:
    class Busy;
    void takeHeader(int templateNumber);
    void showTemplate();
    void showKnob();
    void showMidiStringInfo();
    void sendToDevice(const uint8_t* record, unsigned long length) const;
    void setListEntry(int templateNumber, const std::string& name);
    std::string templateName(int templateNumber) const;
    uint8_t* knob(int templateNumber, int knobNumber) { return mTemplates.at(templateNumber, knobNumber); }
    uint8_t* header(int templateNumber) { return mTemplates.at(templateNumber, kHeaderRecord); }

    bool mBusy = false;
    RemoteTemplateTable mTemplates;
    // The records as the RemoteSets file held them when read or last
    // written: a record that differs from its copy here was changed here.
    RemoteTemplateTable mSaved;
    CRemoteDevice* mRemoteDevice = nullptr;
    CValueList* mTemplateList = nullptr;
    CParameter* mTemplateName = nullptr;
    CParameter* mSelectedKnob = nullptr;
    CParameter* mKnobName = nullptr;
    CParameter* mKnobBehaviour = nullptr;
    CParameter* mMidiString = nullptr;
    CParameter* mChannelBehaviour = nullptr;
    CParameter* mMidiStringInfo = nullptr;
    CParameter* mKnobTemplate = nullptr;
};
