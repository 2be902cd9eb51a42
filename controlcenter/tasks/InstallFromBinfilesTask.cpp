// The service mode's installation from files the user picked.
#include "controlcenter/app/ControlCenterApp.h"
#include "controlcenter/device/TalvoZNDevice.h"
#include "controlcenter/tasks/DeviceTasks.h"
#include "controlcenter/tasks/TaskSupport.h"
#include "framework/iff/IFF.h"
#include "framework/io/File.h"
#include "framework/text/Char.h"
#include "plugin/util/DebugLog.h"

#include <cstring>
#include <memory>
#include <string>

using namespace cctask;

namespace {

constexpr size_t kMaxPath = 1024;
// The target version is written over bytes 46 to 66 of the unpacked image.
constexpr size_t kVersionOffset = 46;
constexpr size_t kVersionRecord = 21;

// Appends the most significant byte first, as IFF stores its lengths: 216 becomes 00 00 00 D8.
void PutBigEndian32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}

} // namespace

// Works back from the end of the name, so whatever stands before the kind is ignored. The
// extension is only counted here, not compared; Run has matched it before the call. The digits are
// written before the kind is checked, so they mean something only when the result is true.
bool CCInstallFromBinfilesTask::ParseBankFileName(const char* name, char (&digits)[4], bool& sram)
{
    // kind (4) + digits (3) + ".bin" (4)
    const size_t length = name ? std::strlen(name) : 0;
    if (length < 11)
        return false;
    // For "flash070.bin", 12 characters long, end is at the dot (8), the digits "070" start at 5
    // and the kind "lash" at 1.
    const char* end = name + length - 4;
    std::memcpy(digits, end - 3, 3);
    digits[3] = 0;
    const char* kind = end - 7;
    if (std::strncmp(kind, "lash", 4) == 0)
        sram = false;
    else if (std::strncmp(kind, "sram", 4) == 0)
        sram = true;
    else
        return false;
    return true;
}

// Writes one FORM holding a chunk per file. Each file's size must equal the length of its data, as
// Run sets them, or the chunk lengths would not match what follows them.
std::vector<uint8_t> CCInstallFromBinfilesTask::AssembleImage(const std::vector<binfileContainer>& files)
{
    // The FORM length leaves out its own 8-byte header but counts the 8 bytes of each chunk
    // header: two files of 100 bytes give 216, in an image of 224 bytes.
    uint32_t length = 0;
    for (const binfileContainer& f : files)
        length += uint32_t(8 + f.size);
    std::vector<uint8_t> image{'F', 'O', 'R', 'M'};
    image.reserve(8 + length);
    PutBigEndian32(image, length);
    for (const binfileContainer& f : files) {
        // The chunk's four-character id is the kind's letter and the three digits, so flash bank
        // 070 becomes "F070".
        image.push_back(f.sram ? 'S' : 'F');
        image.insert(image.end(), f.digits, f.digits + 3);
        PutBigEndian32(image, uint32_t(f.size));
        image.insert(image.end(), f.data.begin(), f.data.end());
    }
    return image;
}

bool CCInstallFromBinfilesTask::FitTheModel(const std::vector<binfileContainer>& files)
{
    // The ROM area's flash banks past the model's ROM banks hold no ROM bank
    // (a Mirel has four): files of them (an export of a larger model) would
    // overwrite what the flash holds there. Refused before anything is
    // written, named to the user.
    const int romBanks = mApp->GetDevice().ROMBankCount();
    // Each ROM bank fills two flash banks, so with four ROM banks the first foreign one is the
    // eighth after kFirstROMFlashBank. SRAM files and flash banks above the ROM area are not
    // judged here.
    const int firstForeign = TalvoZNDevice::kFirstROMFlashBank + 2 * romBanks;
    std::string names;
    int count = 0;
    for (const binfileContainer& f : files)
        if (!f.sram && f.number >= firstForeign && f.number <= TalvoZNDevice::kLastROMFlashBank) {
            names += (names.empty() ? "" : ", ") + std::string("flash") + f.digits + ".bin";
            ++count;
        }
    if (count == 0)
        return true;
    debug("ERROR: %d flash files hold ROM banks this model has not (%d ROM banks): %s\n", count, romBanks,
          names.c_str());
    const std::string text = std::to_string(count) + " of the chosen flash files hold ROM banks your Talvo ZN has not (it has " +
                             std::to_string(romBanks) + "): " + names + ". Nothing was installed.";
    mApp->DisplayErrorMessage("Flash Files Do Not Fit", text.c_str(), false);
    return false;
}

