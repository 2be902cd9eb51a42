#pragma once
// One save of one file. Every file the product writes for the user goes
// through it unless the table below gives the reason; its rule:
//
//  - A save is whole or absent. The bytes go into a temporary file of this
//    save's own, made exclusively beside the file ("<name>.saving.<pid>.<n>"),
//    are flushed to the disk, and replace the file by a rename only when
//    every byte is there and the file closed cleanly; the folder is flushed
//    after the rename. Any failure (a full disk, a cut write, a refused
//    rename) leaves the file as it was and removes the temporary file. What
//    the caller meant to write stays the caller's, to be saved again.
//  - The file replaced keeps its mode, its extended attributes (the user's
//    tags and comments: a save that cannot keep one of the user's writes
//    nothing; one the system keeps, an access list, as far as the process
//    may give it), and its owner and group where the process may keep them.
//  - Saves of one folder are serialised across threads and processes: a
//    save holds an advisory lock (flock) on the folder of the file from
//    construction to destruction. Under it the caller reads the file as it
//    is now (readCurrent), merges its own changes onto it and writes the
//    result, and no other save comes in between. One thread holds at most
//    one save at a time (a second lock of the same folder would wait for
//    the first). The lock is the volume's: on a network volume whose locks
//    hold only within one computer, saves from two computers may meet;
//    each file is still replaced whole by its rename, and the merge holds
//    for the instances of one computer.
//  - Under the lock, the temporary files of this name that saves killed
//    before they ended left behind (their process gone, or this one's id
//    from an earlier process) are removed before a save writes.
//  - A link is written through: the file it leads to is replaced, under its
//    own folder's lock. A file with other hard links: the name saved gets
//    the new file, its other names keep the old content (a save that is
//    whole or absent cannot write through a hard link; writing the shared
//    file in place could leave every name cut). Logged.
//  - A new file never replaces an existing one (create): it is linked into
//    place only while no file of its name is there, names compared as the
//    volume compares them.
//  - A file moved aside (setAside) never replaces another.
//  - The folder must exist: a library folder the user moved or deleted is
//    not made again. Only the plug-in's own stores (Folder::kMake) make
//    their folders.
//
// Every file the product writes. Whole: what a failure (a full disk, a
// killed process) leaves; others: what another instance's or process's
// change to it becomes; damaged: what a file that cannot be read becomes.
//
// | file (who writes it) | whole | others | damaged / unreadable | size | test |
// |---|---|---|---|---|---|
// | patch libraries "*.mid" (CFileNode) | replace | merged per slot; a slot changed on both sides refused and told | not written over, change kept and told | 0xFFFFF, a save that would be larger refused and told | LibrarySavesTest, GeneratedSaves.NoSaveLosesAChangeUntold |
// | remote set files "*.tzr" (CRemoteSetFile) | replace; new ones create | changed since read: refused and told | not written over | 0xFFFFF | Saves.ARemoteSetFileChangedByAnotherInstanceIsNotWrittenOver, GeneratedSaves.NoSaveLosesAChangeUntold |
// | default library, remote-set store at start-up (CRepository), a new library (patch-save parameter) | create | never over an existing file | a file there is kept | - | Saves.StartUpMakesItsFilesOnlyWhereThereAreNone |
// | remote templates "RemoteSets" (CRemoteSets) | replace | merged per record; one changed on both sides keeps the other's, told | damaged: set aside ("<name>.damaged", "... 2"), told, written from what the instance read; unreadable now: not written, told | 0x40000 read | RemoteSetsTest, GeneratedSaves.RemoteTemplatesKeepEveryChangeAndEveryDamagedFile |
// | device bank caches with their record of the patches still to send (CTalvoBank) | replace, the record inside the cache | merged per program; another instance's patch still to send kept | damaged: written again from the bank; unreadable now: not written; an unsent patch lost is told | 128 dumps of 1024 bytes | DeviceBanks tests, GeneratedSaves.BankCachesKeepEveryPatchStillToSend |
// | editor layout (CVSTEditor::saveLayout) | replace | the layout editor's own document: the last save is the layout | not read back by the save | - | Editor.ALayoutSaveStoppedByAFullDiskKeepsThePreviousLayout |
// | backups "*.tznbackup" (CCBackupThread) | a scratch "<path>.partial" made new, then replace | one process drives the synthesizer; a backup is that device's whole state | the restore checks every field first | 64 MiB read back | TasksRig.ABackupOfTheSynthesizerHasTheSizeOfItsModel, BackupCutTest |
// | flash export "flash<nnn>.bin" (service mode) | replace | - | - | fixed | TasksRig.TheServiceModesExportIsInstalledBackFromItsFiles |
// | preferences (KPreferenceObject and the Control Center's keys) | not here: the system's preferences service writes them (the stand-in: whole, under a lock file, merged per key) | an object writes back only the keys it changed (and ones not stored yet); a user's choice stored at once | the service sets a damaged file aside and reads it as empty: the defaults | - | Editor.AnOlderInstanceKeepsANewerDontShowAgain, GeneratedSaves.PreferencesKeepEveryInstancesNewerChoice |
// | issue files "<name> <time>.issue" | not here: diagnostic blocks written into the open file as they stream; a new name per request, never the user's data | - | a cut one reads short (its RIFF size) | - | FlightRecorder.IssueFileHoldsTheRingAndItsHeader |
// | logs: the Control Center's error log, the installer's logs, the system log | not here: appended or written once for a reader; a cut last line at most | - | - | - | - |
// | documents the firmware package carries, into the shared folder (device layer, below this one) | not here: written again from the package at its next reading | - | - | the package's | - |
// | lock files of shared memory (framework) | not here: empty, made exclusively | - | - | 0 | - |
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <vector>

