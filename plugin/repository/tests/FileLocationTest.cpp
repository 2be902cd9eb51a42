// Folder locations on disk: the scan, libraries read and written whole,
// the personal templates' save entries, remote sets saved as new files, and
// the look-ups by path.
#include "plugin/repository/Repository.h"

#include "platform/system/FileRoot.h"
#include "platform/system/Log.h"
#include "plugin/libraryfiles/PatchLibrarySMFDecoder.h"
#include "platform/system/testing/TempRoot.h"
#include "plugin/model/MidiMemoryQueue.h"
#include "plugin/repository/FileLocation.h"
#include "plugin/repository/FileNode.h"
#include "plugin/repository/RemoteSetFile.h"
#include "plugin/repository/SharedRepository.h"
#include "plugin/repository/SaveProblems.h"
#include "plugin/repository/SinglePatchNode.h"
#include "plugin/repository/TalvoBanksLocation.h"
#include "plugin/repository/tests/RepositoryFixtures.h"
#include "plugin/storage/testing/ScopedFileFaults.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using namespace repotest;
using namespace RepositoryLists;

namespace {

// Gives the tests below a temporary file tree and a repository with its own shared state. Members
// are destroyed in reverse order, so the repository goes first, then the shared repository it was
// built on, and the file tree last. Keep that order when adding members.
struct Files : ::testing::Test {
    platform::test::TempRoot root;
    CSharedRepository shared;
    CRepository repository{shared};

    std::vector<std::string> entries(int list) { return ListEntryNames(repository, list); }
    // The cast gives null when the location is not a folder location, for instance the device's
    // banks.
    CFileLocation* folder(const std::string& key) { return dynamic_cast<CFileLocation*>(repository.getLocation(key)); }
    // The programs that hold a patch of the library, with their names.
    std::vector<std::string> held(CRepositoryNode* file)
    {
        std::vector<std::string> out;
        // A slot without a patch is skipped by the isInitialized test, and children of another
        // type by the cast, so the size of the result is the number of patches and not the number
        // of slots.
        for (auto it = file->getChildIterator(); it != file->getChildEndIterator(); ++it)
            if (auto* p = dynamic_cast<CSinglePatchNode*>(it->second); p && p->isInitialized())
                out.push_back(std::to_string(p->getKeyIndex()) + " " + p->getName());
        return out;
    }
    // Builds a 28-byte SysEx message: F0 at 0, the name from byte 9, F7 at 27. At most 16
    // characters are copied, to bytes 9 to 24, so a long name cannot overwrite the end byte. A
    // shorter name is followed by zeros.
    static Bytes remoteSetItem(const std::string& name)
    {
        Bytes item(28, 0);
        item[0] = 0xF0;
        std::copy(name.begin(), name.begin() + std::min<size_t>(name.size(), 16), item.begin() + 9);
        item.back() = 0xF7;
        return item;
    }
};

} // namespace

TEST_F(Files, ScanListsLibrariesInAnyCaseAndNothingElse)
{
    const std::string lib = LibraryImage({MakeDump(kLongDumpLength, "X")});
    // Six valid images that differ in their names alone: .mid is taken in upper, lower and mixed
    // case and in a subfolder, while .midi and .txt are left out.
    for (const char* name : {"/p/a.mid", "/p/B.MID", "/p/c.Mid", "/p/d.midi", "/p/e.txt", "/p/sub/f.mid"})
        ASSERT_TRUE(root.WriteFile(name, lib));
    // The right extension with the wrong content: it must not appear in the list either.
    ASSERT_TRUE(root.WriteFile("/p/bad.mid", "not a library"));
    ASSERT_TRUE(repository.addLocation("Lib", "file:///p", kForkLibraries));
    std::vector<std::string> banks = entries(kBanks);
    // Sorting makes the test independent of the scan order. The comparison is by character code,
    // which is why "B.MID" stands before "a.mid".
    std::sort(banks.begin(), banks.end());
    EXPECT_EQ(banks, (std::vector<std::string>{"Lib/B.MID", "Lib/a.mid", "Lib/c.Mid", "Lib/sub/f.mid"}));
}

