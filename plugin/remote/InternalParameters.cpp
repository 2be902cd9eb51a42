/*
 * Adds the plug-in's own parameters, banks and conditions to the definition set, which the context
 * has to supply. The build methods create or look up their parameters, enter new ones in the set
 * and attach the context's listener to some of them. The softknob manager, automation and listener
 * may be null, and the steps that need them are then skipped. buildSoftknobs belongs before
 * assignDefaultAutomation, which looks up paths in the bank it fills.
 */
#include "plugin/remote/InternalParameters.h"

#include "plugin/model/Condition.h"
#include "plugin/model/DefinitionSet.h"
#include "plugin/model/ParameterBank.h"
#include "plugin/model/SectionCounterParameter.h"
#include "plugin/model/SectionParameter.h"
#include "plugin/model/Softknob.h"
#include "plugin/model/StringParameter.h"
#include "plugin/model/VSTAutomation.h"
#include "plugin/model/ValueList.h"
#include "plugin/remote/HelpMenu.h"
#include "plugin/util/DebugLog.h"

#include <cstdio>

namespace {

constexpr char kControlBank[] = "TalvoControl";
constexpr char kRepositoryActions[] = "Repository Actions";
constexpr int kSlotsPerPart = 6;
constexpr int kConditionInside = 1;
constexpr int kConditionEqual = 0;

// The default automation of part p, slots 6p to 6p + 5.
constexpr const char* kDefaultAutomation[kSlotsPerPart] = {
    "Filter 1/Cutoff",     "Filter 1/Resonance",  "Oscillators/Volume+Saturation",
    "Softknobs/Softknob 1", "Softknobs/Softknob 2", "Softknobs/Softknob 3"};

// A null parameter gives a condition without a test, so a failed lookup still leaves the named
// condition in place. With inverted set, a test for equal to 0 holds for values other than 0.
[[nodiscard]] CCondition* makeCondition(const std::string& name, bool inverted, CParameter* tested, int type, int minimum, int maximum)
{
    auto* condition = new CCondition();
    condition->init(name, inverted, false);
    if (tested)
        condition->addTest(tested, type, minimum, maximum);
    return condition;
}

} // namespace

CParameter* CInternalParameters::lookUp(const std::string& path) const
{
    return mContext.definitions->findParameter(path);
}

void CInternalParameters::listenTo(CParameter* parameter) const
{
    if (parameter && mContext.listener)
        parameter->addListener(mContext.listener);
}

// Looks before it creates, so builders naming the same bank share one. A name that isn't found
// comes into being here, which is why the indicator builders check for the control bank first.
CParameterBank* CInternalParameters::bank(const std::string& name) const
{
    if (CParameterBank* existing = mContext.definitions->findBank(name))
        return existing;
    auto* created = new CParameterBank();
    created->setName(name);
    mContext.definitions->addBank(created);
    return created;
}

// The set takes ownership, the bank lists the parameter, and the set registers it under the bank's
// name. Callers run init first, so the parameter has its name by then.
void CInternalParameters::adopt(const std::string& bankName, CParameter* parameter) const
{
    mContext.definitions->ownParameter(parameter);
    bank(bankName)->addParameter(parameter);
    mContext.definitions->registerParameter(bankName, parameter);
}

void CInternalParameters::buildSystemStatus()
{
    auto make = [this](const char* bankName, const char* name, int maximum, CParameter* parameter) {
        parameter->init(name, 0, maximum, 0, false, -1);
        adopt(bankName, parameter);
        return parameter;
    };
    make("SystemStatus", "Error", 9, new CParameter());
    CParameter* master = make("SystemStatus", "MasterApp", 1, new CStringParameter());
    master->setValueFromString(0, "unknown", true);
    CParameter* connected = make("Hardware", "Connected", 1, new CParameter());
    connected->setDisplayName("Talvo Connected");
    CParameter* bios = make("Hardware", "BIOS enabled", 1, new CParameter());
    // Each holds while its parameter is 0, the "not" form while it is 1.
    mContext.definitions->addCondition(makeCondition("Hardware/Connected", false, connected, kConditionEqual, 0, 0));
    mContext.definitions->addCondition(makeCondition("Hardware/Not Connected", true, connected, kConditionEqual, 0, 0));
    mContext.definitions->addCondition(makeCondition("Hardware/BIOS enabled", false, bios, kConditionEqual, 0, 0));
    mContext.definitions->addCondition(makeCondition("Hardware/BIOS not enabled", true, bios, kConditionEqual, 0, 0));
}

