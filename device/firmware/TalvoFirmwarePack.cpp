/*
 * Loads a firmware package into memory, hands out its banks, version texts and display frames, and
 * writes its documents to a shared folder. Load empties the object, ReadPackage fills mPackage,
 * and the names in chunk 0 are paired by position with the chunks after it. ReadEntry then sorts
 * each chunk by its name into mFrames, mImages or a file on disk. mFrames and mImages hold bare
 * pointers into mPackage, or into mOwnedBanks for banks unpacked from records, so what the getters
 * return lasts only until the next Load or Release.
 */
#include "device/firmware/TalvoFirmwarePack.h"

#include "device/firmware/BankRecords.h"
#include "framework/iff/IFF.h"
#include "framework/io/Directory.h"
#include "framework/io/File.h"
#include "framework/resources/Resource.h"
#include "framework/text/Char.h"
#include "platform/system/Log.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <syslog.h>
#include <vector>

using platform::log::Channel;
using platform::log::Writef;

namespace {

constexpr const char* kSharedFolder = "{common_appdata}/Morvex Music/Talvo ZN/Common/";
constexpr size_t kMaxEntryName = 63;
constexpr size_t kMaxDocumentPath = 255;
// Far above any real package (three products of 256 banks in 35-byte records
// are about 27 MB); a larger file is not a package.
constexpr uint64_t kMaxPackageSize = 256u << 20;
// The first flash bank: 'P000' and 'F000' both map to 128. The build number and the version text
// are read from it.
constexpr int kHeaderBank = 128;
constexpr size_t kVersionStart = 46;
constexpr size_t kVersionEnd = 88; // last byte that may end the version text

// A macro rather than a constant, so that it joins the literal after it and the compiler can still
// check the whole format string.
#define DAMAGED "ERROR: Talvo Control Patch Repository: Damaged firmware.bin: "

__attribute__((format(printf, 1, 2))) void LogError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Writev(Channel::Console, LOG_ERR, format, args);
    va_end(args);
}

// The directory chunk: a count byte, then that many zero-ended names. Every
// name must end inside the chunk.
[[nodiscard]] bool ReadDirectory(const uint8_t* data, uint32_t length, std::vector<std::string>* names) {
    const uint32_t count = data[0];
    uint32_t pos = 1;
    for (uint32_t i = 0; i < count; ++i) {
        // The search is limited to what is left of the chunk. When the count promises more names
        // than there are, pos reaches length and the directory is refused without reading on.
        const void* end = pos < length ? std::memchr(data + pos, 0, length - pos) : nullptr;
        if (!end)
            return false;
        const auto* name = reinterpret_cast<const char*>(data + pos);
        const size_t size = static_cast<const uint8_t*>(end) - (data + pos);
        names->emplace_back(name, size);
        pos += uint32_t(size) + 1;
    }
    return true;
}

// The frame list of a display-frame entry: 'lcd_update_03.bin' -> 'update';
// without a second '_' (or with two in a row) the text up to the next '.'.
[[nodiscard]] bool FrameListName(std::string_view name, std::string* list) {
    const size_t first = name.find('_');
    if (first == std::string_view::npos)
        return false;
    std::string_view rest = name.substr(first + 1);
    const size_t second = rest.find('_');
    if (second != std::string_view::npos && second > 0) {
        *list = rest.substr(0, second);
        return true;
    }
    // Two in a row: 'lcd__boot.bin' leaves '_boot.bin', the extra '_' is dropped and the list is
    // 'boot'. Without any '.' the list name is empty, which still counts as success.
    if (second == 0)
        rest = rest.substr(1);
    const size_t dot = rest.find('.');
    *list = dot == std::string_view::npos ? std::string() : std::string(rest.substr(0, dot));
    return true;
}

// Text after the last '.'; a '.' at the first position does not count.
std::string_view Extension(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return {};
    return name.substr(dot + 1);
}

// A document name must stay one plain file name inside the shared folder.
bool IsPlainFileName(std::string_view name) {
    // Refuses '..' anywhere in the name, so 'a..png' is turned down too.
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find("..") == std::string_view::npos;
}

