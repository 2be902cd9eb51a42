/*
 * Builds the context menu for the parameter it is pointed at and carries out the entry chosen from
 * it. Setting a target rebuilds two lists in step, the texts in the value list and the actions in
 * `mActions`, so that the menu parameter's own value is an index into both. A change of that value
 * arrives in `CatchSignal`, which calls the entry's target: the menu itself, the remote device or
 * the bank table. In the texts, "-C" precedes a current choice, "-G" an entry that does not apply
 * now, and a tab parts a group from its entry.
 */
#include "plugin/remote/ParameterContextMenu.h"

#include "plugin/model/ParameterInstance.h"
#include "plugin/model/VSTAutomation.h"
#include "plugin/remote/BrowserBank.h"
#include "plugin/remote/ContextMenuList.h"
#include "plugin/remote/PatchParameters.h"
#include "plugin/remote/RemoteDeviceActionCodes.h"
#include "plugin/remote/RemoteDevice.h"
#include "plugin/repository/Repository.h"
#include "plugin/util/DebugLog.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {
using namespace remoteaction;

bool StartsWith(const std::string& text, const char* prefix)
{
    // With position 0, `rfind` compares at the start only and does not search the rest of the
    // text.
    return text.rfind(prefix, 0) == 0;
}

// The non-empty pieces of `text` between carriage returns.
std::vector<std::string> SplitAtReturns(const std::string& text)
{
    std::vector<std::string> pieces;
    size_t from = 0;
    while (from <= text.size()) {
        // Without a further return the piece runs to the end, and `from` then becomes size + 1,
        // which ends the loop. "a\r\rb" gives "a" and "b"; an empty text gives nothing.
        const size_t end = std::min(text.find('\r', from), text.size());
        if (end > from)
            pieces.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    return pieces;
}

unsigned Address(const void* object)
{
    // Cut to 32 bits to fit the log's %08X; not usable as a pointer again.
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(object));
}
} // namespace

CParameterContextMenu::CParameterContextMenu(CRemoteDevice* device, CVSTAutomation* automation)
    : mAutomation(automation), mRemoteDevice(device)
{
    init("Context Menu", 0, 1, 0, false, -1);
}

void CParameterContextMenu::setList(CContextMenuList* list)
{
    // The list is kept for filling and is also the parameter's value list, so the texts appended
    // by `add` are the texts of its values.
    mList = list;
    setValueList(list);
}

// Answers whether there is a menu to show for the target. A null instance clears the target and
// gives false.
bool CParameterContextMenu::setTargetInstance(CParameterInstance* instance)
{
    mTargetInstance = instance;
    mTargetParameter = instance ? instance->getParameter() : nullptr;
    mTargetPart = instance ? instance->getPart() : 0;
    return prepare();
}

// The same for a caller that has the parameter and part instead of the instance. The instance
// found may be null, which the automation menu refuses.
bool CParameterContextMenu::setTargetParameter(CParameter* parameter, int part)
{
    mTargetParameter = parameter;
    mTargetPart = part;
    mTargetInstance = parameter ? parameter->getInstance(part) : nullptr;
    return prepare();
}

bool CParameterContextMenu::isDirectMonitoring() const
{
    return mTargetParameter && mTargetParameter->getName() == "Direct Monitoring";
}

bool CParameterContextMenu::prepare()
{
    debug("begin preparing value list for execute\n");
    const bool built = build();
    debug("end preparing value list for execute\n");
    return built;
}

// Entries must be made through here, separators included: the text and the action have to land at
// the same index, or a choice would run its neighbour's action.
void CParameterContextMenu::add(const std::string& text, CTriggeredAction* target, int action, void* object,
                                int index)
{
    if (mList)
        mList->append(text);
    mActions.push_back({target, action, object, index});
    ++mItemCount;
}