void CInternalParameters::buildSoftknobs()
{
    if (!mContext.softknobs)
        return;
    CParameterBank* softknobs = bank("Softknobs");
    // Counts from 1 in the manager's order: the third handler takes Soft Knobs/Destination 3 and
    // the condition TalvoControl/Softknob3 Enabled.
    int n = 0;
    for (CSoftknobHandler* handler : mContext.softknobs->getHandlers()) {
        ++n;
        // The manager owns the handlers: registered, not adopted.
        mContext.definitions->registerParameter("Softknobs", handler);
        softknobs->addParameter(handler);
        handler->setShortName(handler->getName());
        handler->setDisplayName(handler->getName());
        CParameter* selector = lookUp("Soft Knobs/Destination " + std::to_string(n));
        handler->setDestinationSelector(selector);
        char name[48];
        std::snprintf(name, sizeof name, "TalvoControl/Softknob%d Enabled", n);
        // Holds for destinations 1 to 127, so a selector at 0 leaves the knob's condition unmet.
        CCondition* enabled = makeCondition(name, false, selector, kConditionInside, 1, 127);
        enabled->addListener(handler);
        mContext.definitions->addCondition(enabled);
    }
    // These paths count from 0, unlike the destinations above; listenTo passes over a path that
    // isn't found.
    for (const char* path : {"Global Soft Knob Configuration/Value Softknob0",
                             "Global Soft Knob Configuration/Value Softknob1",
                             "Global Soft Knob Configuration/Value Softknob2"})
        listenTo(lookUp(path));
}

bool CInternalParameters::hasControlBank() const
{
    if (mContext.definitions->findBank(kControlBank))
        return true;
    debug("INTERNAL ERROR: Parameterbank 'TalvoControl' not defined");
    return false;
}

void CInternalParameters::assignDefaultAutomation()
{
    if (!mContext.automation)
        return;
    // Part 2 starts at slot 12, so its entry 1, Filter 1/Resonance, lands in slot 13. The parts
    // share the same parameters; the part number passed along tells them apart.
    for (int part = 0; part < mContext.partCount; ++part)
        for (int i = 0; i < kSlotsPerPart; ++i)
            mContext.automation->assignByCaster(kSlotsPerPart * part + i, lookUp(kDefaultAutomation[i]), part);
}

void CInternalParameters::buildSearch()
{
    auto* search = new CStringParameter();
    search->init("Search", 0, 0, 0, false, -1);
    adopt(kRepositoryActions, search);
    listenTo(search);
    mSearch = search;

    auto* filter = new CParameter();
    filter->init("Category Filter", 0, 22, 0, false, -1);
    if (CValueList* categories = mContext.definitions->findValueList("Val Name Category Filter"))
        filter->setValueList(categories);
    adopt(kRepositoryActions, filter);
    listenTo(filter);
    mCategoryFilter = filter;

    // The two conditions are opposites on one test: filter value 0 meets Not Selected, and 1 to 22
    // meet Selected.
    mContext.definitions->addCondition(
        makeCondition("TalvoControl/Browser/Category Filter Selected", true, filter, kConditionEqual, 0, 0));
    mContext.definitions->addCondition(
        makeCondition("TalvoControl/Browser/Category Filter Not Selected", false, filter, kConditionEqual, 0, 0));
}

bool CInternalParameters::buildMidiIndicator()
{
    // adopt would create a missing bank, so this check keeps the control bank from appearing with
    // only the indicator in it. mMidiIndicator is then left as it was.
    if (!mContext.definitions->findBank(kControlBank))
        return false;
    auto* indicator = new CParameter();
    indicator->init("MIDI Indicator", 0, 127, 0, true, -1);
    adopt(kControlBank, indicator);
    mMidiIndicator = indicator;
    return true;
}

void CInternalParameters::buildLockIndicator()
{
    if (!mContext.definitions->findBank(kControlBank))
        return;
    auto* indicator = new CSectionCounterParameter();
    indicator->init("Global Section Lock Indicator", 0, 1, 0, false, -1);
    adopt(kControlBank, indicator);
    // Takes the sections the set holds at this moment; one added later is not a source, so the
    // sections have to be defined first.
    for (CSectionParameter* section : mContext.definitions->getSections())
        indicator->addSource(section);
}

void CInternalParameters::buildHelpMenu()
{
    mHelpMenu = lookUp("TalvoControl/Help Menu");
    if (!mHelpMenu)
        return;
    // Given to the parameter only, not entered in the set's lists.
    auto* list = new CValueList();
    list->setName("Help Menu List");
    mContext.definitions->ownValueList(list);
    // The entries are fixed at this point: a video installed afterwards, or a change of the flight
    // recorder's state, doesn't alter this list.
    CHelpMenu::fill(*list, CHelpMenu::build(mContext.product, mContext.flightRecorderActive));
    mHelpMenu->setValueList(list);
    listenTo(mHelpMenu);
}