class CFileSave {
public:
    enum class Folder { kMustExist, kMake };
    enum class Current { kMissing, kRead, kUnreadable };
    enum class Created { kCreated, kTaken, kFailed };
    // The longest path written (the folder part of a longer one has no
    // room in the platform's path buffers).
    static constexpr size_t kMaxPath = 1023;

    explicit CFileSave(const std::string& path, Folder folder = Folder::kMustExist);
    ~CFileSave();
    CFileSave(const CFileSave&) = delete;
    CFileSave& operator=(const CFileSave&) = delete;

    // The folder's lock is held: the save may go on.
    bool isLocked() const { return mFolderFd >= 0; }
    // The errno value of the last failure, and its text.
    int error() const { return mError; }
    std::string errorText() const;
    // The file written: the path with its links followed.
    const std::string& target() const { return mTarget; }

    // The file as it is on disk now, up to maxSize bytes. Missing: no file
    // of that name; unreadable: one that cannot be read now (or is larger),
    // which a save must not write over.
    Current readCurrent(std::vector<uint8_t>& image, size_t maxSize);
    // Replaces the file (or makes it) with the bytes, whole or not at all.
    bool replace(const uint8_t* bytes, size_t size);
    // Makes the file with the bytes only when no file of its name is there.
    Created create(const uint8_t* bytes, size_t size);
    // Moves the file (the one a link leads to) aside, to the first of
    // "<name><suffix>", "<name><suffix> 2", ... that no file has, so a file
    // set aside before is kept; the folder's lock stays held. Its new path,
    // or empty when it could not be moved.
    std::string setAside(const std::string& suffix);

    // Whether a save of this process can replace the file: it is writable
    // (with a write permission, CFile::isWritable), its folder (the one a
    // link leads to) takes the new file a save writes beside it, and a
    // folder that keeps its entries to their owners (the sticky bit) lets
    // this user replace it. A library that fails this is read-only.
    static bool CanReplace(const std::string& path);

    // Whether the folder holds an entry of that name, as its volume compares
    // names (a case-blind volume takes "lead.tzr" for "Lead.tzr").
    static bool NameTaken(const std::string& folder, const std::string& name);
    // Whether two names are one entry of the folder, as its volume compares
    // names (composition always, case and invisible marks where the volume
    // folds case): the one test of "the same file" by name.
    static bool SameName(const std::string& folder, const std::string& a, const std::string& b);

private:
    enum class Temporary { kSaving, kMaking };

    // Whether the folder's volume folds case: every volume of the platform
    // is blind to how a name is composed, and one that does not say it
    // tells case apart folds case too. (The stand-in's host volume below
    // the file root compares names byte for byte.)
    static bool FoldsCase(const std::string& folder);
    // Makes `path` exclusively and writes the bytes into it, flushed and
    // closed; the file is removed again on failure. `like` gives the mode
    // and owner of the file it is to replace.
    bool writeNew(const std::string& path, const uint8_t* bytes, size_t size, const struct stat* like);
    // writeNew into a temporary file of this save's own beside the file
    // (its name in `temporary`), after the ones killed saves left are gone.
    bool writeTemporary(Temporary kind, const uint8_t* bytes, size_t size, const struct stat* like,
                        std::string& temporary);
    // The file's extended attributes onto the open replacement; false when
    // one of the user's could not be kept.
    bool copyAttributes(int fd);
    // Removes the temporary files of this name that saves killed before
    // they ended left behind.
    void removeLeftovers();
    bool fail(int error);
    void syncFolder();

    std::string mPath;
    std::string mTarget;
    std::string mFolder;
    std::string mName;
    int mFolderFd = -1;
    int mError = 0;
};
