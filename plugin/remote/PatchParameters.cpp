/*
 * Keeps each part's patch menu and its save menu in step with the repository's lists, and carries
 * out what is chosen there. A menu value counts the leading entries first (revert, recently used,
 * separator) and the repository's entries after them, so one offset, leadingCount(), converts
 * between menu values and repository indexes. That offset moves whenever the device's history or
 * dump state changes, so each instance remembers the offset its value was set at and shifts the
 * value when the two differ. A choice arrives through CatchSignal, which splits it by the same
 * offset into a device action or a repository load. The save menu has no leading entries, so its
 * value is the repository index itself.
 */
#include "plugin/remote/PatchParameters.h"
#include "plugin/util/StepLog.h"

#include "device/sysex/SingleDumpFormat.h"
#include "plugin/libraryfiles/PatchLibrarySMFDecoder.h"
#include "plugin/model/MidiMemoryQueue.h"
#include "plugin/model/ValueList.h"
#include "plugin/remote/RemoteDevice.h"
#include "plugin/remote/RemoteDeviceActionCodes.h"
#include "plugin/remote/RemoteDeviceProtocol.h"
#include "plugin/repository/FileNode.h"
#include "plugin/repository/PatchTemplates.h"
#include "plugin/repository/Repository.h"
#include "plugin/repository/RepositoryLists.h"
#include "plugin/storage/File.h"
#include "plugin/storage/FileSave.h"
#include "plugin/util/DebugLog.h"
#include "platform/system/FileRoot.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {
using remoteprotocol::kEditBufferBank;

// The remote action codes are handed over as plain ints, while execute() takes the enum; the cast
// changes the type and leaves the number as it is.
kTriggerActionsEnum Action(int code)
{
    return static_cast<kTriggerActionsEnum>(code);
}

bool EndsWith(const std::string& text, const char* ending)
{
    // The length is compared first because both sizes are unsigned: for a text shorter than the
    // ending, the subtraction would wrap to a huge position and compare() would throw.
    const size_t n = std::strlen(ending);
    return text.size() >= n && text.compare(text.size() - n, n, ending) == 0;
}

// Sends entry `entry` of the list as the part's edit buffer into `target`,
// then once more as a dump into a local queue whose first item goes into
// the part's history.
template <class Send>
void LoadIntoPart(CRemoteDevice* device, int part, const Send& send)
{
    // Send stays a template parameter because the caller's lambda has a default argument for the
    // queue; a std::function would lose it, and the one-argument call would no longer compile.
    device->setLinksOff(part);
    send(true);
    CMidiMemoryQueue loaded;
    send(false, &loaded);
    // A repository that delivers nothing into the local queue leaves the history as it was.
    if (loaded.size() > 0)
        device->pushPatchHistory(part, loaded.getItem(0), loaded.getItemSize(0));
}
} // namespace

std::string PatchNameOf(const unsigned char* dump)
{
    using talvo::sysex::dump::kNameLength;
    using talvo::sysex::dump::kNameOffset;
    if (!dump)
        return std::string();
    // The name field need not hold a zero byte, so exactly kNameLength bytes are copied first. The
    // string's own terminator then bounds strlen, and the resize cuts at the first zero inside the
    // field, if there is one.
    std::string name(reinterpret_cast<const char*>(dump + kNameOffset), kNameLength);
    name.resize(std::strlen(name.c_str()));
    return name;
}

// ------------------------------------------------------------- current patch

int CParamCurrentPatchInstance::revertCount() const
{
    // Without a device the state counts as 0, which offers no revert entry; dump states 2 and 3
    // are the ones that do.
    const int state = mRemoteDevice ? mRemoteDevice->getPartDumpState(mPart) : 0;
    return state == 2 || state == 3 ? 1 : 0;
}

int CParamCurrentPatchInstance::historyCount() const
{
    return mRemoteDevice ? mRemoteDevice->getPatchHistoryCount(mPart) : 0;
}

