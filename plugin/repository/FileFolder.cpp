/*
 * Builds a folder's branch of the repository tree from the disk and adds new remote-set files to
 * it. scanFolder goes through the directory entries: a subfolder becomes a node that explores
 * itself in turn, and a file goes to addFile, which keeps it only if exploring it yields
 * something. The entry for saving a new template comes last. execute works the other way and turns
 * a queue of remote-set items into new file nodes marked for saving.
 */
#include "plugin/repository/FileFolder.h"

#include "platform/system/FileRoot.h"
#include "plugin/model/MidiMemoryQueue.h"
#include "plugin/repository/FileLocation.h"
#include "plugin/repository/FileNode.h"
#include "plugin/repository/RemoteSetFile.h"
#include "plugin/repository/RepositoryActionNode.h"
#include "plugin/repository/RepositoryLists.h"
#include "plugin/storage/FileSave.h"
#include "plugin/util/DebugLog.h"
#include "plugin/util/TextUtils.h"
#include "plugin/repository/FileFolderNode.h"

#include <cstring>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

namespace {

bool endsWithNoCase(const std::string& name, const char* tail)
{
    const size_t n = std::strlen(tail);
    return name.size() >= n && strcasecmp(name.c_str() + name.size() - n, tail) == 0;
}

constexpr char kSaveTemplateEntry[] = " Save as new Template..";


} // namespace

CFileFolderNode::~CFileFolderNode()
{
    if (!mChildren.empty())
        prepareDestruction();
}

int CFileFolder::scanFolder()
{
    CRepositoryNode& self = folderNode();
    if (DIR* dir = platform::fs::opendir(mFolderPath.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            const std::string path = mFolderPath + "/" + name;
            struct stat st {};
            if (platform::fs::stat(path.c_str(), &st) != 0)
                continue;
            if (S_ISDIR(st.st_mode)) {
                // Without this check a link to a folder above would send the scan down the same
                // folders again and again.
                if (isFolderAbove(st)) {
                    debug("folder '%s' leads back to a folder above it: not shown\n", path.c_str());
                    continue;
                }
                auto* folder = new CFileFolderNode(name, path);
                // Added to the tree before it explores, because isFolderAbove climbs the parents
                // from the folder being scanned. A refused node still belongs to this method and
                // must be deleted. The result of explore is not used, so an empty subfolder stays
                // in the tree.
                if (self.addChild(folder))
                    folder->explore();
                else
                    delete folder;
            } else if (S_ISREG(st.st_mode)) {
                addFile(name, path);
            }
        }
        closedir(dir);
    } else {
        debug("folder '%s' cannot be read\n", mFolderPath.c_str());
    }
    addTemplateEntryIfPersonal();
    return self.getItemCount() > 0 ? 1 : 0;
}

// Compares device and inode numbers, not paths, so a folder reached under another path is still
// recognized: /a/b/link leading to /a differs in text but has the inode of /a. The climb starts
// with the folder being scanned, so a link to that folder itself counts too.
bool CFileFolder::isFolderAbove(const struct stat& folder)
{
    for (CRepositoryNode* node = &folderNode(); node; node = node->getParent()) {
        auto* above = dynamic_cast<CFileFolder*>(node);
        struct stat st {};
        if (above && platform::fs::stat(above->mFolderPath.c_str(), &st) == 0 && st.st_dev == folder.st_dev &&
            st.st_ino == folder.st_ino)
            return true;
    }
    return false;
}

void CFileFolder::addFile(const std::string& name, const std::string& path)
{
    CRepositoryNode& self = folderNode();
    CExplorableRepositoryNode* node = nullptr;
    const char* bad = nullptr;
    if (endsWithNoCase(name, ".mid")) {
        node = new CFileNode(name, path);
        bad = "Bad File: '%s'/'%s'\n";
    } else if (endsWithNoCase(name, ".tzr")) {
        node = new CRemoteSetFile(name, path);
        bad = "Bad Remote File: '%s'/'%s'\n";
    } else {
        return;
    }
    if (!self.addChild(node)) {
        delete node;
        return;
    }
    // A file that yields nothing when explored is taken out again. The node must leave the tree
    // before it is deleted, or the parent would keep a dangling pointer.
    if (node->explore() == 0) {
        node->prepareDestruction();
        self.removeChild(node);
        delete node;
        debug(bad, mFolderPath.c_str(), name.c_str());
    }
}

void CFileFolder::addTemplateEntryIfPersonal()
{
    CRepositoryNode& self = folderNode();
    // The nearest CFileLocation at or above this folder decides; those further up are not asked.
    for (CRepositoryNode* node = &self; node; node = node->getParent()) {
        auto* location = dynamic_cast<CFileLocation*>(node);
        if (!location)
            continue;
        if (location->getForkType() != kForkPersonalTemplates)
            return;
        // The entry promises a new file: only in a folder a save can make
        // one in.
        if (!CFileSave::CanMakeFilesIn(mFolderPath)) {
            debug("folder '%s' takes no new template file: no '%s' entry\n", mFolderPath.c_str(), kSaveTemplateEntry);
            return;
        }
        auto* entry = new CRepositoryActionNode(kSaveTemplateEntry, kSaveTemplateEntry,
                                                RepositoryLists::kActionRemoteSetSaveAsNew, 0, this);
        if (!self.addChild(entry)) {
            delete entry;
            return;
        }
        entry->addToList(RepositoryLists::kRemoteSetTargets);
        return;
    }
}