// Sorts the picked files into one package or a set of flash-bank files, turns either into an IFF
// image, unpacks it and hands it to the device. A file that does not qualify is passed over
// without ending the task; the task fails only when nothing usable is left or a later step
// refuses.
int CCInstallFromBinfilesTask::Run()
{
    debug("CCInstallFromBinfilesTask::Run\n");
    InstallFinishedMark finished(mApp);
    std::vector<std::string>& paths = mApp->GetBinfiles();
    std::vector<binfileContainer> files;
    // Points into a string of paths, so that list must stay unchanged until the package has been
    // opened.
    const char* package = nullptr;
    size_t packageSize = 0;
    size_t total = 0;
    for (const std::string& path : paths) {
        const char* p = path.c_str();
        const size_t size = Morvex::IO::File::GetSize(p);
        const char* dot = Morvex::Char::TokenRev(p, '.', kMaxPath);
        if (!dot || !Morvex::Char::Equal(dot, "bin"))
            continue;
        const char* slash = Morvex::Char::TokenRev(p, '/', kMaxPath);
        const char* name = slash ? slash : p;
        // A package ends the search and takes precedence: bank files gathered before it are not
        // installed, and later paths are not looked at.
        if (Morvex::Char::EqualToShorter(name, "firmware")) {
            package = p;
            packageSize = size;
            break;
        }
        if (!firmware::IsRecordsLength(size))
            continue;
        binfileContainer file;
        if (!ParseBankFileName(name, file.digits, file.sram))
            continue;
        file.number = Morvex::Char::ToInt(file.digits);
        file.size = int(size);
        file.data.resize(size);
        // A file that reads short is left out whole, so no partly filled bank reaches the image.
        Morvex::IO::File in(p, Morvex::IO::File::kModeRead);
        if (in.Read(file.data.data(), size) < size)
            continue;
        total += size;
        files.push_back(std::move(file));
    }
    if (!package && total == 0)
        return kTaskFileNotFound;
    // Only bank files are checked against the model; for a package, the model's image is chosen by
    // family below.
    if (!package && !FitTheModel(files))
        return kTaskFailed;

    std::vector<uint8_t> bytes;
    // The image pointer is taken from firmwares or assembled, so both are declared outside the
    // branches to be alive when it is unpacked.
    TalvoZNFirmwares firmwares;
    std::unique_ptr<Morvex::IO::IFF> assembled;
    Morvex::IO::IFF* image = nullptr;
    if (package) {
        Morvex::IO::File in;
        if (!in.Open(package, Morvex::IO::File::kModeRead))
            return kTaskFileNotFound;
        bytes.resize(packageSize);
        if (packageSize == 0 || in.Read(bytes.data(), bytes.size()) == 0)
            return kTaskFileCorrupt;
        Morvex::IO::IFF reader(bytes.data(), bytes.size());
        if (!TalvoZNDevice::OpenFirmware(&reader, firmwares))
            return kTaskNotBackupFile;
        const int family = Value(mApp, "ControlCenter/TalvoZN/Family");
        // Families below the Mirel's count as the Talvo ZN, those above it as the Talvo ZN2.
        const int product = family == TalvoZNDevice::kMirelFamily  ? kProductMirel
                            : family > TalvoZNDevice::kMirelFamily ? kProductZN2
                                                                   : kProductZN;
        image = firmwares.mModels[product].mImage;
    } else {
        bytes = AssembleImage(files);
        // The assembled image has its own copy of the data, so the files' buffers can go before
        // the unpacking needs more memory.
        files.clear();
        assembled = std::make_unique<Morvex::IO::IFF>(bytes.data(), bytes.size());
        image = assembled.get();
    }
    if (!image)
        return kTaskFailed;
    // Flash-bank files carry no version; without a target version there is
    // none to write into the image, and nothing is installed.
    const char* version = mApp->GetInstallTargetVersion();
    if (!package && !version) {
        debug("ERROR: no target version for the flash-bank files\n");
        return kTaskFailed;
    }

    UnpackedImage unpacked;
    if (!unpacked.Unpack(image))
        return kTaskFileCorrupt;
    // Both changes are made to the unpacked bytes and so must come before InstallFirmware is given
    // them.
    if (package)
        unpacked.DropSoundBanks();
    else
        std::memcpy(unpacked.bytes.get() + kVersionOffset, version, kVersionRecord);

    const int result = mApp->GetDevice().InstallFirmware(unpacked.bytes.get(), unpacked.low, unpacked.high,
                                                         unpacked.present, false);
    FinishInstall(mApp, result, kInstallSucceeded);
    // The picked files are forgotten once an installation was attempted, whatever its result; the
    // earlier returns keep the list.
    paths.clear();
    return result;
}