int CParamCurrentPatchInstance::leadingCount() const
{
    // The separator exists only together with entries before it. With a revert entry and three
    // history patches the result is 5: value 0 reverts, 1 to 3 are history, 4 is the separator and
    // 5 is the repository's entry 0. With neither, repository entries start at 0.
    const int n = revertCount() + historyCount();
    return n > 0 ? n + 1 : 0;
}

int CParamCurrentPatchInstance::getMaximum() const
{
    return leadingCount() + mMaximum;
}

void CParamCurrentPatchInstance::setValue(int value, bool send)
{
    // The entries the value is counted among now (the choice's reaction
    // may keep a patch in the history, which adds one before it).
    mLeadingSeen = leadingCount();
    CParameterInstance::setValue(value, send);
}

void CParamCurrentPatchInstance::followLeadingEntries()
{
    // Must run after the device's counts have changed and before the value is read as a repository
    // index again; a second call without a change does nothing.
    const int leading = leadingCount();
    if (leading == mLeadingSeen)
        return;
    // The old offset decides what the value named. Chosen at 7 with no leading entries, it becomes
    // 9 once the load has put a first patch in the history (one entry and the separator). A value
    // on a leading entry stays where it is.
    if (mValue >= mLeadingSeen)
        mValue += leading - mLeadingSeen;
    mLeadingSeen = leading;
}

int CParamCurrentPatchInstance::shiftFor(int index, int change)
{
    // Catches up first, so that the value and the current leadingCount() belong together when the
    // repository index is taken from them. With 5 leading entries and value 8 the entry is 3: an
    // insertion at 3 gives 1, a removal at 2 gives -1, a removal at 3 gives 0.
    followLeadingEntries();
    const int entry = mValue - leadingCount();
    if (mValue < leadingCount() || entry < 0)
        return 0;
    // Inserted where it names or before: it keeps naming its entry; the
    // entry itself removed: it names the one that followed.
    return change > 0 ? (entry >= index ? 1 : 0) : (entry > index ? -1 : 0);
}

// The normalised range is the whole menu: the leading entries and the
// repository's (the base counts the repository's alone, and a host's slot
// could not reach the last entries).
int CParamCurrentPatchInstance::normalizedToValue(float value) const
{
    const int maximum = getMaximum();
    // Written as a negated comparison so that NaN lands here too, not in the integer conversion
    // below.
    if (maximum <= mMinimum || !(value > 0.0f))
        return mMinimum;
    if (value >= 1.0f)
        return maximum;
    // Adding 0.5 before truncation rounds to the nearest entry: in a range from 0 to 10, 0.26
    // becomes 3.1 and so entry 3. Doubles keep a long list's entries apart.
    const double scaled = double(mMinimum) + double(value) * double(maximum - mMinimum) + 0.5;
    return std::clamp(static_cast<int>(scaled), mMinimum, maximum);
}

float CParamCurrentPatchInstance::valueToNormalized(int index) const
{
    // The upper end is tested first, so in a range of one value that value gives 1.0;
    // normalizedToValue() turns this back into the minimum.
    const int maximum = getMaximum();
    if (index >= maximum)
        return 1.0f;
    if (maximum <= mMinimum || index <= mMinimum)
        return 0.0f;
    return float(double(index - mMinimum) / double(maximum - mMinimum));
}

