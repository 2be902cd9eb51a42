#pragma once
// Folders and banks that show nodes owned elsewhere: the pages of a search
// result.
#include "plugin/repository/RepositoryNode.h"
#include "plugin/repository/ExplorableRepositoryNodeWithMidiQueue.h"

class CRepositoryListHolder;

// A folder whose virtually entered children belong to someone else; children
// it adopted with addChild are its own and are destroyed with it.
class CRepositoryVirtualFolder : public CExplorableRepositoryNodeWithMidiQueue {
public:
    explicit CRepositoryVirtualFolder(const std::string& name);
    ~CRepositoryVirtualFolder() override;

    void prepareDestruction() override;
    // Dumps are not stored in a virtual folder.
    void SendMidiEvent(const unsigned char*, unsigned long, long, int) override {}
};

// One page of kPageSize consecutive entries of a list holder, shown as a bank.
class CRepositoryVirtualBank : public CRepositoryVirtualFolder {
public:
    static constexpr int kPageSize = 128;

    // The format takes the folder's name, the page number from 1 and the
    // count, in that order ("%s", "%d", "%d"; other conversions are copied).
    CRepositoryVirtualBank(int page, int count, std::string nameFormat, CRepositoryListHolder* holder,
                           CRepositoryNode* folder);

    CRepositoryNode* getChildWithKeyIndex(int index) override;
    CRepositoryNode* getChildWithKey(const std::string& key) override;
    std::string getKeyPath() const override;
    // A page is named in a path by its display name (as shown, or as a key).
    std::vector<std::string> getPathNames() const override;
    // Its entries, borrowed from the list holder.
    std::vector<CRepositoryNode*> getPathChildren() const override;
    const std::string& getDisplayName() const { return mDisplayName; }
    int getPage() const { return mPage; }
    void setNameFormat(const std::string& format) { mNameFormat = format; }
    // A negative page keeps the current one.
    void setPage(int page, int count);

private:
    void buildDisplayName();

    CRepositoryNode* mFolder;
    std::string mNameFormat;
    CRepositoryListHolder* mHolder;
    int mPage;
    int mCount;
    std::string mDisplayName;
};