namespace {

// A path cut at its last "/": the folder and the name in it.
std::pair<std::string, std::string> FolderAndName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {std::string(), path};
    return {path.substr(0, slash), path.substr(slash + 1)};
}

} // namespace

CFileNode* CFileFolder::findFileNode(const std::string& path)
{
    // One file by name as the volume has it: "lib.mid" is the node of
    // "Lib.mid" on a case-blind volume (the folder paths are the scan's own).
    const auto [folder, name] = FolderAndName(path);
    for (CFileNode* file : fileNodes()) {
        const auto [fileFolder, fileName] = FolderAndName(file->getFileName());
        if (fileFolder == folder && CFileSave::SameName(folder, fileName, name))
            return file;
    }
    return nullptr;
}

// Looks at the nodes in the tree, not at the disk, so it also finds new files that have not been
// saved yet.
bool CFileFolder::holdsEntryNamed(const std::string& name)
{
    CRepositoryNode& self = folderNode();
    for (auto it = self.getChildIterator(); it != self.getChildEndIterator(); ++it)
        if (CFileSave::SameName(mFolderPath, it->second->getName(), name))
            return true;
    return false;
}

std::vector<CFileNode*> CFileFolder::fileNodes() { return nodesBelow<CFileNode>(); }

std::vector<CRemoteSetFile*> CFileFolder::remoteSetFiles() { return nodesBelow<CRemoteSetFile>(); }

CRepositoryNode* CFileFolder::findFolderNode(const std::string& path)
{
    CRepositoryNode& self = folderNode();
    if (mFolderPath == path)
        return &self;
    for (auto it = self.getChildIterator(); it != self.getChildEndIterator(); ++it)
        if (auto* folder = dynamic_cast<CFileFolder*>(it->second))
            if (CRepositoryNode* found = folder->findFolderNode(path))
                return found;
    return nullptr;
}

// Ignores other actions and null data. The cast is unchecked, so data must point to a
// CMidiMemoryQueue.
void CFileFolder::execute(kTriggerActionsEnum action, int /*value*/, int /*value2*/, void* data)
{
    if (static_cast<int>(action) != kSaveRemoteSetAsNewFile || !data)
        return;
    saveRemoteSetAsNewFiles(*static_cast<CMidiMemoryQueue*>(data));
}

std::string CFileFolder::RemoteSetFileBaseName(const unsigned char* item, unsigned long length)
{
    std::string text;
    // The name takes up to 16 characters, bytes 9 to 24, and ends early at a zero byte or at the
    // end of the item.
    for (unsigned long i = 9; i <= 24 && i < length && item[i]; ++i)
        text += static_cast<char>(item[i]);
    std::string name;
    for (char c : trim(text)) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            continue;
        // Separators become dashes so that the name stays one part of a path: "Bass/Lead" gives
        // "Bass-Lead".
        name += (c == '/' || c == '\\') ? '-' : c;
    }
    // Trimmed again because dropping a control character can leave a blank at either end.
    name = trim(name);
    if (name.empty() || name == "." || name == "..")
        name = "Template";
    return name;
}

void CFileFolder::saveRemoteSetAsNewFiles(const CMidiMemoryQueue& constSet)
{
    auto& set = const_cast<CMidiMemoryQueue&>(constSet);
    // Each item of the name length makes one new file from the whole set, so a set with two such
    // items asks for two files.
    for (int i = 0; i < set.size(); ++i)
        if (set.getItemSize(i) == kRemoteSetNameItemLength)
            addNewRemoteSet(RemoteSetFileBaseName(set.getItem(i), set.getItemSize(i)), set);
}

CRemoteSetFile* CFileFolder::addNewRemoteSet(const std::string& baseName, const CMidiMemoryQueue& constSet)
{
    auto& set = const_cast<CMidiMemoryQueue&>(constSet);
    CRepositoryNode& self = folderNode();
    int number = 0;
    for (; number < CRemoteSetFile::kMostNumberedNames; ++number) {
        const std::string name = CRemoteSetFile::NumberedName(baseName, number);
        // A name must be free in both places: the tree knows files not yet saved, the disk knows
        // files the scan left out.
        if (!holdsEntryNamed(name) && !CFileSave::NameTaken(mFolderPath, name))
            break;
    }
    const std::string name = CRemoteSetFile::NumberedName(baseName, number);
    auto* file = new CRemoteSetFile(name, mFolderPath + "/" + name);
    if (!self.addChild(file)) {
        delete file;
        return nullptr;
    }
    file->makeNew(baseName, number);
    // Cleared before the items go in, since the other order would wipe them, and marked for saving
    // once it holds them.
    file->clearRemoteSet();
    set.SendItemsToMidiQueue(file, -1);
    file->setNeedSaving();
    return file;
}