bool CParameterContextMenu::build()
{
    if (!mAutomation)
        return false;
    if (mList)
        mList->clear();
    // Emptied before the target is checked, so a menu for no target leaves none of the former
    // target's actions to be chosen.
    mActions.clear();
    mItemCount = 0;
    mMembers.clear();
    if (!mTargetParameter)
        return false;
    const std::string path = mTargetParameter->getPath();
    debug("#rc# ~ %s ~\n", path.c_str());

    bool built = false;
    // The first match wins, and paths are tested before bare names. The lock indicator gets its
    // own menu only while its value is above 0; at 0 it falls through to the automation menu like
    // an ordinary parameter.
    if (StartsWith(path, "Locks/")) {
        built = buildLocks();
    } else if (path == "TalvoControl/Global Section Lock Indicator" && mTargetParameter->getListIndex(0) > 0) {
        buildGlobalLocks();
        built = true;
    } else if (StartsWith(path, "Arpeggiator User Pattern/")) {
        buildPattern();
        built = true;
    } else if (mTargetParameter->getName() == "Name" && path == "Single Patch Name/Name") {
        built = buildRevert();
    } else if (mTargetParameter->getName() == "Direct Monitoring") {
        built = buildDirectMonitoring();
    } else if (mTargetParameter->getName() == "Selected Bank") {
        built = buildBank();
    } else {
        built = buildAutomation();
    }
    // A builder may succeed without adding anything, as the bank's can; that counts as no menu
    // too.
    if (!built || mItemCount == 0)
        return false;
    // The highest value is the last entry's index: the 12 entries of the lock menu give 0 to 11.
    if (CParameterInstance* own = getInstance(0))
        own->setMaximum(mItemCount - 1, 0);
    return true;
}

bool CParameterContextMenu::buildLocks()
{
    CParameterInstance* lock = mTargetParameter->getInstance(mTargetPart);
    if (!lock)
        return false;
    CTriggeredAction* device = mRemoteDevice;
    const int p = mTargetPart;
    // Both entries are present in either state, so the positions stay the same; the one that would
    // change nothing gets "-G".
    const bool locked = lock->getListIndex() != 0;
    add(locked ? "-GLock" : "Lock Section", this, kSetListIndex, lock, 1);
    add(locked ? "Unlock Section" : "-GUnlock Section", this, kSetListIndex, lock, 0);
    // The device's actions take the part as their index, whereas the two entries above take the
    // new lock value there and the lock itself as object.
    add("Lock all Sections for this Part", device, kLockAll, nullptr, p);
    add("Unlock all Sections for this Part", device, kUnlockAll, nullptr, p);
    add("Unlock all Parts", device, kUnlockAllParts, nullptr, 0);
    add("-", this, kNone, nullptr, 0);
    add("Presets\tLock OSC", device, kLockOscillators, nullptr, p);
    add("Presets\tLock Filter", device, kLockFilters, nullptr, p);
    add("Presets\tLock LFO", device, kLockLfos, nullptr, p);
    add("Presets\tLock Matrix", device, kLockMatrix, nullptr, p);
    add("Presets\tLock Arpeggiator", device, kLockArpeggiator, nullptr, p);
    add("Presets\tLock FX", device, kLockEffects, nullptr, p);
    return true;
}

void CParameterContextMenu::buildGlobalLocks()
{
    CTriggeredAction* device = mRemoteDevice;
    add("Lock all Sections", device, kLockAll, nullptr, mTargetPart);
    add("Unlock all Sections", device, kUnlockAll, nullptr, mTargetPart);
    add("Unlock all Parts", device, kUnlockAllParts, nullptr, 0);
}

