/*
 * Shows pages of a search result as banks of 128 entries without owning the entries. A page turns
 * its number and a position into an index into the list holder at each lookup, so nothing is
 * cached here and the borrowed nodes belong to the holder. The page's key and its shown name are
 * both built by buildDisplayName, and setPage has to tell the parent when they change.
 */
#include "plugin/repository/RepositoryVirtualFolder.h"

#include "plugin/repository/RepositoryListHolder.h"

#include <cstdio>

CRepositoryVirtualFolder::CRepositoryVirtualFolder(const std::string& name)
    : CExplorableRepositoryNodeWithMidiQueue(name)
{
    mSliceSize = 128;
}

CRepositoryVirtualFolder::~CRepositoryVirtualFolder() = default;

void CRepositoryVirtualFolder::prepareDestruction()
{
    // References go first, so the base destroys only what is ours.
    for (auto it = mChildren.begin(); it != mChildren.end();) {
        if (it->second->getParent() != this)
            it = mChildren.erase(it);
        else
            ++it;
    }
    CExplorableRepositoryNodeWithMidiQueue::prepareDestruction();
}

CRepositoryVirtualBank::CRepositoryVirtualBank(int page, int count, std::string nameFormat,
                                               CRepositoryListHolder* holder, CRepositoryNode* folder)
    : CRepositoryVirtualFolder({}), mFolder(folder), mNameFormat(std::move(nameFormat)), mHolder(holder),
      mPage(page), mCount(count)
{
    buildDisplayName();
}

// mName becomes the zero-based page padded to five digits, mDisplayName the filled-in format. With
// page 2, count 300, folder "Bass" and the format "%s %d (%d)" they are "00002" and "Bass 3
// (300)". A third "%d", a second "%s" or a lone "%" at the end is copied as it stands. A format
// given to setNameFormat shows after the next setPage.
void CRepositoryVirtualBank::buildDisplayName()
{
    char page[16];
    std::snprintf(page, sizeof page, "%05d", mPage);
    mName = page;

    // Only the three expected conversions are filled in, so a format can
    // never read arguments that are not there.
    const std::string folder = mFolder ? mFolder->getName() : std::string();
    const int numbers[2] = {mPage + 1, mCount};
    int nextNumber = 0;
    bool textUsed = false;
    std::string out;
    for (size_t i = 0; i < mNameFormat.size(); ++i) {
        const char c = mNameFormat[i];
        const char next = i + 1 < mNameFormat.size() ? mNameFormat[i + 1] : '\0';
        if (c == '%' && next == 's' && !textUsed) {
            out += folder;
            textUsed = true;
            ++i;
        } else if (c == '%' && next == 'd' && nextNumber < 2) {
            out += std::to_string(numbers[nextNumber++]);
            ++i;
        } else if (c == '%' && next == '%') {
            out += '%';
            ++i;
        } else {
            out += c;
        }
    }
    mDisplayName = out;
}

CRepositoryNode* CRepositoryVirtualBank::getChildWithKeyIndex(int index)
{
    // The bound keeps a page from reaching into its neighbour's entries: index 5 of page 2 is
    // entry 2 * 128 + 5 = 261.
    if (!mHolder || index < 0 || index >= kPageSize)
        return nullptr;
    return mHolder->getListEntry(mPage * kPageSize + index);
}

CRepositoryNode* CRepositoryVirtualBank::getChildWithKey(const std::string& key)
{
    // Empty positions are passed over, and of two entries with the same key the first is found.
    for (int i = 0; i < kPageSize; ++i) {
        CRepositoryNode* node = getChildWithKeyIndex(i);
        if (node && node->getKeyName() == key)
            return node;
    }
    return nullptr;
}

std::vector<std::string> CRepositoryVirtualBank::getPathNames() const
{
    const std::string key = MakeKeyName(mDisplayName);
    return key == mDisplayName ? std::vector<std::string>{key} : std::vector<std::string>{key, mDisplayName};
}

std::vector<CRepositoryNode*> CRepositoryVirtualBank::getPathChildren() const
{
    std::vector<CRepositoryNode*> entries;
    for (int i = 0; mHolder && i < kPageSize; ++i)
        if (CRepositoryNode* node = mHolder->getListEntry(mPage * kPageSize + i))
            entries.push_back(node);
    return entries;
}

std::string CRepositoryVirtualBank::getKeyPath() const
{
    return mCurrentPath.empty() ? mDisplayName : mCurrentPath + "/" + mDisplayName;
}

void CRepositoryVirtualBank::setPage(int page, int count)
{
    // Taken before buildDisplayName overwrites mName, because the parent still files the page
    // under the old key.
    const std::string oldKey = getKeyName();
    if (page >= 0)
        mPage = page;
    mCount = count;
    buildDisplayName();
    if (mParent) {
        // The key is the page number: the parent files the page anew.
        mParent->updateKey(oldKey, getKeyName());
        updateInList(RepositoryLists::kBanks, RepositoryLists::kActionBank);
    }
}
