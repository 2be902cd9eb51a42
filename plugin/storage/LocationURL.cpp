/*
 * Tells location URLs apart by their exact, case-sensitive prefix and converts between device URLs
 * and their fields. Parse fills a record from a URL, and Build writes a record back in the layout
 * Parse reads. A file URL keeps its placeholder as written until GetFileURLFolder expands it.
 */
#include "plugin/storage/LocationURL.h"

#include "framework/text/Char.h"
#include "platform/system/Log.h"
#include "plugin/storage/SpecialFolders.h"

#include <cstring>
#include <syslog.h>
#include <vector>

namespace {

bool StartsWith(const std::string& text, const char* prefix) { return text.compare(0, std::strlen(prefix), prefix) == 0; }

// The serial names the device's cache folder: it must stay one plain folder
// name.
bool IsSafeSerial(const std::string& serial)
{
    if (serial.empty() || serial == "." || serial == "..")
        return false;
    // Bytes are taken unsigned: where char is signed, the UTF-8 bytes of a non-ASCII serial would
    // be negative and fail the test below.
    for (unsigned char c : serial) {
        if (c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

void Refuse(const std::string& url, const char* why)
{
    platform::log::Writef(platform::log::Channel::Debug, LOG_ERR, "device location URL \"%s\" refused: %s\n",
                          url.c_str(), why);
}

} // namespace

kLocationScheme GetLocationScheme(const std::string& url)
{
    if (StartsWith(url, kDeviceURLScheme))
        return kLocationSchemeDevice;
    if (StartsWith(url, kFileURLScheme))
        return kLocationSchemeFile;
    if (StartsWith(url, kSearchURLScheme))
        return kLocationSchemeSearch;
    return kLocationSchemeUnknown;
}

std::string MakeFileURL(const std::string& folder) { return kFileURLScheme + folder; }

std::string GetFileURLFolder(const std::string& url)
{
    if (GetLocationScheme(url) != kLocationSchemeFile)
        return {};
    return expandSpecialFolders(url.substr(std::strlen(kFileURLScheme)));
}

bool _TalvoDeviceURL::Parse(const std::string& url, _TalvoDeviceURL& out)
{
    if (GetLocationScheme(url) != kLocationSchemeDevice)
        return false;
    std::vector<std::string> parts;
    if (Morvex::Char::Split(url.c_str(), parts, '/') < 5) {
        Refuse(url, "too few parts");
        return false;
    }
    _TalvoDeviceURL read;
    read.serial = parts[2];
    // An unsafe serial is logged but not refused, so a true result says nothing about it;
    // HasSafeSerial does.
    if (!IsSafeSerial(read.serial))
        platform::log::Writef(platform::log::Channel::Debug, LOG_ERR,
                              "device location URL \"%s\": the serial names no cache folder\n", url.c_str());
    read.ramBanks = Morvex::Char::ToInt(parts[3].c_str());
    read.romBanks = Morvex::Char::ToInt(parts[4].c_str());
    if (read.ramBanks < 0 || read.ramBanks > kMaxBanks || read.romBanks < 0 || read.romBanks > kMaxBanks) {
        Refuse(url, "bank count out of range");
        return false;
    }
    if (parts.size() > 5) {
        for (char c : parts[5]) {
            // Other characters are skipped, which keeps the shift within 0..25; "CA" sets bits 2
            // and 0, the value 5.
            if (c >= 'A' && c <= 'Z')
                read.userFlashBanks |= 1u << (c - 'A');
        }
    }
    read.sync = parts.size() > 6 && parts[6] == "sync";
    // Assigned only here, so a refused URL leaves the caller's record as it was.
    out = read;
    return true;
}

std::string _TalvoDeviceURL::Letters() const
{
    std::string letters;
    for (int i = kMaxUserFlashBanks - 1; i >= 0; --i) {
        if (IsUserFlashBank(i))
            letters += char('A' + i);
    }
    return letters;
}

std::string _TalvoDeviceURL::Build() const
{
    std::string url = kDeviceURLScheme + serial + "/" + std::to_string(ramBanks) + "/" + std::to_string(romBanks) +
                      "/" + Letters();
    if (sync)
        url += "/sync";
    return url;
}

bool _TalvoDeviceURL::IsUserFlashBank(int romBank) const
{
    // The range test comes first because shifting by a negative count, or by 32 or more, is
    // undefined.
    return romBank >= 0 && romBank < kMaxUserFlashBanks && (userFlashBanks >> romBank) & 1u;
}

int _TalvoDeviceURL::Product() const
{
    if (StartsWith(serial, "DS") || StartsWith(serial, "DT"))
        return 1;
    if (StartsWith(serial, "E"))
        return 2;
    return 0;
}

bool _TalvoDeviceURL::HasSafeSerial() const { return IsSafeSerial(serial); }