// Whether the file holds exactly these bytes.
bool HoldsBytes(const std::string& path, const uint8_t* data, uint32_t length) {
    // Comparing sizes first spares reading a file that can not match.
    if (Morvex::IO::File::GetSize(path.c_str()) != length)
        return false;
    Morvex::IO::File file(path.c_str(), Morvex::IO::File::kModeRead);
    std::vector<uint8_t> bytes(length);
    // The length test keeps memcmp from being given the null pointer an empty vector may return.
    return file.IsOpen() && file.Read(bytes.data(), length) == length &&
           (length == 0 || std::memcmp(bytes.data(), data, length) == 0);
}

// 'S' + three digits: the static RAM bank of the digits, numbered from 0 or
// (the application's numbering) from 128, so an 'S' chunk never lands on a
// flash bank; 'P' or 'F': 128 + the digits.
[[nodiscard]] bool BankNumber(const uint8_t* id, int* bank) {
    int base = 0;
    switch (id[0]) {
    case 'S': base = 0; break;
    case 'P':
    case 'F': base = 128; break;
    default: return false;
    }
    int digits = 0;
    for (int i = 1; i < 4; ++i) {
        if (id[i] < '0' || id[i] > '9')
            return false;
        digits = digits * 10 + (id[i] - '0');
    }
    // 'S130' becomes bank 2, the same as 'S002'.
    if (id[0] == 'S' && digits >= 128 && digits <= 255)
        digits -= 128;
    *bank = base + digits;
    // 'P127' gives 255, the last bank; 'P128' gives 256 and 'S256' stays 256, so both are refused.
    return *bank <= 255;
}

} // namespace

TalvoFirmwarePack::TalvoFirmwarePack() = default;

TalvoFirmwarePack::~TalvoFirmwarePack() { Release(); }

// The maps point into the two buffers, so all four must be emptied together. Clearing a vector
// keeps its memory, hence the request to shrink a package that can be many megabytes.
void TalvoFirmwarePack::Release() {
    mOwnedBanks.clear();
    mPackage.clear();
    mPackage.shrink_to_fit();
    mImages.clear();
    mFrames.clear();
}

// Expects mPackage to be empty, as Load leaves it through Release: an empty mPackage at the end is
// how a failed read or a size above the limit is recognised. A size of 0 means that neither source
// had anything to read.
bool TalvoFirmwarePack::ReadPackage(const char* path) {
    if (!path)
        path = "";
    // A package in the bundle's resources comes first.
    std::vector<std::string> parts;
    Morvex::Char::Split(path, parts, '/');
    Morvex::IO::Resource resource("BIN", parts.back().c_str());
    uint64_t size = 0;
    if (resource.IsOpen() && resource.GetMemory()) {
        Writef(Channel::Console, LOG_INFO, "Loading firmware package from resource fork\n");
        size = resource.GetMemorySize();
        if (size > 0 && size <= kMaxPackageSize)
            mPackage.assign(resource.GetMemory(), resource.GetMemory() + size);
    } else {
        size = Morvex::IO::File::GetSize(path);
        if (size > 0) {
            Morvex::IO::File file(path, Morvex::IO::File::kModeRead);
            if (!file.IsOpen()) {
                LogError("ERROR: Talvo Control Patch Repository: firmware.bin can not be loaded\n");
                return false;
            }
            Writef(Channel::Console, LOG_INFO, "Loading firmware package from resource fork\n");
            // A larger file is never allocated for; mPackage stays empty and the check below
            // reports it.
            if (size <= kMaxPackageSize) {
                mPackage.resize(size);
                // A short read drops everything, so a partly filled package is never parsed.
                if (file.Read(mPackage.data(), size) != size)
                    mPackage.clear();
            }
        }
    }
    if (size == 0) {
        LogError("ERROR: Talvo Control: can not open resource %s\n", path);
        return false;
    }
    if (mPackage.empty()) {
        LogError("ERROR: Talvo Control Patch Repository: firmware.bin can not be loaded\n");
        return false;
    }
    return true;
}