// The steps are changed by the device; the menu passes on only the action and the part.
void CParameterContextMenu::buildPattern()
{
    CTriggeredAction* device = mRemoteDevice;
    const int p = mTargetPart;
    add("Shift Sequence to Right", device, kRotateRight, nullptr, p);
    add("Shift Sequence to Left", device, kRotateLeft, nullptr, p);
    add("Randomize Pattern", device, kRandomBitfields, nullptr, p);
    add("Randomize Velocity", device, kRandomVelocities, nullptr, p);
    add("Randomize Note Length", device, kRandomLengths, nullptr, p);
    add("Fill Up Pattern", device, kFillUp, nullptr, p);
    add("Reset Pattern", device, kCommitPatternSteps, nullptr, p);
}

bool CParameterContextMenu::buildRevert()
{
    const int state = mRemoteDevice ? mRemoteDevice->getPartDumpState(mTargetPart) : 0;
    // Without a device the state is 0 and the method ends here, so the device can be used below
    // without another check.
    if (state != 2 && state != 3)
        return false;
    add("Revert to " + PatchNameOf(mRemoteDevice->getCompareDump(mTargetPart)), mRemoteDevice, kCompare, nullptr,
        mTargetPart);
    return true;
}

bool CParameterContextMenu::buildDirectMonitoring()
{
    if (!mRemoteDevice)
        return false;
    CParameter* second = mRemoteDevice->getOutputSelector(2);
    // Selector 2 is used while it is enabled, otherwise selector 3. Enabling is asked for part 0,
    // the values below for the target's part.
    CParameter* output = second && second->isEnabled(0) ? second : mRemoteDevice->getOutputSelector(3);
    if (!output)
        return false;
    const int p = mTargetPart;
    CTriggeredAction* device = mRemoteDevice;
    CParameterInstance* outputInstance = output->getInstance(p);
    const int current = output->getListIndex(p);
    // The maximum is itself a value: a maximum of 2 makes three entries.
    for (int value = 0; value <= output->getMaximum(p); ++value) {
        const std::string text = output->getDisplayTextForValue(p, value);
        add(value == current ? "-C" + text : text, device, kSetSenderValue, outputInstance, value);
    }
    if (CParameter* monitoring = mRemoteDevice->getParameter("TalvoControl/Direct Monitoring")) {
        if (CParameterInstance* on = monitoring->getInstance(p)) {
            add("-", device, kNone, nullptr, 0);
            // One entry serves as a switch: it carries the value opposite to the present one.
            if (on->getListIndex() == 0)
                add("Direct Monitor", this, kSetListIndex, on, 1);
            else
                add("-CDirect Monitor", this, kSetListIndex, on, 0);
        }
    }
    if (CParameter* priority = mRemoteDevice->getParameter("Multi Part Bits/Voice Steal Priority")) {
        CParameterInstance* b = priority->getInstance(p);
        add("-");
        // Values below 1 count as low, matching the 1 and 0 the two entries set.
        const bool low = b && b->getValue() < 1;
        add(low ? "Part Priority\tHigh" : "Part Priority\t-CHigh", this, kSetListIndex, b, 1);
        add(low ? "Part Priority\t-CLow" : "Part Priority\tLow", this, kSetListIndex, b, 0);
        add("Part Priority\t-", this, kNone, nullptr, 0);
        // Passes the parameter, not an instance of it, because the reset goes through its parts;
        // `execute` casts the object accordingly.
        add("Part Priority\tReset all Priorities", this, kResetAllParts, priority, 0);
    }
    return true;
}