TEST_F(Files, AFolderLinkedBackToItsParentIsNotScannedAgain)
{
    ASSERT_TRUE(root.WriteFile("/p/sub/a.mid", LibraryImage({MakeDump(kLongDumpLength, "X")})));
    // Followed, this link would lead from /p/sub back to /p, then to sub and loop again without
    // end. Through the second link it can also be reached as again/loop, so both routes have to
    // stop there.
    ASSERT_EQ(::symlink(root.Host("/p").c_str(), root.Host("/p/sub/loop").c_str()), 0);
    ASSERT_EQ(::symlink(root.Host("/p/sub").c_str(), root.Host("/p/again").c_str()), 0);
    ASSERT_TRUE(repository.addLocation("Lib", "file:///p", kForkLibraries));
    std::vector<std::string> banks = entries(kBanks);
    std::sort(banks.begin(), banks.end());
    // A link to a folder elsewhere is shown; one back up the tree is not.
    EXPECT_EQ(banks, (std::vector<std::string>{"Lib/again/a.mid", "Lib/sub/a.mid"}));
}

// Feeds dumps with clashing programs to a file node and compares the slots they land in. Three
// dumps for program 0 fill slots 0, 1 and 2. Five, read after Hundred, is expected at 101 and not
// at 5, so the order of the dumps in the file counts as well as their programs.
TEST_F(Files, PatchesArePlacedByTheirProgramsThenInTheFreeSlots)
{
    auto dump = [](const char* name, int program) { return MakeDump(kLongDumpLength, name, 12, 1, program); };
    std::vector<Bytes> full;
    for (int p = 0; p < 128; ++p)
        full.push_back(dump(("F" + std::to_string(p)).c_str(), p));
    // Both extras ask for 127, which F127 already holds, and by then none of the 128 slots is
    // free.
    full.push_back(dump("Extra1", 127));
    full.push_back(dump("Extra2", 127));
    struct Case {
        std::vector<Bytes> dumps;
        std::vector<std::string> held;
    };
    const Case cases[] = {
        {{dump("A", 0), dump("B", 0), dump("C", 0)}, {"0 A", "1 B", "2 C"}},
        {{dump("Hundred", 100), dump("Five", 5)}, {"100 Hundred", "101 Five"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = "/p/" + std::to_string(n++) + ".mid";
        ASSERT_TRUE(root.WriteFile(path, LibraryImage(c.dumps)));
        // This node is built directly on the file, outside the repository, so the test itself
        // calls explore to read it and prepareDestruction before it goes out of scope.
        CFileNode file("f", path);
        ASSERT_GT(file.explore(), 0);
        EXPECT_EQ(held(&file), c.held) << path;
        // The item count is that of the slots: 128 here, although the cases hold three patches and
        // two.
        EXPECT_EQ(file.getItemCount(), 128);
        file.prepareDestruction();
    }
    ASSERT_TRUE(root.WriteFile("/p/full.mid", LibraryImage(full)));
    CFileNode file("f", "/p/full.mid");
    ASSERT_GT(file.explore(), 0);
    EXPECT_EQ(held(&file).size(), 128u);
    // The first patch for a slot keeps it: neither Extra1 nor Extra2 has replaced F127.
    EXPECT_EQ(held(&file).back(), "127 F127");
    file.prepareDestruction();
}

// Both dumps carry program 0, so B lands in slot 1 with a program byte that no longer fits.
// Reading leaves its bytes alone, and saving writes the slot number into byte 8.
TEST_F(Files, SavingReaddressesEveryPatchToItsSlot)
{
    ASSERT_TRUE(root.WriteFile("/p/zero.mid", LibraryImage({MakeDump(kLongDumpLength, "A", 12, 1, 0),
                                                             MakeDump(kLongDumpLength, "B", 12, 1, 0)})));
    CFileNode file("zero", "/p/zero.mid");
    ASSERT_GT(file.explore(), 0);
    auto* second = dynamic_cast<CSinglePatchNode*>(file.getChildWithKeyIndex(1));
    EXPECT_EQ(second->getMemory()[8], 0); // kept until the next save
    // The notice is the one change made before the save. It is not read back from the file below,
    // whereas the corrected program byte is.
    file.setCopyrightNotice("(c) nobody");
    EXPECT_TRUE(file.SaveIfNeeded());
    file.prepareDestruction();
    // A second node reads the file afresh, so the checks see what was written and not what the
    // first node still holds in memory.
    CFileNode again("zero", "/p/zero.mid");
    ASSERT_GT(again.explore(), 0);
    EXPECT_EQ(dynamic_cast<CSinglePatchNode*>(again.getChildWithKeyIndex(1))->getMemory()[8], 1);
    EXPECT_EQ(again.getCopyrightNotice(), "");
    again.prepareDestruction();
}

// Pins the size limit from both sides: 1048576 bytes are refused and 1048575 are read. For a
// refused file explore returns 0 and the node has no slots at all, not 128 empty ones.
TEST_F(Files, EmptyAndOversizedFilesAreRefused)
{
    ASSERT_TRUE(root.WriteFile("/p/empty.mid", ""));
    std::string big = LibraryImage({MakeDump(kLongDumpLength, "X")});
    // Zeros are appended after a complete library, so the size is what sets this file apart from a
    // readable one. Cutting off one byte later removes padding and leaves the library whole.
    big.resize(1048576, '\0');
    ASSERT_TRUE(root.WriteFile("/p/big.mid", big));
    big.resize(1048575);
    ASSERT_TRUE(root.WriteFile("/p/fits.mid", big));
    for (const char* path : {"/p/empty.mid", "/p/big.mid"}) {
        CFileNode file("f", path);
        EXPECT_EQ(file.explore(), 0) << path;
        EXPECT_EQ(file.getItemCount(), 0) << path;
    }
    CFileNode fits("f", "/p/fits.mid");
    // On success explore returns the number of bytes in the file, padding included.
    EXPECT_EQ(fits.explore(), 1048575);
    fits.prepareDestruction();
}

TEST_F(Files, ReadOnlyLibraryShowsItsPatchesButTakesNoData)
{
    ASSERT_TRUE(root.WriteFile("/p/ro.mid", LibraryImage({MakeDump(kLongDumpLength, "Fixed")})));
    ASSERT_TRUE(root.WriteFile("/p/rw.mid", LibraryImage({MakeDump(kLongDumpLength, "Free")})));
    // The mode is changed before the folder is added, so the scan already meets the file as
    // read-only.
    ASSERT_EQ(::chmod(root.Host("/p/ro.mid").c_str(), 0444), 0);
    ASSERT_TRUE(repository.addLocation("Lib", "file:///p", kForkLibraries));
    EXPECT_EQ(entries(kBanksAccepting), (std::vector<std::string>{"Lib/rw.mid"}));
    std::vector<std::string> loadable = entries(kSinglesLoad);
    std::sort(loadable.begin(), loadable.end());
    EXPECT_EQ(loadable, (std::vector<std::string>{"Lib/ro.mid/000 Fixed", "Lib/rw.mid/000 Free"}));
    RecordingClient client;
    int index = -1;
    // The watch takes a position in the list of banks, which depends on the scan order, so it is
    // looked up by path.
    EXPECT_TRUE(repository.getRepListIndexOfPath(kBanks, 0, "Lib/ro.mid", index));
    const int watch = repository.createBankWatchReference(kBanks, index, &client);
    EXPECT_FALSE(repository.bankWatchAcceptsData(watch));
    EXPECT_EQ(client.names[0], "Fixed");
}

TEST_F(Files, AFailedSaveKeepsTheOldFileAndTheChangeForTheNextSave)
{
    const std::string original = LibraryImage({MakeDump(kLongDumpLength, "Old")});
    ASSERT_TRUE(root.WriteFile("/p/lib.mid", original));
    CFileNode file("lib", "/p/lib.mid");
    ASSERT_GT(file.explore(), 0);
    const Bytes dump = MakeDump(kLongDumpLength, "New", 12, 1, 0);
    // The file node takes MIDI itself: this dump for program 0 replaces "Old" in memory, and the
    // file stays as it is until a save.
    file.SendMidiEvent(dump.data(), dump.size(), 0, 2);
    {
        // The file cannot be replaced: the rename is refused.
        storagetest::ScopedFileFaults refused([](filefaults::Step step, const std::string&) {
            return step == filefaults::Step::kRename ? filefaults::Fault{EACCES, 0} : filefaults::Fault{};
        });
        // True is returned even though nothing was replaced, so the result does not tell whether
        // the save worked. The file's content and needsSaving do.
        EXPECT_TRUE(file.SaveIfNeeded());
    }
    EXPECT_EQ(root.ReadFile("/p/lib.mid"), original);
    EXPECT_TRUE(file.needsSaving());
    EXPECT_TRUE(file.SaveIfNeeded());
    EXPECT_NE(root.ReadFile("/p/lib.mid"), original);
    EXPECT_FALSE(file.needsSaving());
    file.prepareDestruction();
}

namespace {

// The library's own codec cannot be made to fail rendering a file image:
// this stand-in of it does, to show what a failed rendering leaves behind.
class CodecThatCannotFinishStub : public CPatchLibrarySMFDecoder {
public:
    using CPatchLibrarySMFDecoder::CPatchLibrarySMFDecoder;
    // Drops what was rendered and reports failure. Reading is inherited unchanged, so a library
    // can still be explored with this codec.
    bool svFinish(std::vector<uint8_t>& image) override
    {
        image.clear();
        return false;
    }
};

// Swaps the codec through the factory method, so the rest of the node, its save logic included, is
// the real one.
class FileNodeWithCodecThatCannotFinish : public CFileNode {
public:
    using CFileNode::CFileNode;

protected:
    std::unique_ptr<CPatchLibraryDecoderBase> createCodec(const uint8_t* image, size_t size) const override
    {
        return std::make_unique<CodecThatCannotFinishStub>(image, size);
    }
};

// The names of the patches a library file holds, in file order.
std::vector<std::string> FileDumpNames(const std::string& bytes)
{
    const auto* image = reinterpret_cast<const uint8_t*>(bytes.data());
    std::unique_ptr<CPatchLibraryDecoderBase> codec = CPatchLibraryDecoderBase::createCodec(image, bytes.size());
    std::vector<std::string> names;
    // An image that no codec accepts gives an empty list, which a caller's check of the size then
    // catches.
    if (!codec)
        return names;
    PatchDescriptorList list;
    codec->getPatchDescriptors(list);
    for (const PatchDescriptor& descriptor : list)
        names.push_back(descriptor.name.substr(0, descriptor.name.find_last_not_of(' ') + 1));
    return names;
}

} // namespace

// A library whose image cannot be rendered, or that is read-only, keeps its
// file as it was, and the log says why.
TEST_F(Files, ASaveThatCannotBeRenderedOrIsRefusedKeepsTheFileAndSaysSo)
{
    const std::string original = LibraryImage({MakeDump(kLongDumpLength, "Old")});
    ASSERT_TRUE(root.WriteFile("/p/lib.mid", original));
    ASSERT_TRUE(root.WriteFile("/p/ro.mid", original));
    ASSERT_EQ(::chmod(root.Host("/p/ro.mid").c_str(), 0444), 0);
    const Bytes dump = MakeDump(kLongDumpLength, "New", 12, 1, 0);
    // Set up before the first save, so that the messages of both failing libraries are captured.
    platform::log::Capture log;

    FileNodeWithCodecThatCannotFinish failing("lib", "/p/lib.mid");
    ASSERT_GT(failing.explore(), 0);
    failing.SendMidiEvent(dump.data(), dump.size(), 0, 2);
    failing.setNeedSaving();
    EXPECT_TRUE(failing.SaveIfNeeded());
    EXPECT_EQ(root.ReadFile("/p/lib.mid"), original);
    EXPECT_TRUE(log.Contains("ERROR: library '/p/lib.mid' not saved: its patches could not be written"));
    failing.prepareDestruction();

    // Another instance changed the same slot on disk meanwhile: a save that
    // writes nothing refuses nothing either, it only keeps the change.
    FileNodeWithCodecThatCannotFinish again("lib", "/p/lib.mid");
    ASSERT_GT(again.explore(), 0);
    const std::string theirs = LibraryImage({MakeDump(kLongDumpLength, "Theirs")});
    // Written after explore, so the node still works from the older content when it tries to save.
    ASSERT_TRUE(root.WriteFile("/p/lib.mid", theirs));
    again.SendMidiEvent(dump.data(), dump.size(), 0, 2);
    {
        // Collects what saves report while it is in scope, and take hands the list over.
        CSaveProblems problems;
        EXPECT_TRUE(again.SaveIfNeeded());
        const std::vector<CSaveProblem> told = problems.take();
        // Exactly one problem is expected: the failed write. A second one about the slot changed
        // on both sides would tell the user of a refusal that did not take place.
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].kind, CSaveProblem::Kind::kNotWritten);
    }
    EXPECT_EQ(root.ReadFile("/p/lib.mid"), theirs);
    EXPECT_TRUE(again.needsSaving());
    again.prepareDestruction();

    // A read-only library renamed is not written over.
    CFileNode readOnly("ro", "/p/ro.mid");
    ASSERT_GT(readOnly.explore(), 0);
    // The new name gives the node something to save, so the save reaches the read-only check.
    readOnly.setLibraryname("Renamed");
    EXPECT_TRUE(readOnly.SaveIfNeeded());
    EXPECT_EQ(root.ReadFile("/p/ro.mid"), original);
    EXPECT_TRUE(log.Contains("ERROR: library '/p/ro.mid' not saved: the library is read-only"));
    readOnly.prepareDestruction();
}

