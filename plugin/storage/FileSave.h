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
//  - The temporary name fits the volume whatever name the file has: where
//    "<name>.saving.<pid>.<n>" would be longer than the volume's longest
//    name, or its path longer than the volume's longest path, the name is
//    cut (whole characters) and ends in "~" and 8 hexadecimal digits of the
//    whole name's hash, still unique and still the name's. A file whose
//    path leaves no room for that is not saved (CanReplace says so first).
//    Paths are taken up to the volume's own limit.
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
//    volume compares them. On a volume without hard links the whole
//    temporary file is renamed into place by a rename that refuses to
//    replace (where the volume has none, after the name was found free):
//    whole or absent holds there too, a kill at any point leaving the name
//    free and the temporary file to the next save.
//  - A copy kept aside (keepAside, a damaged file) is a new file too, made
//    before the file is replaced; a copy of those bytes kept before is not
//    kept twice.
//  - The folder must exist: a library folder the user moved or deleted is
//    not made again. Only the plug-in's own stores (Folder::kMake) make
//    their folders.
//
// The limits of volumes and names, and what the save does at each (each
// row's test; FileSaveTest unless named):
//
// | edge | the save | CanReplace | test |
// |---|---|---|---|
// | a name too long for "<name>.saving.<pid>.<n>" (251 bytes on a volume of 255) | the temporary name cut with its hash | true | ANameOrPathOfAnyLengthIsSavedWhereTheVolumeLeavesRoom, Saves.ALibraryWithALongNameOrPathIsSavedOrReadOnlyFromTheStart |
// | a path longer than 1023 bytes, within the volume's limit | saved | true | the same |
// | a path so near the volume's limit that no temporary name fits | refused (ENAMETOOLONG) | false: read-only from the start | the same |
// | a volume without hard links (FAT, exFAT, some shares) | a new file renamed into place without replacing, or after its name was found free | - | ANewFileOnAVolumeWithoutLinksIsWholeOrAbsentEvenWhenKilled, GeneratedSaves |
// | a volume without extended attributes | nothing to keep | - | TheFileKeepsItsExtendedAttributes (skips where the volume refuses them) |
// | a folder that takes no new file (no write permission) | refused | false | Saves.ALibraryIsWritableOnlyWhereASaveCanReplaceIt, Saves.ARemoteSetFileIsASaveTargetOnlyWhereASaveCanReplaceIt |
// | a folder that may be written but not read | refused (the lock cannot open it) | false | the same two |
// | a sticky folder of another user | refused | false | Saves.ALibraryIsWritableOnlyWhereASaveCanReplaceIt |
// | a read-only file in a writable folder (also one made so after the caller read it) | refused (EACCES), though the rename would be allowed | false | AReadOnlyFileIsNeverReplaced, Saves.ARemoteSetFileIsASaveTargetOnlyWhereASaveCanReplaceIt, FilesAsTheyAre.AFileMadeReadOnlyAfterItWasReadIsNeverWrittenOver |
// | a volume without advisory locks (some network shares) | refused (the lock fails: ENOLCK, EOPNOTSUPP) | false (CanLock) | FilesAsTheyAre.AVolumeWithoutLocksTakesNoStore |
// | a link | the file it leads to replaced, under its folder's lock | that file's | ALinkIsWrittenThroughAndTheFileKeepsItsMode |
// | a kill at any step, in every fallback | the file whole or as it was; the temporary file removed by the next save of the name | - | WhatAKilledSaveLeftIsRemovedByTheNextSave, ANewFileOnAVolumeWithoutLinksIsWholeOrAbsentEvenWhenKilled, GeneratedSaves |
//
// Every file the product writes. Whole: what a failure (a full disk, a
// killed process) leaves; others: what another instance's or process's
// change to it becomes; damaged: what a file that cannot be read becomes;
// promised: the check that makes the target writable before the user is
// promised a save of it.
//
// | file (who writes it) | whole | others | damaged / unreadable | size | promised | test |
// |---|---|---|---|---|---|---|
// | patch libraries "*.mid" (CFileNode) | replace | merged per change (every row of a move, swap, sort, undo lands or none does); a change with a row changed on both sides refused whole and told | not written over, change kept and told | 0xFFFFF, a save that would be larger refused and told | CanReplace at reading, else read-only (no store taken); at every save again: a save that fails where it no longer holds makes the library read-only | LibrarySavesTest, RowChangesTest, FilesAsTheyAreTest, GeneratedSaves.NoSaveLosesAChangeUntold |
// | remote set files "*.tzr" (CRemoteSetFile) | replace; new ones create | changed since read: refused and told; gone from disk: kept and told | not written over | 0xFFFFF | CanReplace at reading, else no save target (list 7); at every save again, as libraries; new ones only in a folder that CanMakeFilesIn (its " Save as new Template.." entry) | Saves.ARemoteSetFileChangedByAnotherInstanceIsNotWrittenOver, Saves.ARemoteSetFileIsASaveTargetOnlyWhereASaveCanReplaceIt, FilesAsTheyAre.ARemoteSetFileGoneFromDiskKeepsTheSetAndSaysSo, GeneratedSaves.NoSaveLosesAChangeUntold |
// | default library, remote-set store at start-up (CRepository), a new library (patch-save parameter) | create (a library the dialog confirmed: replace) | never over an existing file | a file there is kept | - | made at once, failure logged; the new library's node writable by CanReplace | Saves.StartUpMakesItsFilesOnlyWhereThereAreNone |
// | remote templates "RemoteSets" (CRemoteSets) | replace | merged per record; one changed on both sides keeps the other's, told | damaged: a copy kept aside first ("<name>.damaged", "... 2"; once), told, written from what the instance read; unreadable now: not written, told | 0x40000 read | the plug-in's own store: its folder made; a failure told at the close | RemoteSetsTest, GeneratedSaves.RemoteTemplatesKeepEveryChangeAndEveryDamagedFile |
// | device bank caches with their record of the patches still to send (CTalvoBank) | replace, the record inside the cache | merged per program; another instance's patch still to send kept | damaged: written again from the bank; unreadable now: not written; an unsent patch lost is told | 128 dumps of 1024 bytes | the plug-in's own store; a failure told | DeviceBanks tests, GeneratedSaves.BankCachesKeepEveryPatchStillToSend |
// | editor layout (CVSTEditor::saveLayout) | replace | the layout editor's own document: the last save is the layout | not read back by the save | - | the layout editor's command, its failure told | Editor.ALayoutSaveStoppedByAFullDiskKeepsThePreviousLayout |
// | backups "*.tznbackup" (CCBackupThread) | a scratch file made new under a temporary name of the save's, then replace | one process drives the synthesizer; a backup is that device's whole state | the restore checks every field first | 64 MiB read back | none: the backup runs at once and its result is shown | TasksRig.ABackupOfTheSynthesizerHasTheSizeOfItsModel, BackupCutTest, OnTheWindow.ABackupAndARestoreTakeEveryPathTheDialogGives |
// | flash export "flash<nnn>.bin" (service mode) | replace | - | - | fixed | none: a file not written is logged | TasksRig.TheServiceModesExportIsInstalledBackFromItsFiles |
// | preferences (KPreferenceObject and the Control Center's keys) | not here: the system's preferences service writes them (the stand-in: whole, under a lock file, merged per key, a link written through) | an object writes back only the keys it changed (and ones not stored yet); a user's choice stored at once | the service keeps a damaged file aside (a name of its own) and reads it as empty: the defaults | - | - | Editor.AnOlderInstanceKeepsANewerDontShowAgain, GeneratedSaves.PreferencesKeepEveryInstancesNewerChoice, CFPreferences.ADamagedFileIsKeptAsideUnderANameOfItsOwnAndALinkIsWrittenThrough |
// | issue files "<name> <time>.issue" | not here: diagnostic blocks written into the open file as they stream; a new name per request, never the user's data | - | a cut one reads short (its RIFF size) | - | - | FlightRecorder.IssueFileHoldsTheRingAndItsHeader |
// | logs: the Control Center's error log, the installer's logs, the system log | not here: appended or written once for a reader; a cut last line at most. The error log is a new file (an earlier one, or a link at its name, gets " 2", ...); the installer's log is named by safe characters only and never written through a link or another name | - | - | - | - | ErrorLog.AnEarlierLogOrALinkAtItsNameIsNeverWrittenOver, FirmwareUpdateThreadTest.TheLogIsNamedBySafeCharactersAndNeverWrittenThroughALink |
// | documents the firmware package carries, into the shared folder (device layer, below this one) | not here: one already holding the package's bytes is not written again; another is written whole beside it and renamed over it (a temporary file a kill leaves goes with the next write) | - | - | the package's | - | FirmwarePack.DocumentsAreWrittenWholeAndOnlyWhenTheyChange |
// | lock files of shared memory (framework) | not here: empty, made exclusively | - | - | 0 | - | - |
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
    [[nodiscard]] Current readCurrent(std::vector<uint8_t>& image, size_t maxSize);
    // Replaces the file (or makes it) with the bytes, whole or not at all.
    [[nodiscard]] bool replace(const uint8_t* bytes, size_t size);
    // Makes the file with the bytes only when no file of its name is there.
    [[nodiscard]] Created create(const uint8_t* bytes, size_t size);
    // Keeps a copy of the bytes (the file as read) beside the file (the one
    // a link leads to), under the first of "<name><suffix>",
    // "<name><suffix> 2", ... that no file has, or the one of them that
    // holds these very bytes already (an earlier save that went no
    // further); the file itself stays. Its path, or empty when no copy
    // could be kept.
    [[nodiscard]] std::string keepAside(const std::string& suffix, const uint8_t* bytes, size_t size);

    // A new empty file beside the file (the one a link leads to), made
    // exclusively under a temporary name of a save of the file: for a
    // caller that writes a long stream before a save replaces the file with
    // it (a backup), without holding the folder's lock meanwhile. It is
    // never a file of the user's; the next save of the file removes it once
    // its process is gone. Its path, or empty (errno says why).
    [[nodiscard]] static std::string NewScratch(const std::string& path);

    // Whether a save of this process can replace the file: it is writable
    // (with a write permission, CFile::isWritable), its folder (the one a
    // link leads to) takes the new file a save writes beside it
    // (CanMakeFilesIn), its path and a temporary name beside it fit the
    // volume, and a folder that keeps its entries to their owners (the
    // sticky bit) lets this user replace it. A file that fails this is
    // read-only: no change of it is taken.
    [[nodiscard]] static bool CanReplace(const std::string& path);
    // Whether a save of this process can make files in the folder: it may
    // read, write and search it (the save's lock opens it and reads its
    // names), the volume leaves room for a name in it, and it has locks
    // (CanLock).
    [[nodiscard]] static bool CanMakeFilesIn(const std::string& folder);
    // Whether the folder's volume takes advisory locks: every save holds
    // one, so on a volume without them (some network shares) every save
    // would fail; its files are read-only from the start.
    [[nodiscard]] static bool CanLock(const std::string& folder);
    // Errors of a volume that has no advisory locks.
    static bool NoLocks(int error);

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
    [[nodiscard]] bool writeNew(const std::string& path, const uint8_t* bytes, size_t size, const struct stat* like);
    // writeNew into a temporary file of this save's own beside the file
    // (its name in `temporary`), after the ones killed saves left are gone.
    [[nodiscard]] bool writeTemporary(Temporary kind, const uint8_t* bytes, size_t size, const struct stat* like,
                        std::string& temporary);
    // Makes `path` (a name in the save's folder) with the bytes, whole, only
    // where no file of its name is.
    [[nodiscard]] Created place(const std::string& path, const uint8_t* bytes, size_t size);
    // The whole temporary file renamed into place on a volume without links;
    // 0, EEXIST where a file of that name is, or another errno value.
    [[nodiscard]] int renameNew(const std::string& temporary, const std::string& path);
    // The file's extended attributes onto the open replacement; false when
    // one of the user's could not be kept.
    [[nodiscard]] bool copyAttributes(int fd);
    // Removes the temporary files of this name that saves killed before
    // they ended left behind.
    void removeLeftovers();
    bool fail(int error);
    void syncFolder();

    std::string mPath;
    std::string mTarget;
    std::string mFolder;
    std::string mName;
    std::string mStem; // the beginning of the temporary names (TemporaryStem)
    int mFolderFd = -1;
    int mError = 0;
};
