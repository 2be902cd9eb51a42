// Remote set files: the chunk file, its reading of odd headers and chunks,
// and the lists the file enters as its set fills and empties.
#include "plugin/repository/RemoteSetFile.h"

#include "platform/system/testing/TempRoot.h"
#include "plugin/repository/Repository.h"
#include "plugin/repository/SharedRepository.h"
#include "plugin/repository/tests/RepositoryFixtures.h"

#include <gtest/gtest.h>

using namespace repotest;
using namespace RepositoryLists;

namespace {

// The bytes between F0 and F7 are plain filler; the tests compare the whole item after a round
// trip.
Bytes Item28()
{
    Bytes item(28, 0x11);
    item[0] = 0xF0;
    item.back() = 0xF7;
    return item;
}

// The file of a set holding one 28-byte item.
Bytes OneItemImage()
{
    CMidiMemoryQueue set;
    const Bytes item = Item28();
    set.SendMidiEvent(item.data(), item.size(), 0, 2);
    return CRemoteSetFile::WriteImage(set);
}

// Writes the highest byte first, so 16 at offset 4 becomes 0, 0, 0, 16. It overwrites in place and
// never grows the vector: at + 4 must not exceed its size.
void PutU32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<size_t>(i)] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

} // namespace

TEST(RemoteSetFile, OneItemMakesASixtyByteFile)
{
    const Bytes image = OneItemImage();
    // 60 is a 12-byte file header, 8 bytes of chunk tag and length, and 40 bytes of chunk data.
    ASSERT_EQ(image.size(), 60u);
    EXPECT_EQ(std::string(image.begin(), image.begin() + 4), "RMOT");
    EXPECT_EQ(std::string(image.begin() + 12, image.begin() + 16), "RSET");
    // Byte 19 is the low byte of the chunk length, which is stored highest byte first in bytes 16
    // to 19.
    EXPECT_EQ(image[19], 40);
    CMidiMemoryQueue read;
    ASSERT_TRUE(CRemoteSetFile::ReadImage(image.data(), image.size(), read));
    ASSERT_EQ(read.size(), 1);
    EXPECT_EQ(Bytes(read.getItem(0), read.getItem(0) + read.getItemSize(0)), Item28());
}

TEST(RemoteSetFile, ReadsPastLongerHeadersAndForeignChunks)
{
    const Bytes plain = OneItemImage();
    // The header length stands at offset 4. Raising it to 16 and adding four filler bytes moves
    // the set chunk from 12 to 16, so a reader that assumed a fixed 12-byte header would miss it.
    Bytes longer(plain.begin(), plain.begin() + 12);
    PutU32(longer, 4, 16);
    longer.insert(longer.end(), 4, 0xEE);
    longer.insert(longer.end(), plain.begin() + 12, plain.end());

    Bytes foreign(plain.begin(), plain.begin() + 12);
    // Tag, length 10, then ten data bytes: the reader must step over all 18 to reach the set
    // chunk.
    const Bytes junk = {'J', 'U', 'N', 'K', 0, 0, 0, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    foreign.insert(foreign.end(), junk.begin(), junk.end());
    foreign.insert(foreign.end(), plain.begin() + 12, plain.end());

    Bytes version2 = plain;
    PutU32(version2, 8, 2);
    Bytes cut = plain;
    cut.resize(plain.size() - 1); // the set's chunk runs past the end
    Bytes wrongTag = plain;
    wrongTag[0] = 'X';

    struct Case {
        const char* what;
        Bytes image;
        bool loaded;
    };
    // Each refused image breaks one thing, and the last, at 11 bytes, is shorter than the 12-byte
    // header. Keep one fault per row so that a failure names its cause.
    const Case cases[] = {
        {"header length 16", longer, true}, {"foreign chunk first", foreign, true}, {"version 2", version2, false},
        {"chunk past the end", cut, false}, {"no signature", wrongTag, false},      {"too short", Bytes(11, 'R'), false},
    };
    for (const Case& c : cases) {
        CMidiMemoryQueue read;
        EXPECT_EQ(CRemoteSetFile::ReadImage(c.image.data(), c.image.size(), read), c.loaded) << c.what;
        // A refused image must also leave the queue empty, not half filled.
        EXPECT_EQ(read.size(), c.loaded ? 1 : 0) << c.what;
    }
}

TEST(RemoteSetFile, ListsFollowTheSetAndAnEmptiedSetKeepsItsFile)
{
    platform::test::TempRoot root;
    const Bytes plain = OneItemImage();
    Bytes version2 = plain;
    PutU32(version2, 8, 2);
    ASSERT_TRUE(root.WriteFile("/t/Lead.tzr", std::string(plain.begin(), plain.end())));
    ASSERT_TRUE(root.WriteFile("/t/Old.tzr", std::string(version2.begin(), version2.end())));
    CSharedRepository shared;
    CRepository repository(shared);
    ASSERT_TRUE(repository.addLocation("Public Remote Templates", "file:///t", kForkPublicTemplates));
    RecordingListener sets, targets;
    repository.subscribeToList(kRemoteSets, &sets);
    repository.subscribeToList(kRemoteSetTargets, &targets);
    // The listeners subscribe after the location was added and still hear of the entry. Old.tzr
    // holds version 2, which the reader refuses, so it enters neither list.
    EXPECT_EQ(sets.events, (std::vector<std::string>{"ins 6 0 Lead.tzr"}));
    EXPECT_EQ(targets.events, (std::vector<std::string>{"ins 7 0 Lead.tzr"}));

    auto* file = dynamic_cast<CRemoteSetFile*>(repository.getLocation("Public Remote Templates")->getChildWithKey("Lead.tzr"));
    ASSERT_NE(file, nullptr);
    RecordingQueue loaded;
    file->sendRemoteSetTo(&loaded);
    EXPECT_EQ(loaded.messages, std::vector<Bytes>{Item28()});

    // Clearing empties the set in memory; the file is then marked so that SaveUnsavedPatches
    // writes it. Both lists drop the entry while the file stays on disk.
    file->clearRemoteSet();
    file->setNeedSaving();
    EXPECT_TRUE(repository.SaveUnsavedPatches());
    EXPECT_EQ(sets.events.back(), "rem 6 0 Lead.tzr");
    EXPECT_EQ(targets.events.back(), "rem 7 0 Lead.tzr");
    // 12 bytes of header, 8 of chunk tag and length, and 8 of chunk data. The 28-byte item had
    // added 32 bytes to that.
    EXPECT_EQ(root.ReadFile("/t/Lead.tzr").size(), 28u); // header and an empty set chunk
}
