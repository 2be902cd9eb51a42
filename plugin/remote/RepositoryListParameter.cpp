/*
 * Keeps a parameter's maximum and range in step with a repository list and carries each change to
 * its instances and their parts. The subscription calls pass through to the repository and do
 * nothing when it is null.
 */
#include "plugin/remote/RepositoryListParameter.h"

#include "plugin/model/ParameterInstance.h"
#include "plugin/repository/Repository.h"

CRepositoryListParameter::~CRepositoryListParameter()
{
    // mOwnList stays -1 until subscribeOwnList has run with a repository, so a parameter without
    // its own list skips this.
    if (mRepository && mOwnList >= 0)
        mRepository->unsubscribeFromList(mOwnList, this);
}

void CRepositoryListParameter::subscribeOwnList(int list)
{
    if (!mRepository)
        return;
    // Stored first because subscribing replays the list's entries.
    mOwnList = list;
    mRepository->subscribeToList(list, this);
}

void CRepositoryListParameter::subscribeListener(int list, CRepositoryListNotificationListener* listener)
{
    if (mRepository)
        mRepository->subscribeToList(list, listener);
}

void CRepositoryListParameter::unsubscribeListener(int list, CRepositoryListNotificationListener* listener)
{
    if (mRepository)
        mRepository->unsubscribeFromList(list, listener);
}

void CRepositoryListParameter::followListSize(int change, const std::function<int(CParameterInstance*)>& shift)
{
    mMaximum += change;
    mRange = static_cast<float>(mMaximum - mMinimum);
    forEachOwnInstance<CParameterInstance>([&](CParameterInstance* instance, int) {
        // `shift` sees the instance before its maximum moves.
        instance->setMaximum(mMaximum, shift ? shift(instance) : 0);
        CastUpdate(this, instance->getPart());
    });
}

void CRepositoryListParameter::castUpdates()
{
    forEachOwnInstance<CParameterInstance>(
        [&](CParameterInstance* instance, int) { CastUpdate(this, instance->getPart()); });
}
