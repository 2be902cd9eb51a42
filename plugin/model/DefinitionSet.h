#pragma once
// The synthesizer's model as its definition documents describe it: parameter
// banks, parameters, value lists, conditions and MIDI message templates, the
// section parameters, the performance instances and the initialisation
// lists. The set owns every object it reads; several documents may be read
// into one set, later ones referring to what earlier ones defined.
#include "plugin/model/ParameterLookup.h"

#include <libxml/tree.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

class CCondition;
class CMidiMessage;
class CMidiQueue;
class CModelGate;
class CParameter;
class CParameterBank;
class CParameterInstance;
class CSectionParameter;
class CSoftknobManager;
class CValueList;

// One element of the initialisation lists.
struct InitEntry {
    std::string name;                 // the parameter path as written
    CParameter* parameter = nullptr;  // null when no parameter has that path
    int part = 0;                     // 0 for global entries
    std::string value;
};

class CDefinitionSet : public CParameterLookup {
public:
    // Parameters with a default message send through `queue`; soft-knob
    // destinations go into `softknobs`. Either may be null.
    CDefinitionSet(CMidiQueue* queue, CSoftknobManager* softknobs);
    ~CDefinitionSet() override;
    CDefinitionSet(const CDefinitionSet&) = delete;
    CDefinitionSet& operator=(const CDefinitionSet&) = delete;

    // Parses a document held in memory (not zero-terminated) and reads it;
    // false when it does not parse.
    [[nodiscard]] bool readFromMemory(const unsigned char* bytes, size_t length);
    // Reads one parsed document; a null document is ignored.
    void read(xmlDocPtr document);
    void clearInitLists();

    // Enters the parameter in `mParameters` under "<bank>/<name>"; a later
    // parameter of the same path takes the earlier one's place in the map.
    // Registering does not take ownership.
    void registerParameter(const std::string& bankName, CParameter* parameter);
    // Take ownership of objects created outside the documents. A bank,
    // list or condition whose name is taken replaces the earlier one in its
    // map; the earlier object lives on until the set goes.
    void ownParameter(CParameter* parameter);
    // Owned without a name in the map (a list given to one parameter only).
    void ownValueList(CValueList* list);
    void addBank(CParameterBank* bank);
    void addValueList(CValueList* list);
    void addCondition(CCondition* condition);
    // The model's gate for every parameter of the set, and for those
    // registered or owned later (CParameter::bindGate).
    void bindGate(CModelGate* gate);

    // Look-ups the plug-in makes by name: a missing parameter or condition
    // is logged (an empty condition name silently gives null).
    CParameterInstance* getParameterInstance(const std::string& path, int part) const;
    CCondition* getCondition(const std::string& name) const;
    // Sets the part's list index and sends it; without `force` nothing
    // happens when the index is already `value`.
    void setParameterValue(const std::string& path, int part, int value, bool force);
    // Sets the part's value from its text and sends it, always.
    void setInitParameter(const std::string& path, int part, const std::string& text);
    // Some section lock is on in some part.
    bool isAnySectionLocked() const;

    CParameter* findParameter(const std::string& path) const;
    CParameter* getParameter(const std::string& path) override { return findParameter(path); }
    CParameterBank* findBank(const std::string& name) const;
    CCondition* findCondition(const std::string& name) const;
    CValueList* findValueList(const std::string& name) const;
    CMidiMessage* findMidiMessage(const std::string& name) const;

    const std::map<std::string, CParameterBank*>& getBanks() const { return mParameterBanks; }
    const std::map<std::string, CParameter*>& getParameters() const { return mParameters; }
    const std::map<std::string, CCondition*>& getConditions() const { return mConditions; }
    const std::map<std::string, CValueList*>& getValueLists() const { return mValueLists; }
    const std::map<std::string, CMidiMessage*>& getMidiMessages() const { return mMidiMessages; }
    const std::vector<CSectionParameter*>& getSections() const { return mSections; }
    const std::vector<CParameterInstance*>& getPerformanceInstances() const { return mPerformanceInstances; }
    const std::vector<InitEntry>& getGlobalInit() const { return mGlobalInit; }
    const std::vector<InitEntry>& getParamInit() const { return mParamInit; }
    // Gives every initialisation entry of the parameter a new value text.
    void setGlobalInitValue(const CParameter* parameter, const std::string& value)
    {
        for (InitEntry& entry : mGlobalInit)
            if (entry.parameter == parameter)
                entry.value = value;
    }

private:
    struct Pending {
        std::multimap<std::string, CParameter*> conditions;
        std::multimap<std::string, CParameter*> valueLists;
        std::multimap<std::string, CParameter*> messages;
    };

    void readBank(xmlNodePtr element, Pending& pending);
    void readParameter(xmlNodePtr element, CParameterBank* bank, bool compositeText, Pending& pending);
    [[nodiscard]] CParameter* createParameter(xmlNodePtr element);
    void readMetaClients(xmlNodePtr element, CParameter* meta);
    void readSectionChildren(xmlNodePtr element, CSectionParameter* section);
    void readValueLists(xmlNodePtr element);
    void readConditions(xmlNodePtr element);
    void readMidiMessages(xmlNodePtr element);
    void readMessageByte(xmlNodePtr element, CMidiMessage* message);
    void readSoftknobMapping(xmlNodePtr element);
    void readInitialisation(xmlNodePtr element);
    void resolve(Pending& pending);

    CMidiQueue* mQueue;
    CSoftknobManager* mSoftknobs;
    std::map<std::string, CParameterBank*> mParameterBanks;
    std::map<std::string, CParameter*> mParameters;
    std::map<std::string, CCondition*> mConditions;
    std::map<std::string, CValueList*> mValueLists;
    std::map<std::string, CMidiMessage*> mMidiMessages;
    // What the set owns, apart from the maps: an object whose name is
    // defined again leaves its map but may still be referred to.
    std::vector<CValueList*> mOwnedValueLists;
    std::vector<CCondition*> mOwnedConditions;
    std::vector<CParameterBank*> mOwnedBanks;
    std::vector<CParameter*> mOwnedParameters;
    std::vector<CMidiMessage*> mOwnedMidiMessages;
    std::vector<CSectionParameter*> mSections;
    std::vector<CParameterInstance*> mPerformanceInstances;
    CModelGate* mGate = nullptr;
    std::vector<InitEntry> mGlobalInit;
    std::vector<InitEntry> mParamInit;
    // The composite name parameter of the bank being read, if it has one.
    CParameter* mComposite = nullptr;
};
