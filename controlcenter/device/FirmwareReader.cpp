// The application's reader of the firmware package: the table of contents,
// the display pictures, the model images with their versions, and the
// comparison of operating-system versions. Every read is bounded by the
// chunk it reads from: the package is a file the user can replace.
#include "plugin/util/DebugLog.h"
#include "controlcenter/device/TalvoZNDevice.h"
#include "framework/text/Char.h"

#include <cstring>


// The screens and the model readers are held by raw pointer and end here. Deleting a null mImage
// does nothing, so an absent model needs no test. The device's screen lists point at these
// bitmaps, so this object must outlive their use.
TalvoZNFirmwares::~TalvoZNFirmwares()
{
    for (TalvoZNLCD* screen : mScreens)
        delete screen;
    for (Model& model : mModels)
        delete model.mImage;
}

namespace {

// The longest name kept. It also bounds the task name, which therefore fits its 32 bytes with
// zeros behind it.
constexpr size_t kMaxEntryName = 23;

// The picture name "lcd_<task>_<ddd>.<ext>": false without two underscores.
[[nodiscard]] bool ParsePictureName(const char* name, char (&task)[32], int32_t& index)
{
    // "lcd_backup_012.bin" has its underscores at 3 and 10, which gives the six letters "backup"
    // and the index 0 + 10 + 2 = 12.
    const char* first = std::strchr(name, '_');
    const char* second = first ? std::strchr(first + 1, '_') : nullptr;
    if (!second)
        return false;
    const size_t taskLength = std::min<size_t>(size_t(second - first - 1), kMaxEntryName);
    std::memset(task, 0, sizeof task);
    std::memcpy(task, first + 1, taskLength);
    index = 0;
    static const int kWeights[3] = {100, 10, 1};
    const char* digits = second + 1;
    // A digit counts by its place from the left, so the number has to be padded to three digits:
    // "007" gives 7. Another character takes up its place and adds nothing.
    for (int i = 0; i < 3 && digits[i] && digits[i] != '.'; ++i)
        if (digits[i] >= '0' && digits[i] <= '9')
            index += kWeights[i] * (digits[i] - '0');
    return true;
}

// The product of a model image's entry name, or -1.
int ProductOfEntry(const char* name)
{
    if (std::strcmp(name, "tzn.bin") == 0)
        return kProductZN;
    if (std::strcmp(name, "tzn_mirel.bin") == 0)
        return kProductMirel;
    if (std::strcmp(name, "tzn_2.bin") == 0)
        return kProductZN2;
    return -1;
}

// Indexed by product, so the order must follow TalvoZNProduct. Both arguments, the text and the
// int, must stay in this order in each line.
const char* const kVersionLines[kNumProducts] = {
    "Talvo ZN firmware version: '%s'/%d\n",
    "Mirel firmware version: '%s'/%d\n",
    "Talvo ZN2 firmware version: '%s'/%d\n",
};

// The part before the first blank, at most 32 characters.
void FirstWord(const char* text, char (&word)[33])
{
    size_t n = 0;
    while (text[n] && text[n] != ' ' && n < 32) {
        word[n] = text[n];
        ++n;
    }
    word[n] = 0;
}

} // namespace