// A library with more patches than its 128 slots keeps the surplus through a
// user's edit and save in the browser.
TEST_F(Files, PatchesBeyondTheSlotsSurviveAnEditAndASave)
{
    ASSERT_TRUE(root.WriteFile("/p/big.mid", LibraryBeyondItsSlots("F", {127, 3})));
    ASSERT_TRUE(repository.addLocation("Lib", "file:///p", kForkLibraries));
    RecordingClient client;
    int index = -1;
    EXPECT_TRUE(repository.getRepListIndexOfPath(kBanks, 0, "Lib/big.mid", index));
    // The look-up above is an EXPECT and does not stop the test, so this keeps an index of -1 from
    // being used as a list entry.
    ASSERT_GE(index, 0);
    const int watch = repository.createBankWatchReference(kBanks, index, &client);
    // The edit goes through the bank watch as in the browser, and the save through the whole
    // repository, so the surplus has to survive that full path.
    repository.bankWatchRenamePatch(watch, 5, "Renamed");
    EXPECT_TRUE(repository.SaveUnsavedPatches());

    const std::vector<std::string> names = FileDumpNames(root.ReadFile("/p/big.mid"));
    // The 128 slots and the two surplus patches make 130. The surplus is written after the slots
    // in its old order, at 128 and 129.
    ASSERT_EQ(names.size(), 130u);
    EXPECT_EQ(names[5], "Renamed");
    EXPECT_EQ(names[128], "Extra1");
    EXPECT_EQ(names[129], "Extra2");
    CFileNode again("big", "/p/big.mid");
    ASSERT_GT(again.explore(), 0);
    // Reading the saved file again finds the surplus again, so a further save could keep it too.
    EXPECT_EQ(again.getSurplusCount(), 2u);
    again.prepareDestruction();
}