bool CParameterContextMenu::buildBank()
{
    // The branch was chosen by name alone, so the cast checks that the target really is a bank
    // parameter.
    auto* bank = dynamic_cast<CParamCurrentBank*>(mTargetParameter);
    CParamCurrentSelectedBank* table = bank ? bank->getBankTable() : nullptr;
    if (!table)
        return false;
    CRepository* repository = bank->getRepository();
    const int selected = table->getSelectedCount();
    if (repository && repository->hasUndoState())
        add("Undo last operation", table, CParamCurrentSelectedBank::kUndo, nullptr, 0);
    const bool accepts = table->acceptsData();
    const int type = table->getBankType();
    if (type == CParamCurrentSelectedBank::kLibraryBank && selected > 0 && accepts)
        add("Delete selection", table, CParamCurrentSelectedBank::kDeleteSelection, nullptr, 0);
    if (type == CParamCurrentSelectedBank::kDeviceBank)
        add("Download entire bank from Talvo ZN", table, CParamCurrentSelectedBank::kEraseBank, nullptr, 0);
    if (type == CParamCurrentSelectedBank::kSearchResult && selected == 1) {
        // The entries carry only an index into `mMembers`, so the list has to stay unchanged until
        // `showOriginal` reads it; the next build empties it.
        mMembers = SplitAtReturns(table->getClusterMembers(table->getFirstSelected()));
        for (size_t k = 0; k < mMembers.size(); ++k)
            add("Originals\t" + mMembers[k], this, kShowOriginal, table, static_cast<int>(k));
    }
    if (accepts) {
        // With no row or a single one selected there is nothing to sort within the selection, so
        // the whole bank is offered.
        if (selected < 2)
            add("Sort alphabetically", table, CParamCurrentSelectedBank::kSortBank, nullptr, 0);
        else
            add("Sort selection alphabetically", table, CParamCurrentSelectedBank::kSortSelection, nullptr, 0);
    }
    if (mRemoteDevice && mRemoteDevice->isAnySectionLocked()) {
        add("-", this, kNone, nullptr, 0);
        add("Unlock all parts", mRemoteDevice, kUnlockAllParts, nullptr, 0);
    }
    return true;
}

bool CParameterContextMenu::buildAutomation()
{
    // `mAutomation` was checked by `build`. With parameter mapping off there is no automation
    // menu.
    if (!mAutomation->getUseParameterMapping() || !mTargetInstance)
        return false;
    if (!mTargetInstance->isAutomatable()) {
        add("-GThis parameter cannot be automated");
        return true;
    }
    const bool automated = mAutomation->containsInstance(mTargetInstance);
    const std::string name = mTargetInstance->getDisplayName();
    // The index is the slot for `assign`; -1 names none, unlike the entries below, which pass the
    // slot they stand for.
    add((automated ? "-GAdd \"" : "Add \"") + name + "\" to Automation", this, kAssign, mTargetInstance, -1);
    add(automated ? "Remove from Automation Set" : "-GRemove from Automation Set", this, kRemove, mTargetInstance,
        -1);
    add("-");
    bool any = false;
    // One entry per occupied slot; choosing it assigns the target to that slot. Parts count from 0
    // but are shown from 1, so part 0 is listed under "Part #1".
    for (int slot = 0; slot < CVSTAutomation::kSlots; ++slot) {
        CParameterInstance* held = mAutomation->getInstance(slot);
        if (!held)
            continue;
        any = true;
        CParameter* parameter = held->getParameter();
        add("Part #" + std::to_string(held->getPart() + 1) + "\t" + (parameter ? parameter->getDisplayName() : ""),
            this, kMoveToSlot, mTargetInstance, slot);
    }
    if (!any)
        add("-GNo further automation on this part");
    return true;
}

void CParameterContextMenu::CatchSignal(CParameterInstance* sender)
{
    // Reacts only to the menu's own instance, and only when its send flag is set; other value
    // changes run nothing.
    if (!sender || sender->getParameter() != this || !sender->getSendFlag())
        return;
    const int entry = sender->getListIndex();
    if (entry < 0 || static_cast<size_t>(entry) >= mActions.size())
        return;
    // A copy, because an action may lead to a rebuild that clears `mActions`, and the log line
    // after the call still reads the entry.
    const ContextMenuAction chosen = mActions[static_cast<size_t>(entry)];
    // Entries without a target can be chosen but do nothing.
    if (!chosen.target)
        return;
    debug("executing action (%d,%08X)\n", chosen.action, Address(chosen.object));
    chosen.target->execute(static_cast<kTriggerActionsEnum>(chosen.action), 0, chosen.index, chosen.object);
    debug("executing action (%d,%08X) done\n", chosen.action, Address(chosen.object));
}