std::string CParamCurrentPatchInstance::getDisplayTextForValue(int index) const
{
    // Index 0 is the revert entry only when there is one; otherwise it is the first history patch,
    // which is why the revert count is checked along with the index.
    const int leading = leadingCount();
    if (index >= leading)
        return CParameterInstance::getDisplayTextForValue(index - leading);
    const int revert = revertCount();
    if (index == 0 && revert == 1) {
        mRevertText = "Revert to \"" + PatchNameOf(mRemoteDevice->getCompareDump(mPart)) + "\"";
        return mRevertText;
    }
    if (index == leading - 1)
        return "-";
    if (index < 0)
        return std::string();
    unsigned long length = 0;
    // Taking the revert count off gives the history's zero-based place: with a revert entry, menu
    // index 1 is history place 0. A null entry yields an empty name.
    const unsigned char* entry = mRemoteDevice->getPatchHistoryEntry(mPart, index - revert, &length);
    char text[64];
    std::snprintf(text, sizeof text, "Recently Used/%d %s", index, PatchNameOf(entry).c_str());
    return text;
}

void CParamCurrentPatchInstance::setValueFromString(const std::string& text, bool send)
{
    // The value list knows repository entries alone, so a parsed index needs the leading entries
    // added before it is a menu value. Text the list cannot parse leaves the value unchanged.
    if (!mValueList) {
        CParameterInstance::setValueFromString(text, send);
        return;
    }
    int found = 0;
    if (mValueList->parseText(text, found))
        setListIndex(found + leadingCount(), send);
}

void CParamCurrentPatchInstance::automateValueFromString(const std::string& text)
{
    int found = 0;
    if (mValueList && mValueList->parseText(text, found)) {
        automateValue(found + leadingCount());
        return;
    }
    // Leading entries are not in the value list, so their text is compared exactly with what the
    // menu shows at this moment. Repository entries are tried first and win when a text fits both;
    // a text that fits neither automates nothing.
    for (int value = 0; value < leadingCount(); ++value) {
        if (getDisplayTextForValue(value) == text) {
            automateValue(value);
            return;
        }
    }
}

CParamCurrentPatch::CParamCurrentPatch(CRemoteDevice* device, CRepository* repository)
    : CRepositoryListParameter(repository), mRemoteDevice(device)
{
    init("Current Patch", 0, 1, 0, true, -1);
    followListSize(-2);
    // New instances start without a device and count no leading entries until this call hands it
    // to them.
    setRemoteDevice(device);
    debug("CParamCurrent Patch Subscription Start\n");
    subscribeOwnList(RepositoryLists::kSinglesLoad);
    debug("CParamCurrent Patch Subscription End\n");
}

CParameterInstance* CParamCurrentPatch::createInstance()
{
    return new CParamCurrentPatchInstance();
}

void CParamCurrentPatch::setRemoteDevice(CRemoteDevice* device)
{
    mRemoteDevice = device;
    forEachOwnInstance<CParamCurrentPatchInstance>(
        [&](CParamCurrentPatchInstance* instance, int) { instance->setRemoteDevice(device); });
}

void CParamCurrentPatch::CatchSignal(CParameterInstance* sender)
{
    auto* instance = dynamic_cast<CParamCurrentPatchInstance*>(sender);
    if (!instance || instance->getParameter() != this || !mRemoteDevice)
        return;
    debug("%s\n", getPath().c_str());
    const int part = instance->getPart();
    // The choice and both counts are read before anything runs, because loading or recalling can
    // change the history and with it the meaning of the number.
    int chosen = instance->getValue();
    const int leading = instance->leadingCount();
    const int revert = instance->revertCount();
    bool load = true;
    if (leading > 0) {
        if (chosen == 0 && revert == 1) {
            mRemoteDevice->execute(Action(remoteaction::kCompare), 0, part, instance);
            load = false;
        } else if (chosen < leading - 1) {
            // The index passed is the history place, not the part; the part can be reached only
            // through the instance. With a revert entry, choice 2 recalls place 1.
            mRemoteDevice->execute(Action(remoteaction::kRecallHistory), 0, chosen - revert, instance);
            load = false;
        } else if (chosen == leading - 1) {
            // The separator names no patch.
            load = false;
        } else {
            // From here on the choice is a repository index: with 5 leading entries, value 8 loads
            // entry 3.
            chosen -= leading;
        }
    }
    if (load && mRepository && chosen >= 0) {
        // Called without a queue, the lambda sends to the parameter's own MIDI queue; LoadIntoPart
        // passes its local one for the history copy.
        LoadIntoPart(mRemoteDevice, part, [&](bool asProgramChange, CMidiQueue* into = nullptr) {
            mRepository->loadPatch(RepositoryLists::kSinglesLoad, chosen, kEditBufferBank, part, part,
                                   into ? into : mMidiQueue, asProgramChange);
        });
    }
    // Listeners are told after every handled choice, the separator included, so their display can
    // settle on the current state.
    CastSignal(static_cast<CNotificationCaster*>(this), part);
    instance->markDirty();
}