bool TalvoFirmwarePack::Load(const char* path) {
    Release();
    if (!ReadPackage(path))
        return false;

    const Morvex::IO::IFF package(mPackage.data(), mPackage.size());
    if (!package.IsIntact()) {
        LogError(DAMAGED "a chunk runs past the end\n");
        return false;
    }
    const uint32_t chunks = package.GetNumChunks();
    std::vector<std::string> names;
    bool good = false;
    const uint8_t* header = nullptr;
    const uint8_t* data = nullptr;
    const uint32_t directoryLength = chunks > 0 ? package.GetChunk(&header, &data, 0) : 0;
    if (directoryLength > 0) {
        if (!ReadDirectory(data, directoryLength, &names)) {
            LogError(DAMAGED "the directory runs past its chunk\n");
            return false;
        }
        good = true;
    }
    // One chunk for each name plus the directory itself: three names need four chunks. This keeps
    // names[k - 1] below within range, and also turns away a package without chunks.
    if (names.size() + 1 != chunks) {
        LogError(DAMAGED "not enough or too many chunks\n");
        return false;
    }
    for (uint32_t k = 1; k < chunks && good; ++k) {
        const uint32_t length = package.GetChunk(&header, &data, k);
        good = ReadEntry(names[k - 1], data, length);
    }
    return good;
}

// Returning false ends the whole load, and only a product image can do that. Overlong names, bad
// frames, refused documents and unknown names are passed over, so one of them does not cost the
// firmware.
bool TalvoFirmwarePack::ReadEntry(const std::string& name, const uint8_t* data, uint32_t length) {
    if (name.size() > kMaxEntryName) {
        LogError("ERROR: Talvo Control Patch Repository: firmware.bin entry name longer than %zu "
                 "characters refused\n",
                 kMaxEntryName);
        return true;
    }
    // Tested before the extension, so a frame entry is never written out as a document.
    if (Morvex::Char::EqualToShorter(name.c_str(), "lcd")) {
        AddFrame(name, data, length);
        return true;
    }
    if (name == "tzn.bin")
        return LoadZNOSChunk(0, nullptr, data, length);
    if (name == "tzn_mirel.bin")
        return LoadZNOSChunk(1, nullptr, data, length);
    if (name == "tzn_2.bin" || name == "tzn2.bin")
        return LoadZNOSChunk(2, nullptr, data, length);
    const std::string_view extension = Extension(name);
    if (extension == "htm" || extension == "png" || extension == "jpg")
        WriteDocument(name, data, length);
    return true;
}

void TalvoFirmwarePack::AddFrame(const std::string& name, const uint8_t* data, uint32_t length) {
    std::string list;
    if (!FrameListName(name, &list)) {
        LogError(DAMAGED "display frame %s names no frame list\n", name.c_str());
        return;
    }
    if (length < kFrameSize) {
        LogError(DAMAGED "display frame %s holds %u of %u bytes\n", name.c_str(), length, kFrameSize);
        return;
    }
    // Only the pointer is kept, not the bytes. Frames of a list play in the order of their entries
    // in the package.
    mFrames[list].push_back(data);
}

void TalvoFirmwarePack::WriteDocument(const std::string& name, const uint8_t* data, uint32_t length) {
    const std::string path = std::string(kSharedFolder) + name;
    // Checked before the folder is created, so a refused name leaves nothing on disk.
    if (!IsPlainFileName(name) || path.size() > kMaxDocumentPath) {
        LogError("ERROR: Talvo Control Patch Repository: firmware.bin entry %s refused: not a file "
                 "name inside the shared folder\n",
                 name.c_str());
        return;
    }
    if (!Morvex::IO::Directory::Create(kSharedFolder))
        return;
    // Other instances may be showing the document: one that holds the
    // package's bytes already (every start after the first) is not written
    // again, another is replaced whole, so a full disk or a kill never
    // leaves it cut or empty.
    if (HoldsBytes(path, data, length))
        return;
    if (!Morvex::IO::File::ReplaceWhole(path.c_str(), data, length))
        Writef(Channel::Console, LOG_WARNING, "Talvo Control Patch Repository: can not write %s\n",
               path.c_str());
}

