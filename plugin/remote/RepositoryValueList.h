#pragma once
// A value list whose entries are the entries of one repository list, read
// from the repository when asked for instead of stored, and a parameter
// whose value chooses an entry of a repository list and runs the entry's
// repository action when it is set.
#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/model/ValueList.h"
#include "plugin/repository/RepositoryListNotificationListener.h"

#include <cstdint>
#include <string>

class CRepository;

// The one instance all sixteen parts of a repository value list share.
class CRepositoryValueListInstance : public CValueListInstance, public CRepositoryListNotificationListener {
public:
    void bind(CRepository* repository, int list);
    // The repository's list is not written through the value list.
    void setEntry(int index, const std::string& text, int value) override;
    // The entry's display name; "(*error*)" when the repository has no node.
    std::string getText(int index) const override;
    // Values and list indexes are the same.
    int getIndexOfValue(int value) const override { return value; }
    // A key path of the list gives its global index.
    [[nodiscard]] bool parseText(const std::string& text, int& index) const override;
    [[nodiscard]] bool findText(const std::string& text, int& index) const override { return parseText(text, index); }
    int getCount() const override;
    void countUp();
    void countDown();

private:
    CRepository* mRepository = nullptr;
    int mRepositoryList = -1;
    mutable uint64_t mCounter = 0;
    mutable int mEntryCount = 0;
    mutable int mHighestValid = -1;
};

class CRepositoryValueList : public CValueList, public CRepositoryListNotificationListener {
public:
    explicit CRepositoryValueList(const std::string& name);
    ~CRepositoryValueList() override;

    // Binds the list once to a repository (subscribed on the first call)
    // and tells the shared instance.
    void setRepositoryList(CRepository* repository, int list);
    CValueListInstance* getInstance(int part) const override;
    int getCount() const override { return mShared.getCount(); }

    void listChanged() override;
    void entryInserted(int list, CRepositoryNode* node, int index, int action) override;
    void entryRemoved(int list, CRepositoryNode* node, int index) override;

private:
    mutable CRepositoryValueListInstance mShared;
    CRepository* mRepository = nullptr;
    int mRepositoryList = -1;
    int mEntryCount = 0;
};

class CRepositoryParameterInstance : public CParameterInstance, public CRepositoryListNotificationListener {
public:
    ~CRepositoryParameterInstance() override;
    // Ends the subscription to the list bound before, then subscribes to
    // the new one.
    void setRepositoryList(CRepository* repository, int list);
    // Runs the chosen entry's repository action after setting the value,
    // when the list has more than one entry.
    void setValue(int value, bool send) override;
    int getMaximum() const override;
    virtual void refreshMaximum();
    void listChanged() override { refreshMaximum(); }

private:
    CRepository* mRepository = nullptr;
    int mRepositoryList = -1;
};

class CRepositoryParameter : public CParameter, public CRepositoryListNotificationListener {
public:
    CRepositoryParameter(const std::string& name);
    ~CRepositoryParameter() override;

    [[nodiscard]] CParameterInstance* createInstance() override;
    // Binds the instance to the list.
    void setRepositoryList(CRepository* repository, int list);
    // The parameter itself follows the list's size (its value keeps naming
    // the same entry).
    void subscribe(CRepository* repository, int list);

    void entryInserted(int list, CRepositoryNode* node, int index, int action) override;
    void entryUpdated(int list, CRepositoryNode* node, int index, int action) override;
    void entryRemoved(int list, CRepositoryNode* node, int index) override;

private:
    CRepositoryParameterInstance* instance() const;
    CRepository* mSubscribedTo = nullptr;
    int mSubscribedList = -1;
};
