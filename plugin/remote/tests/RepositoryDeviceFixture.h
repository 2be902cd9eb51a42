#pragma once
// A remote device with a repository of its own (kept apart from the
// process's shared folders), patch libraries written into the personal
// libraries folder before it starts, and the device's banks when a test
// adds them.
#include "plugin/remote/tests/RemoteDeviceFixture.h"

#include "plugin/remote/BrowserBank.h"
#include "plugin/repository/FileNode.h"
#include "plugin/repository/Repository.h"
#include "plugin/repository/SharedRepository.h"
#include "plugin/repository/tests/RepositoryFixtures.h"
#include "plugin/storage/RepositoryFolders.h"
#include "plugin/storage/SpecialFolders.h"

#include <algorithm>
#include <string>
#include <vector>

// A remote template record (type 0x13) of the given length: template,
// record number and name, F7 at its end.
inline std::vector<unsigned char> TemplateRecord(int templateNumber, int record, const std::string& name,
                                                 size_t length)
{
    std::vector<unsigned char> bytes(length, 0);
    const unsigned char prefix[] = {0xF0, 0x00, 0x21, 0x5A, 0x01, 0x10, 0x13};
    std::copy(std::begin(prefix), std::end(prefix), bytes.begin());
    bytes[7] = static_cast<unsigned char>(templateNumber);
    bytes[8] = static_cast<unsigned char>(record);
    std::copy(name.begin(), name.end(), bytes.begin() + 9);
    bytes.back() = 0xF7;
    return bytes;
}

class RepositoryDeviceTest : public RemoteDeviceTest {
protected:
    // The folder of the personal libraries, a path below the test's root.
    static std::string LibraryFolder() { return expandSpecialFolders(RepositoryFolders::kPersonalLibraries); }
    // A library of the named patches (an empty name leaves the slot empty).
    void writeLibrary(const std::string& file, const std::vector<std::string>& names)
    {
        std::vector<repotest::Bytes> dumps;
        for (size_t program = 0; program < names.size(); ++program)
            if (!names[program].empty())
                dumps.push_back(repotest::MakeDump(kLongDumpLength, names[program], 12, 1, int(program)));
        ASSERT_TRUE(mRoot.WriteFile(LibraryFolder() + "/" + file, repotest::LibraryImage(dumps)));
    }
    // Adds a library next to the others as the folder's scan would.
    void addLibrary(CRemoteDevice& device, const std::string& file)
    {
        ASSERT_TRUE(mRoot.WriteFile(LibraryFolder() + "/" + file,
                                    repotest::LibraryImage({repotest::MakeDump(kLongDumpLength, file)})));
        CRepositoryNode* folder = device.repository()->findFolderNode(LibraryFolder());
        ASSERT_NE(folder, nullptr);
        auto* node = new CFileNode(file, LibraryFolder() + "/" + file);
        ASSERT_TRUE(folder->addChild(node));
        ASSERT_GT(node->explore(), 0);
    }
    // Removes a library's node as the file's deletion would.
    void removeLibrary(CRemoteDevice& device, const std::string& file)
    {
        CFileNode* node = device.repository()->findFileNode(LibraryFolder() + "/" + file);
        ASSERT_NE(node, nullptr);
        CRepositoryNode* parent = node->getParent();
        node->prepareDestruction();
        parent->removeChild(node);
        delete node;
    }
    std::unique_ptr<CRemoteDevice> makeOwn(int row = kZnRow)
    {
        auto device = std::make_unique<CRemoteDevice>(std::make_unique<CRepository>(mShared));
        device->setDeviceDefinition(&kTalvoDeviceDefinitions[row]);
        device->setDeviceObjectFactory([this] { return new RecordingDeviceObjectDouble(mLink, true); });
        return device;
    }
    // The synthesizer's RAM bank 1 as a location, its first programs named.
    static void addDeviceBank(CRepository& repository, const std::vector<std::string>& names)
    {
        ASSERT_TRUE(repository.addLocation("Talvo Banks", "talvo://ZN01/1/0", 0));
        for (size_t program = 0; program < names.size(); ++program) {
            const repotest::Bytes dump = repotest::MakeDump(kLongDumpLength, names[program], 12, 1, int(program));
            repository.SendMidiEvent(dump.data(), dump.size(), 0, 0);
        }
    }
    // The global index of a key path in a repository list, -1 when absent.
    static int IndexOf(CRepository& repository, int list, const std::string& keyPath)
    {
        const std::vector<std::string> names = repotest::ListEntryNames(repository, list);
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == keyPath)
                return int(i);
        return -1;
    }

    CSharedRepository mShared;
};