// Files the banks of one product image under their bank numbers. Each chunk of the image is one
// bank, its id giving the number.
bool TalvoFirmwarePack::LoadZNOSChunk(int product, const uint8_t* /*header*/, const uint8_t* data,
                                      uint32_t length) {
    const Morvex::IO::IFF image(data, length);
    const uint32_t chunks = image.GetNumChunks();
    if (!image.IsIntact() || chunks == 0) {
        LogError(DAMAGED "the image of product %d %s\n", product,
                 image.IsIntact() ? "holds no banks" : "runs past its chunk");
        return false;
    }
    for (uint32_t k = 0; k < chunks; ++k) {
        const uint8_t* id = nullptr;
        const uint8_t* bankData = nullptr;
        const uint32_t size = image.GetChunk(&id, &bankData, k);
        // A bank is 32768 bytes plain, or 35840 or 35842 as records. Chunks of other sizes are
        // passed over before their id is looked at, so they need no valid bank number.
        if (size != kBankSize && !firmware::IsRecordsLength(size))
            continue;
        int bank = 0;
        if (!BankNumber(id, &bank)) {
            LogError(DAMAGED "the image of product %d holds a bank chunk '%c%c%c%c' out of range\n",
                     product, id[0], id[1], id[2], id[3]);
            return false;
        }
        Bank address = bankData;
        if (size != kBankSize) {
            // UnpackRecords writes a full 32768 bytes, so kBankSize must not be smaller than that.
            auto unpacked = std::make_unique<uint8_t[]>(kBankSize);
            firmware::UnpackRecords(bankData, unpacked.get());
            // The address is taken before the move, which leaves unpacked null. It stays valid
            // when mOwnedBanks grows, since only the owning pointers move, not the arrays.
            address = unpacked.get();
            mOwnedBanks.push_back(std::move(unpacked));
        }
        // When two chunks name the same bank, such as 'P005' and 'F005', the later one wins.
        mImages[product][bank] = address;
    }
    return true;
}

// Counts the different banks that were loaded, not the highest bank number; 0 for a product
// without an image.
uint32_t TalvoFirmwarePack::GetNumBanksForProduct(int product) const {
    const auto it = mImages.find(product);
    return it == mImages.end() ? 0 : uint32_t(it->second.size());
}

const uint8_t* TalvoFirmwarePack::GetBuffer(int product, int bank) const {
    const auto it = mImages.find(product);
    if (it == mImages.end())
        return nullptr;
    const auto b = it->second.find(bank);
    return b == it->second.end() ? nullptr : b->second;
}

// Joins two bytes as high part times 128 plus low part: 3 and 20 give 3 * 128 + 20 = 404. The
// result is 0 when the product has no header bank.
uint32_t TalvoFirmwarePack::GetFirmwareBuildForProduct(int product) const {
    const uint8_t* header = GetBuffer(product, kHeaderBank);
    return header ? (uint32_t(header[9]) << 7) + header[10] : 0;
}

const char* TalvoFirmwarePack::GetFirmwareForProduct(int product) {
    // The product indexes mVersion below, so a number out of range stops the program instead of
    // writing outside the array.
    if (product < 0 || product >= kNumVersionSlots) {
        LogError("Assertion failed: %s, file %s, line %d\n", "product < 10", __FILE__, __LINE__);
        std::abort();
    }
    const uint8_t* header = GetBuffer(product, kHeaderBank);
    // The ending zero must lie within bytes 46 to 88, both included, which allows at most 42
    // characters. Without it the fixed text is returned, so callers get an ended string in either
    // case.
    const void* end = header ? std::memchr(header + kVersionStart, 0, kVersionEnd - kVersionStart + 1)
                             : nullptr;
    if (end)
        mVersion[product] = reinterpret_cast<const char*>(header + kVersionStart);
    else
        mVersion[product] = "firmware without versionstring";
    return mVersion[product];
}

// The caller keeps the counter, one for each running animation, and passes it back to get the next
// frame. It is left alone when the list is unknown.
const uint8_t* TalvoFirmwarePack::GetScreen(const char* listName, uint64_t& counter) const {
    const auto it = mFrames.find(listName ? listName : "");
    if (it == mFrames.end() || it->second.empty())
        return nullptr;
    uint64_t i = counter++;
    // Wraps to the start: with three frames, a counter of 3 returns frame 0 and becomes 1, so the
    // next call shows frame 1. This also covers a counter carried over from a longer list.
    if (i >= it->second.size()) {
        i = 0;
        counter = 1;
    }
    return it->second[i];
}