void CParameterContextMenu::execute(kTriggerActionsEnum action, int, int index, void* object)
{
    debug("Executing CParameterContextMenu::execute(%d,%d,%08X)\n", int(action), index, Address(object));
    // Slot assignments and locks are the model's: changed inside its gate.
    std::optional<CModelGate::Hold> gate;
    // Declared after the hold and so destroyed before it: the change mark ends while the gate is
    // still held. Without a device both stay empty and the action runs without a gate.
    std::optional<CModelGate::OwnChange> change;
    if (mRemoteDevice) {
        gate.emplace(mRemoteDevice->modelGate());
        // The entry chosen in the editor: the editor's edit, or one of its
        // own.
        change.emplace(mRemoteDevice->modelGate());
    }
    // What `object` points to depends on the action. Each case must cast it to the very type its
    // `add` call passed, since a cast from void* adjusts and checks nothing; this pointer is meant
    // only for the cases that were given an instance.
    auto* instance = static_cast<CParameterInstance*>(object);
    switch (int(action)) {
    case kAssign:
    case kMoveToSlot:
        if (mAutomation) {
            mAutomation->assign(index, instance);
            mAutomation->refreshHostDisplay();
        }
        break;
    case kRemove:
        // Only an instance that holds a slot, index 0 or above, can be removed; assigning null
        // empties that slot.
        if (mAutomation && instance && instance->getAutomationIndex() >= 0) {
            mAutomation->assign(instance->getAutomationIndex(), nullptr);
            mAutomation->refreshHostDisplay();
        }
        break;
    case kShowOriginal:
        showOriginal(static_cast<CParamCurrentSelectedBank*>(object), index);
        break;
    case kSetListIndex:
        if (instance)
            instance->setListIndex(index, true);
        break;
    case kResetAllParts:
        // Writes 0 to each part, the value the priority menu shows as "Low".
        if (auto* parameter = static_cast<CParameter*>(object))
            for (int part = 0; part < kParts; ++part)
                parameter->setValue(part, 0, true);
        break;
    default:
        break;
    }
}

// Goes to the bank and row a search result came from. "Bank/005 Name" selects row 5 and sets the
// bank parameter to "Bank".
void CParameterContextMenu::showOriginal(CParamCurrentSelectedBank* table, int member)
{
    if (!table || member < 0 || static_cast<size_t>(member) >= mMembers.size())
        return;
    const std::string& source = mMembers[static_cast<size_t>(member)];
    debug("source[%d] = \"%s\"\n", member, source.c_str());
    // The last slash divides bank from row, so a bank text may contain slashes itself: "A/B/005
    // Name" gives "A/B".
    const size_t slash = source.rfind('/');
    const std::string rowText = slash == std::string::npos ? std::string() : source.substr(slash + 1);
    char* end = nullptr;
    // Base 10 is given so that leading zeros do not mean octal: "010 Name" is row 10. Reading
    // stops at the blank after the number. If `end` has not moved there were no digits, and the 0
    // returned must not pass for row 0.
    const long row = rowText.empty() ? -1 : std::strtol(rowText.c_str(), &end, 10);
    // The key name begins with the row's number ("001 Name").
    if (slash == std::string::npos || end == rowText.c_str() || row < 0 || row > 127) {
        debug("ERROR: cluster member \"%s\" names no bank row\n", source.c_str());
        return;
    }
    // Reached only with a valid row, so a member that names none leaves the present selection as
    // it was.
    table->clearSelection();
    table->select(static_cast<int>(row));
    if (CParamCurrentBank* bank = table->getCurrentBank())
        bank->automateValueFromString(0, source.substr(0, slash));
}
