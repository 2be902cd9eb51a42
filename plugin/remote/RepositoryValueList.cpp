/*
 * Serves texts, indexes and counts of a repository list on request, and keeps parameter maxima in
 * step with such a list. getCount reads the size afresh and renews the cached limit that parseText
 * checks against, while insert and remove notifications adjust the same cache between reads. The
 * parameter and its instance hold separate subscriptions: the instance looks up and executes an
 * entry when a value is set, and the parameter shifts the value when entries come or go.
 */
#include "plugin/remote/RepositoryValueList.h"
#include "plugin/util/StepLog.h"

#include "plugin/repository/Repository.h"
#include "plugin/repository/RepositoryNode.h"
#include "plugin/repository/RepositoryNodeDescr.h"
#include "plugin/util/DebugLog.h"

// ---------------------------------------------------------------- value list

void CRepositoryValueListInstance::bind(CRepository* repository, int list)
{
    mRepository = repository;
    mRepositoryList = list;
}

void CRepositoryValueListInstance::setEntry(int, const std::string&, int)
{
    debug("nothing to do since we are not responsible!\n");
}

std::string CRepositoryValueListInstance::getText(int index) const
{
    if (!mRepository || index < 0)
        return "(*error*)";
    _RepositoryNodeDescr descr;
    // The status goes only to debugIfFailed; whether descr has a node decides the text.
    debugIfFailed(mRepository->getRepListEntry(mRepositoryList, mCounter, index, descr), "getRepListEntry");
    return descr.node ? std::string(descr.name) : "(*error*)";
}

bool CRepositoryValueListInstance::parseText(const std::string& text, int& index) const
{
    if (text.empty() || !mRepository)
        return false;
    // Starts at -1 so that a lookup that sets nothing is refused below.
    int found = -1;
    debugIfFailed(mRepository->getRepListIndexOfPath(mRepositoryList, mCounter, text, found), "getRepListIndexOfPath");
    // Called for its side effect: it brings mHighestValid up to date. With 5 entries the limit is
    // 4, so a found index of 5 is refused.
    getCount();
    if (found < 0 || found > mHighestValid)
        return false;
    index = found;
    return true;
}

int CRepositoryValueListInstance::getCount() const
{
    if (mRepository) {
        int size = 0;
        debugIfFailed(mRepository->getRepListSize(mRepositoryList, size, mCounter), "getRepListSize");
        // Replaces whatever countUp and countDown have tallied; without a repository that tally is
        // what is returned.
        mEntryCount = size;
        mHighestValid = size - 1;
    }
    return mEntryCount;
}

void CRepositoryValueListInstance::countUp()
{
    ++mEntryCount;
    mHighestValid = mEntryCount - 1;
}

void CRepositoryValueListInstance::countDown()
{
    // The count stops at 0, which leaves mHighestValid at -1, the value for an empty list.
    if (mEntryCount > 0)
        --mEntryCount;
    mHighestValid = mEntryCount - 1;
}

CRepositoryValueList::CRepositoryValueList(const std::string& name)
{
    setName(name);
}

CRepositoryValueList::~CRepositoryValueList()
{
    if (mRepository)
        mRepository->unsubscribeFromList(mRepositoryList, this);
}

void CRepositoryValueList::setRepositoryList(CRepository* repository, int list)
{
    // Subscribed once, to the first repository given.
    if (!mRepository && repository) {
        // Members and mShared are set before subscribing, since the subscription replays the
        // entries into entryInserted, which counts on mShared.
        mRepository = repository;
        mRepositoryList = list;
        mShared.bind(repository, list);
        repository->subscribeToList(list, this);
        return;
    }
    mRepositoryList = list;
    mShared.bind(mRepository, list);
}

CValueListInstance* CRepositoryValueList::getInstance(int part) const
{
    // Valid parts get the same object; mShared is mutable so that this const method can hand it
    // out writable.
    return part >= 0 && part < kParts ? &mShared : nullptr;
}

void CRepositoryValueList::listChanged()
{
    mShared.bind(mRepository, mRepositoryList);
}

void CRepositoryValueList::entryInserted(int, CRepositoryNode*, int, int)
{
    ++mEntryCount;
    mShared.countUp();
}

void CRepositoryValueList::entryRemoved(int, CRepositoryNode*, int)
{
    mShared.countDown();
    if (mEntryCount > 0)
        --mEntryCount;
}

// ----------------------------------------------------------------- parameter