TEST_F(Files, EveryPersonalTemplateFolderOffersOneSaveEntry)
{
    // The text files are there to create the folders. Of the three, the two personal ones give
    // entries for the location itself, a and a/b, and the public one gives none.
    for (const char* path : {"/personal/a/x.txt", "/personal/a/b/y.txt", "/public/a/x.txt"})
        ASSERT_TRUE(root.WriteFile(path, "-"));
    ASSERT_TRUE(repository.addLocation("Personal Remote Templates", "file:///personal", kForkPersonalTemplates));
    ASSERT_TRUE(repository.addLocation("Public Remote Templates", "file:///public", kForkPublicTemplates));
    std::vector<std::string> targets = entries(kRemoteSetTargets);
    // A space sorts before letters, so the location's own entry, with a space after the slash,
    // comes before those of its subfolders.
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(targets, (std::vector<std::string>{"Personal Remote Templates/ Save as new Template..",
                                                 "Personal Remote Templates/a/ Save as new Template..",
                                                 "Personal Remote Templates/a/b/ Save as new Template.."}));
}

TEST_F(Files, RemoteSetsAreSavedUnderFreeNamesInsideTheirFolder)
{
    ASSERT_TRUE(root.WriteFile("/t/x.txt", "-"));
    ASSERT_TRUE(repository.addLocation("Personal Remote Templates", "file:///t", kForkPersonalTemplates));
    CFileLocation* templates = folder("Personal Remote Templates");
    struct Case {
        const char* name;
        const char* file;
    };
    // The cases share one folder and build on each other, so their order matters. Spaces around a
    // name are trimmed, and both slashes become dashes. Names with nothing usable left, such as
    // "..", an empty one or control characters, become "Template". A name already taken gets "
    // #1", then " #2".
    const Case cases[] = {
        {"  Lead  ", "Lead.tzr"},   {"Lead", "Lead #1.tzr"}, {"Lead", "Lead #2.tzr"}, {"../../etc", "..-..-etc.tzr"},
        {"a/b\\c", "a-b-c.tzr"},    {"..", "Template.tzr"},  {"", "Template #1.tzr"}, {"\x01\x02", "Template #2.tzr"},
    };
    for (const Case& c : cases) {
        CMidiMemoryQueue set;
        const Bytes item = remoteSetItem(c.name);
        set.SendMidiEvent(item.data(), item.size(), 0, 2);
        // The cast is needed because execute takes the general action type, while this action is
        // declared by CFileFolder.
        templates->execute(static_cast<kTriggerActionsEnum>(CFileFolder::kSaveRemoteSetAsNewFile), 7, 0, &set);
        EXPECT_TRUE(repository.SaveUnsavedPatches());
        // The size is the same for each case because the item has 28 bytes whatever the length of
        // its name.
        EXPECT_EQ(root.ReadFile(std::string("/t/") + c.file).size(), 60u) << c.name;
    }
    struct ::stat st;
    // Had "../../etc" been used as a path, the file would have left /t. The stat has to fail.
    EXPECT_NE(::stat(root.Host("/etc.tzr").c_str(), &st), 0);
}

