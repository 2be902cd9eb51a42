#pragma once
// What the parameters bound to a repository list share: the repository
// (may be null), the subscription to their own list for their lifetime, and
// the maximum that follows the list's size.
#include "plugin/model/Parameter.h"
#include "plugin/repository/RepositoryListNotificationListener.h"

#include <functional>

class CRepository;

class CRepositoryListParameter : public CParameter, public CRepositoryListNotificationListener {
public:
    CRepository* getRepository() const { return mRepository; }

protected:
    explicit CRepositoryListParameter(CRepository* repository) : mRepository(repository) {}
    ~CRepositoryListParameter() override;

    // Subscribes to the list (replaying its entries) when there is a
    // repository; unsubscribed when the parameter goes.
    void subscribeOwnList(int list);
    // Another listener's subscription through this parameter's repository.
    void subscribeListener(int list, CRepositoryListNotificationListener* listener);
    void unsubscribeListener(int list, CRepositoryListNotificationListener* listener);
    // The parameter's maximum moves by `change`; every instance takes it,
    // its value moved by `shift` (instance) (none without), and the editor
    // hears of each part.
    void followListSize(int change, const std::function<int(CParameterInstance*)>& shift = {});
    // CatchUpdate for every instance's part.
    void castUpdates();

    CRepository* mRepository;
    int mOwnList = -1;
};