CRepositoryParameterInstance::~CRepositoryParameterInstance()
{
    if (mRepository)
        mRepository->unsubscribeFromList(mRepositoryList, this);
}

void CRepositoryParameterInstance::setRepositoryList(CRepository* repository, int list)
{
    // The old pair must still be in the members here, as it names the subscription to end. A null
    // repository then leaves the instance unsubscribed.
    if (mRepository)
        mRepository->unsubscribeFromList(mRepositoryList, this);
    mRepository = repository;
    mRepositoryList = list;
    if (mRepository)
        mRepository->subscribeToList(list, this);
}

int CRepositoryParameterInstance::getMaximum() const
{
    // An empty value list gives -1, five entries give 4.
    return mValueList ? mValueList->getCount() - 1 : mMaximum;
}

void CRepositoryParameterInstance::refreshMaximum()
{
    setMaximum(getMaximum(), 0);
    if (mParameter)
        mParameter->CastUpdate(mParameter, 0);
}

void CRepositoryParameterInstance::setValue(int value, bool send)
{
    CParameterInstance::setValue(value, send);
    // With a minimum of 0, a single entry gives a maximum of 0, so setting it runs no action.
    if (!mRepository || getMaximum() <= getMinimum())
        return;
    // A value left below the list (its first entry removed while chosen)
    // names no entry.
    if (mValue < 0) {
        debug("repository parameter %s: no entry %d\n", getFullName().c_str(), mValue);
        return;
    }
    _RepositoryNodeDescr descr;
    debugIfFailed(mRepository->getRepListEntry(mRepositoryList, 0, mValue, descr), "getRepListEntry");
    mRepository->execute(static_cast<kTriggerActionsEnum>(descr.action), mRepositoryList, mValue, descr.node);
}

CRepositoryParameter::CRepositoryParameter(const std::string& name)
{
    init(name, 0, 0, 0, false, -1);
}

CRepositoryParameter::~CRepositoryParameter()
{
    if (mSubscribedTo)
        mSubscribedTo->unsubscribeFromList(mSubscribedList, this);
}

CParameterInstance* CRepositoryParameter::createInstance()
{
    return new CRepositoryParameterInstance();
}

CRepositoryParameterInstance* CRepositoryParameter::instance() const
{
    return static_cast<CRepositoryParameterInstance*>(getInstance(0));
}

void CRepositoryParameter::setRepositoryList(CRepository* repository, int list)
{
    if (CRepositoryParameterInstance* own = instance())
        own->setRepositoryList(repository, list);
}

void CRepositoryParameter::subscribe(CRepository* repository, int list)
{
    if (mSubscribedTo)
        mSubscribedTo->unsubscribeFromList(mSubscribedList, this);
    mSubscribedTo = repository;
    mSubscribedList = list;
    if (repository)
        repository->subscribeToList(list, this);
}

// An entry inserted at 2 moves a value of 2 to 3 and leaves a value of 1 alone. An insertion that
// brings the maximum to 0 shifts nothing.
void CRepositoryParameter::entryInserted(int, CRepositoryNode*, int index, int)
{
    CRepositoryParameterInstance* own = instance();
    // Moves even while there is no instance, so the parameter's own maximum still counts the
    // entry.
    ++mMaximum;
    mRange = static_cast<float>(mMaximum - mMinimum);
    if (!own)
        return;
    // The value keeps naming its entry, also when the new one takes its place.
    own->setMaximum(mMaximum, own->getValue() >= index && mMaximum > 0 ? 1 : 0);
    CastUpdate(this, own->getPart());
    CastSignal(static_cast<CParameterInstance*>(getInstance(0)));
    CastSignal(static_cast<CNotificationCaster*>(this), 0);
}

void CRepositoryParameter::entryUpdated(int, CRepositoryNode*, int, int)
{
    if (CRepositoryParameterInstance* own = instance())
        CastUpdate(this, own->getPart());
}

void CRepositoryParameter::entryRemoved(int, CRepositoryNode*, int index)
{
    CRepositoryParameterInstance* own = instance();
    --mMaximum;
    mRange = static_cast<float>(mMaximum - mMinimum);
    if (!own)
        return;
    // A negative value counts as 0. Removing entry 2 shifts a value of 3 to 2 and also a value of
    // 2 to 1, while a value of 1 stays.
    const int value = own->getValue() < 0 ? 0 : own->getValue();
    own->setMaximum(mMaximum, value >= index ? -1 : 0);
    CastUpdate(this, own->getPart());
}
