// The files of the service mode: the flash export's records, the names of
// flash-bank files and the chunk image assembled from them.
#include "controlcenter/device/TalvoZNDevice.h"
#include "controlcenter/tasks/DeviceTasks.h"
#include "framework/iff/IFF.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

// Checks the service mode's file formats on buffers in memory, with no simulated synthesizer. One
// test turns a 32 KB half bank into export records, one sorts file names by their ending, and one
// joins parsed files into a chunk image that is then read back through the IFF reader and the
// unpacker. The two semaphore hooks do nothing here.
void LockGlobalSemaphore() {}
void UnLockGlobalSemaphore() {}

namespace {

TEST(FlashExport, RecordsCarryBankIndexRecordNumberAndData)
{
    std::vector<uint8_t> half(32768);
    // Each run of 32 bytes holds its own record number modulo 256, so a misplaced record shows in
    // its data.
    for (size_t i = 0; i < half.size(); ++i)
        half[i] = uint8_t(i / 32);
    std::vector<uint8_t> file(CCBurnROMThread::kExportFileBytes);
    CCBurnROMThread::MakeExportFile(half.data(), 65, file.data());
    EXPECT_EQ(file.size(), 35840u);
    // Records are 35 bytes, 3 of header and 32 of data, and 1024 of them make 35840. Record 300
    // needs both number bytes, high first: 1 * 256 + 44.
    const uint8_t* record = file.data() + 300 * 35;
    EXPECT_EQ(record[0], 1);
    EXPECT_EQ(record[1], 1);
    EXPECT_EQ(record[2], 44);
    EXPECT_EQ(record[3], uint8_t(300));
    EXPECT_EQ(record[34], uint8_t(300));
}

TEST(BinfileNames, OnlyLashOrSramWithThreeCharactersBeforeBin)
{
    struct Case {
        const char* name;
        bool taken;
        const char* digits;
        bool sram;
    } cases[] = {
        {"flash064.bin", true, "064", false}, {"sram130.bin", true, "130", true}, {"myflash115.bin", true, "115", false},
        {"flash64.bin", false, "", false},    {"a.bin", false, "", false},        {".bin", false, "", false},
        {"", false, "", false},               {"xlash00.bin", false, "", false},
    };
    for (const Case& c : cases) {
        char digits[4] = {};
        bool sram = false;
        EXPECT_EQ(CCInstallFromBinfilesTask::ParseBankFileName(c.name, digits, sram), c.taken) << c.name;
        if (c.taken) {
            EXPECT_STREQ(digits, c.digits) << c.name;
            EXPECT_EQ(sram, c.sram) << c.name;
        }
    }
}

TEST(BinfileImage, ChunksFollowEachOtherAfterTheLength)
{
    std::vector<CCInstallFromBinfilesTask::binfileContainer> files(3);
    const char* digits[] = {"064", "065", "130"};
    const int sizes[] = {35840, 35842, 35840};
    for (int i = 0; i < 3; ++i) {
        files[i].data.assign(size_t(sizes[i]), uint8_t(0x10 + i));
        std::memcpy(files[i].digits, digits[i], 4);
        files[i].size = sizes[i];
        files[i].sram = i == 2;
    }
    const std::vector<uint8_t> image = CCInstallFromBinfilesTask::AssembleImage(files);
    // The outer length leaves out its own 8-byte header: 24 + 107522 = 107546, in an image of
    // 107554 bytes.
    const uint32_t length = 3 * 8 + 35840 + 35842 + 35840;
    ASSERT_EQ(image.size(), 8 + length);
    EXPECT_EQ(Morvex::IO::IFF::GetChunkSize(image.data() + 4), length);
    Morvex::IO::IFF reader(image.data(), image.size());
    ASSERT_EQ(reader.GetNumChunks(), 3u);
    const char* ids[] = {"F064", "F065", "S130"};
    for (uint32_t i = 0; i < 3; ++i) {
        const uint8_t* header = nullptr;
        const uint8_t* data = nullptr;
        EXPECT_EQ(reader.GetChunk(&header, &data, i), uint32_t(sizes[i]));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(header), 4), ids[i]);
        EXPECT_EQ(data[0], 0x10 + i);
    }
    // What the unpacker makes of it: exactly those banks.
    std::vector<uint8_t> flash(TalvoZNDevice::kImageBytes);
    bool present[256];
    int low = 0, high = 0;
    ASSERT_TRUE(TalvoZNDevice::UnpackIFFFirmware(&reader, flash.data(), present, low, high));
    // Banks 64 and 65 count as low, bank 130 as high.
    EXPECT_EQ(low, 2);
    EXPECT_EQ(high, 1);
    EXPECT_TRUE(present[64] && present[65] && present[130]);
}

} // namespace
