#pragma once
// The synthesizer's remote templates: 32 templates, each a header (name and
// flags) and 32 knob records (name, behaviour and MIDI string of a control).
// The parameter "Remote Templates/Selected Template" chooses the template
// shown; eight editing parameters of the same bank show and change it; edits
// go to the synthesizer as the record's SysEx; records arriving from the
// synthesizer, a remote set file or the user's RemoteSets file replace the
// stored ones.
//
// Knob record (65 bytes): F0 M1 M2 M3 01 10 13, template, knob, name (10,
// blank-padded), behaviour low and high nibble, 00 00, MIDI string (20
// nibble pairs, low nibble first, 0E 0F ends it, 0F 0F is the value), 00 F7.
// Header record (28 bytes): the prefix, template, 20, name (16), flags (bit 0:
// MIDI channel enabled), 00 F7; an older 27-byte form lacks the flags.
#include "plugin/model/MidiQueue.h"
#include "plugin/model/Parameter.h"

#include <cstdint>
#include <string>

class CRemoteDevice;
class CValueList;

class CRemoteSets : public CParameter, public CMidiQueue {
public:
    static constexpr int kTemplates = 32;
    static constexpr int kKnobs = 32;
    static constexpr int kRecords = kKnobs + 1;
    static constexpr int kHeaderRecord = kKnobs;
    static constexpr unsigned long kKnobLength = 65;
    static constexpr unsigned long kHeaderLength = 28;
    static constexpr unsigned long kOldHeaderLength = 27;
    static constexpr int kCable = 2;

    CRemoteSets();

    // Where records for the synthesizer go (the remote device's MIDI input).
    void setRemoteDevice(CRemoteDevice* device) { mRemoteDevice = device; }
    // The template list and the eight editing parameters; selects template
    // 0 with sending on.
    void createControls();
    // The user's RemoteSets file; a missing or damaged file leaves the
    // templates as they are, a file that cannot be written stays as it was.
    void loadFromFile();
    void saveToFile() const;

    // Template records from any source.
    void SendMidiEvent(const unsigned char* bytes, unsigned long length, long time, int cable) override;

    // The records of a template, to any MIDI sink.
    void sendTemplateHeader(CMidiQueue* queue, int templateNumber) const;
    void sendTemplateEntry(CMidiQueue* queue, int templateNumber, int entry) const;
    void sendTemplate(CMidiQueue* queue, int templateNumber) const;

    int getShownTemplate() const;
    int getSelectedKnob() const;
    const uint8_t* getRecord(int templateNumber, int record) const { return mTemplates[templateNumber][record]; }
    // Entry t of "Selectable Remote Templates": the new name of template t.
    void setTemplateName(int templateNumber, const std::string& name);

    using CParameter::CatchSignal;
    void CatchSignal(CNotificationCaster* sender, int part) override;
    void CatchSignal(CParameter* sender, int part, int entryIndex) override;

private:
    class Busy;
    void takeHeader(const unsigned char* record);
    void showTemplate();
    void showKnob();
    void showMidiStringInfo();
    void sendToDevice(const uint8_t* record, unsigned long length) const;
    void setListEntry(int templateNumber, const std::string& name);
    std::string templateName(int templateNumber) const;
    uint8_t* knob(int templateNumber, int knobNumber) { return mTemplates[templateNumber][knobNumber]; }
    uint8_t* header(int templateNumber) { return mTemplates[templateNumber][kHeaderRecord]; }

    bool mBusy = false;
    uint8_t mTemplates[kTemplates][kRecords][kKnobLength];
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
