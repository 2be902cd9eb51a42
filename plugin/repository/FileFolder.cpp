#include "plugin/repository/FileFolder.h"

#include "platform/system/FileRoot.h"
#include "plugin/model/MidiMemoryQueue.h"
#include "plugin/repository/FileLocation.h"
#include "plugin/repository/FileNode.h"
#include "plugin/repository/RemoteSetFile.h"
#include "plugin/repository/RepositoryActionNode.h"
#include "plugin/repository/RepositoryLists.h"
#include "plugin/repository/SaveProblems.h"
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
// Names "<name> #1" up to this are tried for a new remote set file.
constexpr int kMostNumberedNames = 9999;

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
                if (isFolderAbove(st)) {
                    debug("folder '%s' leads back to a folder above it: not shown\n", path.c_str());
                    continue;
                }
                auto* folder = new CFileFolderNode(name, path);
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
    for (CRepositoryNode* node = &self; node; node = node->getParent()) {
        auto* location = dynamic_cast<CFileLocation*>(node);
        if (!location)
            continue;
        if (location->getForkType() != kForkPersonalTemplates)
            return;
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

CFileNode* CFileFolder::findFileNode(const std::string& path)
{
    for (CFileNode* file : fileNodes())
        if (file->getFileName() == path)
            return file;
    return nullptr;
}

std::vector<CFileNode*> CFileFolder::fileNodes()
{
    std::vector<CFileNode*> files;
    CRepositoryNode& self = folderNode();
    for (auto it = self.getChildIterator(); it != self.getChildEndIterator(); ++it) {
        if (auto* file = dynamic_cast<CFileNode*>(it->second))
            files.push_back(file);
        else if (auto* folder = dynamic_cast<CFileFolder*>(it->second))
            for (CFileNode* below : folder->fileNodes())
                files.push_back(below);
    }
    return files;
}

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

void CFileFolder::execute(kTriggerActionsEnum action, int /*value*/, int /*value2*/, void* data)
{
    if (static_cast<int>(action) != kSaveRemoteSetAsNewFile || !data)
        return;
    saveRemoteSetAsNewFiles(*static_cast<CMidiMemoryQueue*>(data));
}

std::string CFileFolder::RemoteSetFileBaseName(const unsigned char* item, unsigned long length)
{
    std::string text;
    for (unsigned long i = 9; i <= 24 && i < length && item[i]; ++i)
        text += static_cast<char>(item[i]);
    std::string name;
    for (char c : trim(text)) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            continue;
        name += (c == '/' || c == '\\') ? '-' : c;
    }
    name = trim(name);
    if (name.empty() || name == "." || name == "..")
        name = "Template";
    return name;
}

void CFileFolder::saveRemoteSetAsNewFiles(const CMidiMemoryQueue& constSet)
{
    auto& set = const_cast<CMidiMemoryQueue&>(constSet);
    CRepositoryNode& self = folderNode();
    const std::vector<uint8_t> image = CRemoteSetFile::WriteImage(set);
    for (int i = 0; i < set.size(); ++i) {
        if (set.getItemSize(i) != kRemoteSetNameItemLength)
            continue;
        const std::string base = RemoteSetFileBaseName(set.getItem(i), set.getItemSize(i));
        // The file is made at once, under the first name that neither an
        // entry shown here nor a file on disk has (one the browser does not
        // show, one saved by another instance since the scan, one that
        // differs only by case on a case-blind volume): never over a file.
        std::string key;
        CFileSave::Created created = CFileSave::Created::kTaken;
        std::string why;
        for (int n = 0; n <= kMostNumberedNames && created == CFileSave::Created::kTaken; ++n) {
            key = n == 0 ? base + ".tzr" : base + " #" + std::to_string(n) + ".tzr";
            if (self.getChildWithKey(key))
                continue;
            CFileSave save(mFolderPath + "/" + key);
            created = save.create(image.data(), image.size());
            why = save.errorText();
        }
        if (created != CFileSave::Created::kCreated) {
            CSaveProblems::Report({CSaveProblem::Kind::kNotWritten, mFolderPath + "/" + key, {},
                                   "The remote template could not be saved as a new file in \"" + mFolderPath + "\".",
                                   created == CFileSave::Created::kTaken ? "Every name tried is taken." : why + "."});
            continue;
        }
        auto* file = new CRemoteSetFile(key, mFolderPath + "/" + key);
        if (!self.addChild(file)) {
            delete file;
            continue;
        }
        file->explore(); // takes the set as written and enters its lists
    }
}
