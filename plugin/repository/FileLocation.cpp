/*
 * Turns a folder URL into a repository location, and passes a node's key index and row name to the
 * clients whose view shows that node's parent.
 */
#include "plugin/repository/FileLocation.h"

#include "plugin/repository/FileBankView.h"
#include "plugin/storage/LocationURL.h"
#include "plugin/storage/SpecialFolders.h"
#include "plugin/util/DebugLog.h"

namespace {

std::string folderOf(const std::string& url)
{
    const size_t scheme = sizeof kFileURLScheme - 1;
    return url.size() >= scheme ? expandSpecialFolders(url.substr(scheme)) : std::string();
}

} // namespace

CFileLocation::CFileLocation(const std::string& name, const std::string& url, CRepositorySearchInterface* search,
                             int forkType)
    : CRepositoryLocation(name), CFileFolder(folderOf(url))
{
    setSearchInterface(search);
    setForkType(static_cast<kLocationForkType>(forkType));
    debug("adding location: %s\n", getFolderName().c_str());
}

CFileLocation::~CFileLocation()
{
    if (!mChildren.empty())
        prepareDestruction();
}

void CFileLocation::updateWatchClients(CRepositoryNode* node)
{
    if (!node)
        return;
    for (CRepositoryLocationViewBase* view : getViews()) {
        // The cast is unchecked: it relies on createRepositoryViewObject making only CFileBankView
        // objects.
        auto* fileView = static_cast<CFileBankView*>(view);
        // The getNode() test keeps a view without a node from matching a node without a parent, as
        // both would be null.
        if (fileView->mClient && fileView->getNode() && fileView->getNode() == node->getParent())
            fileView->mClient->entryChanged(node->getKeyIndex(), node->getRowName().c_str());
    }
}

CRepositoryLocationViewBase* CFileLocation::createRepositoryViewObject(int list, int entry,
                                                                       CRepositoryBankWatchClient* client)
{
    return new CFileBankView(list, entry, client);
}
