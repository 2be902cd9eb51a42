#pragma once
// The parameters, conditions and lists the plug-in adds to the synthesizer's
// own definitions: the soft knobs and their enabling conditions, the search
// and category filter with theirs, the MIDI activity indicator, the lock
// indicator over every section, the help menu and the default automation
// assignment. They go into the definition set like definition parameters,
// so the editor and the host reach them by path.
#include <string>

class CDefinitionSet;
class CNotificationListener;
class CParameter;
class CSoftknobManager;
class CVSTAutomation;

struct InternalParameterContext {
    CDefinitionSet* definitions = nullptr;
    CSoftknobManager* softknobs = nullptr;
    CVSTAutomation* automation = nullptr;
    // Hears the parameters the plug-in reacts to (the remote device).
    CNotificationListener* listener = nullptr;
    int product = 0;
    int partCount = 16;
    bool flightRecorderActive = false;
};

class CInternalParameters {
public:
    explicit CInternalParameters(const InternalParameterContext& context) : mContext(context) {}

    // "SystemStatus/Error" and "/MasterApp", "Hardware/Connected" and
    // "/BIOS enabled", and the four hardware conditions over them.
    void buildSystemStatus();
    // Bank "Softknobs" with the manager's handlers, their destination
    // selectors and the conditions "TalvoControl/Softknob<n> Enabled".
    void buildSoftknobs();
    // Whether the bank "TalvoControl" exists; logs the internal error when not.
    bool hasControlBank() const;
    // Six slots per part from 6p: cutoff, resonance, volume, soft knobs 1-3.
    void assignDefaultAutomation();
    // "Repository Actions/Search" and "/Category Filter" with its two conditions.
    void buildSearch();
    // "TalvoControl/MIDI Indicator"; false (none) without the bank.
    [[nodiscard]] bool buildMidiIndicator();
    // "TalvoControl/Global Section Lock Indicator" over every section.
    void buildLockIndicator();
    // The help menu's entries into "TalvoControl/Help Menu", if defined.
    void buildHelpMenu();

    CParameter* getSearch() const { return mSearch; }
    CParameter* getCategoryFilter() const { return mCategoryFilter; }
    CParameter* getMidiIndicator() const { return mMidiIndicator; }
    CParameter* getHelpMenu() const { return mHelpMenu; }

    // Owns, adds to the bank (made when missing) and registers.
    void adopt(const std::string& bankName, CParameter* parameter) const;

private:
    CParameter* lookUp(const std::string& path) const;
    void listenTo(CParameter* parameter) const;
    // Creates the bank or returns the one of that name.
    class CParameterBank* bank(const std::string& name) const;

    InternalParameterContext mContext;
    CParameter* mSearch = nullptr;
    CParameter* mCategoryFilter = nullptr;
    CParameter* mMidiIndicator = nullptr;
    CParameter* mHelpMenu = nullptr;
};