void CParamCurrentPatch::partChanged(int part)
{
    // The value is moved before the update goes out, so that listeners reading it in response see
    // the entry it still names.
    if (auto* instance = dynamic_cast<CParamCurrentPatchInstance*>(getInstance(part)))
        instance->followLeadingEntries();
    CastUpdate(this, part);
    CastSignal(static_cast<CNotificationCaster*>(this), part);
}

void CParamCurrentPatch::entryInserted(int, CRepositoryNode*, int index, int)
{
    // The list grows by one, and the function tells for each instance how far its value moves to
    // keep naming the same patch.
    followListSize(1, [index](CParameterInstance* instance) {
        auto* own = dynamic_cast<CParamCurrentPatchInstance*>(instance);
        return own ? own->shiftFor(index, 1) : 0;
    });
}

void CParamCurrentPatch::entryUpdated(int, CRepositoryNode*, int, int)
{
    // A changed entry keeps its place, so neither the count nor a value moves; the menus just need
    // to read the texts again.
    castUpdates();
}

void CParamCurrentPatch::entryRemoved(int, CRepositoryNode*, int index)
{
    followListSize(-1, [index](CParameterInstance* instance) {
        auto* own = dynamic_cast<CParamCurrentPatchInstance*>(instance);
        return own ? own->shiftFor(index, -1) : 0;
    });
}

void CParamCurrentPatch::subscribeToList(int list, CRepositoryListNotificationListener* listener)
{
    subscribeListener(list, listener);
}

void CParamCurrentPatch::unsubscribeFromList(int list, CRepositoryListNotificationListener* listener)
{
    unsubscribeListener(list, listener);
}

// ------------------------------------------------------------- save action

CParamCurrentPatchSaveAction::CParamCurrentPatchSaveAction(CRemoteDevice* device, CRepository* repository)
    : CRepositoryListParameter(repository), mRemoteDevice(device)
{
    init("Current Patch Save Action", 0, -1, 0, true, -1);
    subscribeOwnList(RepositoryLists::kSinglesSave);
}

void CParamCurrentPatchSaveAction::CatchSignal(CParameterInstance* sender)
{
    if (!sender || sender->getParameter() != this)
        return;
    const int part = sender->getPart();
    const int value = sender->getValue();
    debug("%s called\n", "virtual void CParamCurrentPatchSaveAction::CatchSignal(CParameterInstance*)");
    debug("param %s changed (%d) (part=%d)\n", getPath().c_str(), value, part);
    unsigned char dump[kLongDumpLength];
    // The part's sound is fetched before the repository is touched: when the device has no dump to
    // give, the undo state and the stored patches stay as they are.
    if (mRepository && mRemoteDevice && mRemoteDevice->getSingleDump(part, dump)) {
        mRepository->clearUndoState();
        mRepository->storePatch(RepositoryLists::kSinglesSave, value, dump, sizeof dump, part);
        // A failed write is only logged; the notifications below go out either way.
        debugIfFailed(mRepository->SaveUnsavedPatches(), "SaveUnsavedPatches");
    }
    CastUpdate(this, part);
    CastSignal(static_cast<CNotificationCaster*>(this), part);
    markAllDirty();
}