TEST_F(Files, FileAndFolderLookUpsAskEveryFolderLocation)
{
    const std::string lib = LibraryImage({MakeDump(kLongDumpLength, "X")});
    ASSERT_TRUE(root.WriteFile("/one/a/b/deep.mid", lib));
    ASSERT_TRUE(root.WriteFile("/two/same.mid", lib));
    ASSERT_TRUE(repository.addLocation("One", "file:///one", kForkLibraries));
    ASSERT_TRUE(repository.addLocation("Two", "file:///two", kForkLibraries));
    // The same folder again under another name: the first location answers.
    ASSERT_TRUE(repository.addLocation("Three", "file:///two", kForkLibraries));
    struct Case {
        const char* path;
        const char* file; // key path of the library found, "" for none
        const char* folder;
    };
    // A path names a library or a folder, so at most one of the two look-ups answers. The key path
    // found begins with the location's name in place of its folder: /one/a/b becomes One/a/b.
    const Case cases[] = {
        {"/one/a/b/deep.mid", "One/a/b/deep.mid", ""},
        {"/one/a/b", "", "One/a/b"},
        {"/one", "", "One"},
        {"/two/same.mid", "Two/same.mid", ""},
        {"/two", "", "Two"},
        {"/nowhere/x.mid", "", ""},
    };
    for (const Case& c : cases) {
        CFileNode* file = repository.findFileNode(c.path);
        CRepositoryNode* found = repository.findFolderNode(c.path);
        // A null result is turned into an empty string, so "not found" can stand in the table like
        // the other expectations.
        EXPECT_EQ(file ? file->getKeyPath() : "", c.file) << c.path;
        EXPECT_EQ(found ? found->getKeyPath() : "", c.folder) << c.path;
    }
    // With no locations added, both look-ups return null.
    CSharedRepository empty;
    CRepository none(empty);
    EXPECT_EQ(none.findFileNode("/two/same.mid"), nullptr);
    EXPECT_EQ(none.findFolderNode("/two"), nullptr);
}

TEST_F(Files, ADefaultRepositoryAddsBothKindsOfLocation)
{
    // Built without a shared repository, it uses the process-wide instance, as the last check
    // shows. The other tests here pass their own, which keeps their locations apart.
    CRepository fresh;
    // No file was written below /p in this test: adding the location is expected to succeed all
    // the same.
    EXPECT_TRUE(fresh.addLocation("Lib", "file:///p", kForkLibraries));
    EXPECT_TRUE(fresh.addLocation("Talvo Banks", "talvo://ZN01/1/0", 0));
    EXPECT_NE(fresh.getDeviceBanks(), nullptr);
    EXPECT_TRUE(CSharedRepository::Instance().isSharedLocation(fresh.getLocation("Lib")));
}
