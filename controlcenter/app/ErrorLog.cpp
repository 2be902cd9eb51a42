#include "controlcenter/app/ErrorLog.h"

#include "device/registry/TalvoDeviceManager.h"
#include "framework/io/File.h"
#include "framework/io/Path.h"
#include "platform/system/WallClock.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr size_t kLineSize = 512;

void WriteLine(Morvex::IO::File& file, const char* format, ...) __attribute__((format(printf, 2, 3)));
void WriteLine(Morvex::IO::File& file, const char* format, ...)
{
    char line[kLineSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    file.Write(line, std::strlen(line));
}

void WriteDevice(Morvex::IO::File& file, unsigned long i, const TalvoDeviceInstanceInfo& record)
{
    const int n = int(i);
    WriteLine(file, "TDVI %d Type: '%s'\n", n, static_cast<const char*>(record.mModelName));
    WriteLine(file, "TDVI %d SN: '%s'\n", n, static_cast<const char*>(record.mSerialNumber));
    WriteLine(file, "TDVI %d Name: '%s'\n", n, static_cast<const char*>(record.mDeviceName));
    WriteLine(file, "TDVI %d A/B: %d/%d\n", n, int(record.mInfoA), int(record.mInfoB));
    WriteLine(file, "TDVI %d RAM/ROM: %d/%d\n", n, int(record.mNumRAMBanks), int(record.mNumROMBanks));
    WriteLine(file, "TDVI %d In BIOS: %d\n", n, record.mInBIOS ? 1 : 0);
    // A device of no known product has no definition: 0/0/0.
    const TalvoDeviceDefinition* type = record.mDefinition;
    WriteLine(file, "TDVI %d DeviceType: %d/%d/%d\n\n", n, type ? int(type->mProduct) : 0,
              type ? int(type->mNumRAMBanks) : 0, type ? int(type->mNumROMBanks) : 0);
}

// The log is always a new file, opened exclusively: an earlier log of the
// same minute (the name has no year) is kept, and a link planted at the
// name is never written through; "<name> 2.txt", "<name> 3.txt", ... are
// tried instead. `path` becomes the name opened.
void OpenNew(Morvex::IO::File& file, char (&path)[kLineSize])
{
    constexpr int kMostNames = 99;
    const std::string first = path;
    const std::string base = first.substr(0, first.size() - std::strlen(".txt"));
    for (int n = 1; n <= kMostNames; ++n) {
        if (n > 1 && std::snprintf(path, sizeof path, "%s %d.txt", base.c_str(), n) >= int(sizeof path))
            return;
        errno = 0;
        if (file.Open(path, Morvex::IO::File::kModeCreate) || errno != EEXIST)
            return;
    }
}

} // namespace

std::string CErrorLog::Dump(TalvoDeviceManager& manager, const std::vector<std::string>& bootLog)
{
    platform::wallclock::ResetToSystemZone();
    const std::tm now = platform::wallclock::Local(platform::wallclock::Now());
    char name[kLineSize];
    std::snprintf(name, sizeof name, "{DESKTOP}/TCC error log %02d-%02d %02d-%02d.txt", now.tm_mday, now.tm_mon + 1,
                  now.tm_hour, now.tm_min);
    char path[kLineSize];
    if (!Morvex::IO::Path::ConvertToNativePath(path, name, sizeof path))
        return {};

    Morvex::IO::File file;
    OpenNew(file, path);
    WriteLine(file, "--- TDVM Info ---\n");
    manager.Lock();
    WriteLine(file, "%d devices known to TDVM\n", int(manager.GetNumDevices()));
    WriteLine(file, "Device Dump:\n");
    for (unsigned long i = 0; i < manager.GetNumDevices(); ++i)
        if (const TalvoDeviceInstanceInfo* record = manager.GetInstance(i))
            WriteDevice(file, i, *record);
    manager.UnLock();
    WriteLine(file, "--- Bootup Log ---\n");
    for (const std::string& line : bootLog) {
        file.Write(line.data(), line.size());
        file.Write("\n", 1);
    }
    return path;
}