bool CParamCurrentPatchSaveAction::createEmptyLibrary(const std::string& requested)
{
    // The test is case-sensitive: "a.midi" loses its last letter, "a" gains an ending, and "A.MID"
    // becomes "A.MID.mid". The greater-than-5 test leaves a bare ".midi" uncut.
    std::string path = requested;
    if (path.size() > 5 && EndsWith(path, ".midi"))
        path.pop_back();
    if (path.size() < 4 || !EndsWith(path, ".mid"))
        path += ".mid";

    // The dialog confirmed the name it showed: a library of that name is
    // replaced, whole. A name changed here (an ending cut or added) was
    // never confirmed: it is made only where no file of that name is.
    {
        const std::vector<uint8_t> empty = CPatchLibrarySMFDecoder::EmptyLibraryImage();
        CFileSave save(path);
        if (path != requested) {
            const CFileSave::Created created = save.create(empty.data(), empty.size());
            if (created == CFileSave::Created::kTaken)
                return debug("ERROR: empty library '%s' not made: a file of that name is there, and the name "
                             "chosen was '%s'\n",
                             path.c_str(), requested.c_str());
            if (created != CFileSave::Created::kCreated)
                return debug("ERROR: empty library '%s' cannot be created: %s\n", path.c_str(),
                             save.errorText().c_str());
        } else if (!save.replace(empty.data(), empty.size())) {
            return debug("ERROR: empty library '%s' cannot be created: %s\n", path.c_str(), save.errorText().c_str());
        }
    }
    // The file is already written at this point, so without a repository the result is false
    // although the library exists on disk.
    if (!mRepository)
        return false;

    bool result = false;
    if (CFileNode* existing = mRepository->findFileNode(path)) {
        CRepositoryNode* parent = existing->getParent();
        // The old node is prepared while still attached, then detached, then deleted; deleting it
        // before removeChild() would leave its parent with a dangling pointer.
        existing->prepareDestruction();
        if (parent)
            parent->removeChild(existing);
        delete existing;
        result = true;
    }
    // "/a/b/new.mid" gives the folder "/a/b" and the node name "new.mid". A path without a slash,
    // or a folder the repository does not know, gets no node.
    const size_t slash = path.rfind('/');
    CRepositoryNode* folder = slash == std::string::npos ? nullptr : mRepository->findFolderNode(path.substr(0, slash));
    if (folder) {
        auto* node = new CFileNode(path.substr(slash + 1), path);
        // Once addChild() succeeds the node sits in the folder and must be detached before
        // deletion; if it is refused, it is still ours to delete directly.
        result = folder->addChild(node);
        if (!result) {
            delete node;
        } else if (node->explore() == 0) {
            // A library in which exploring finds nothing is withdrawn again, in the same order as
            // the old node above.
            node->prepareDestruction();
            folder->removeChild(node);
            delete node;
            result = false;
        }
        // Sent even when the new node was refused or withdrawn, since the old node may have left
        // the list.
        mRepository->notifyListSubscribers(RepositoryLists::kBanks);
    }
    return result;
}

void CParamCurrentPatchSaveAction::entryInserted(int, CRepositoryNode*, int, int)
{
    // No shift function is passed here, unlike in the current patch menu: the value is a place to
    // store into, not a patch to keep following.
    followListSize(1);
}

void CParamCurrentPatchSaveAction::entryUpdated(int, CRepositoryNode*, int, int)
{
    followListSize(0);
}

void CParamCurrentPatchSaveAction::entryRemoved(int, CRepositoryNode*, int)
{
    followListSize(-1);
}

void CParamCurrentPatchSaveAction::subscribeToList(int list, CRepositoryListNotificationListener* listener)
{
    subscribeListener(list, listener);
}

void CParamCurrentPatchSaveAction::unsubscribeFromList(int list, CRepositoryListNotificationListener* listener)
{
    unsubscribeListener(list, listener);
}