bool TalvoZNDevice::OpenFirmware(Morvex::IO::IFF* package, TalvoZNFirmwares& firmwares)
{
    if (!package)
        return false;
    const uint8_t* header = nullptr;
    const uint8_t* toc = nullptr;
    // Chunk 0 is the table: a count byte, then zero-terminated names. The data of entry i is in
    // chunk i + 1.
    const uint32_t tocSize = package->GetChunk(&header, &toc, 0);
    if (!header || !toc || tocSize == 0) {
        debug("Could not get TOC out of firmware\n");
        return false;
    }
    const unsigned entries = toc[0];
    uint32_t at = 1;
    bool taken = false;
    for (unsigned i = 0; i < entries && at < tocSize; ++i) {
        // The name, bounded by the table and by the longest name.
        char name[kMaxEntryName + 1] = {};
        size_t n = 0;
        // A longer name is cut to 23 characters but still passed over to its terminator, so the
        // next name starts at the right byte.
        while (at < tocSize && toc[at] != 0) {
            if (n < kMaxEntryName)
                name[n++] = char(toc[at]);
            ++at;
        }
        ++at; // the terminator

        const uint8_t* chunkHeader = nullptr;
        const uint8_t* data = nullptr;
        const uint32_t size = package->GetChunk(&chunkHeader, &data, i + 1);
        // The name is already behind the cursor, so skipping an entry keeps names and chunk
        // numbers in step.
        if (!data)
            continue;
        if (Morvex::Char::EqualToShorter(name, "lcd")) {
            auto* screen = new TalvoZNLCD();
            if (!ParsePictureName(name, screen->mTaskName, screen->mIndex)) {
                debug("ERROR: Malformed LCD filename: '%s'\n", name);
                // The screen is not in mScreens yet, so nothing else would free it.
                delete screen;
                continue;
            }
            // A chunk shorter than 640 bytes leaves the rest of the picture zero; a longer one is
            // cut.
            std::memset(screen->mBitmap, 0, sizeof screen->mBitmap);
            std::memcpy(screen->mBitmap, data, std::min<uint32_t>(size, TalvoZNLCD::kBitmapBytes));
            firmwares.mScreens.push_back(screen);
            taken = true;
            continue;
        }
        const int product = ProductOfEntry(name);
        if (product < 0)
            continue;
        TalvoZNFirmwares::Model& model = firmwares.mModels[product];
        // A second entry for the same product replaces the first, whose reader must be freed
        // before the pointer is overwritten.
        delete model.mImage;
        model.mImage = new Morvex::IO::IFF(data, size);
        GetVersionFromPayload(model.mImage, model.mVersion, &model.mBuild);
        debug(kVersionLines[product], model.mVersion, int(model.mBuild));
        taken = true;
    }
    return taken;
}

// Takes the first chunk whose header starts with "F000". The text needs room for 21 bytes; on
// false, neither output has been touched.
bool TalvoZNDevice::GetVersionFromPayload(Morvex::IO::IFF* image, char* text, int32_t* build)
{
    if (!image || !text)
        return false;
    for (uint32_t j = 0; j < image->GetNumChunks(); ++j) {
        const uint8_t* header = nullptr;
        const uint8_t* data = nullptr;
        const uint32_t size = image->GetChunk(&header, &data, j);
        if (!header || std::memcmp(header, "F000", 4) != 0)
            continue;
        // Bank bytes 9 and 10 and 46 to 65, as the records carry them;
        // bytes past the chunk's end read as zero.
        auto at = [&](uint32_t k) -> uint8_t { return data && k < size ? data[k] : 0; };
        std::memset(text, 0, 21);
        for (uint32_t k = 0; k < 18; ++k)
            text[k] = char(at(52 + k));
        text[18] = char(at(firmware::kRecordBytes * 2 + firmware::kRecordSkip));
        text[19] = char(at(firmware::kRecordBytes * 2 + firmware::kRecordSkip + 1));
        // The high byte counts in steps of 128: bytes 1 and 5 give build 133.
        if (build)
            *build = int32_t(at(12)) * 128 + at(13);
        return true;
    }
    return false;
}

// Returns 1 when a is newer, -1 when b is, 0 when equal. "5.64 beta" against "5.7" is cut to
// "5.64"; 5 equals 5, then 64 beats 7 as a number, so the result is 1.
int TalvoZNDevice::CompareZNOSVersions(const char* a, const char* b)
{
    char left[33], right[33];
    FirstWord(a, left);
    FirstWord(b, right);
    if (!Morvex::Char::Find(left, ".", false))
        return -1;
    if (!Morvex::Char::Find(right, ".", false))
        return 1;
    const char* pa = left;
    const char* pb = right;
    for (;;) {
        char ca[4] = {}, cb[4] = {};
        const char* nextA = Morvex::Char::Token(pa, '.');
        const char* nextB = Morvex::Char::Token(pb, '.');
        Morvex::Char::CopyN(ca, pa, nextA ? std::min<size_t>(size_t(nextA - pa - 1), 3) : 3);
        Morvex::Char::CopyN(cb, pb, nextB ? std::min<size_t>(size_t(nextB - pb - 1), 3) : 3);
        ca[3] = cb[3] = 0;
        if (!nextA && nextB)
            return -1;
        if (nextA && !nextB)
            return 1;
        const int va = Morvex::Char::ToInt(ca);
        const int vb = Morvex::Char::ToInt(cb);
        if (va != vb)
            return va > vb ? 1 : -1;
        // Both texts end together here, as the two tests above have returned for unequal ends, and
        // every part was equal.
        if (!nextA)
            return 0;
        pa = nextA;
        pb = nextB;
    }
}
