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

// The log is always a new file, opened exclusively: an earlier log of the
// same minute (the name has no year) is kept, and a link planted at the
// name is never written through; "<name> 2.txt", "<name> 3.txt", ... are
// tried instead. `path` becomes the name opened; false when none could be.
bool OpenNew(Morvex::IO::File& file, char (&path)[kLineSize])
{
    constexpr int kMostNames = 99;
    const std::string first = path;
    const std::string base = first.substr(0, first.size() - std::strlen(".txt"));
    for (int n = 1; n <= kMostNames; ++n) {
        if (n > 1 && std::snprintf(path, sizeof path, "%s %d.txt", base.c_str(), n) >= int(sizeof path))
            return false;
        errno = 0;
        if (file.Open(path, Morvex::IO::File::kModeCreate))
            return true;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// Every line goes to a new file (OpenNew); `written` stays true only while
// each did.
class LogFile {
public:
    explicit LogFile(char (&path)[kLineSize]) : mWritten(OpenNew(mFile, path)) {}
    __attribute__((format(printf, 2, 3))) void Line(const char* format, ...)
    {
        char line[kLineSize];
        va_list args;
        va_start(args, format);
        std::vsnprintf(line, sizeof line, format, args);
        va_end(args);
        Bytes(line, std::strlen(line));
    }
    void Bytes(const char* bytes, size_t length)
    {
        if (mWritten && length > 0)
            mWritten = mFile.Write(bytes, length);
    }
    // Closes the file: true when it was opened and every line and the close
    // succeeded.
    bool Close()
    {
        const bool closed = mFile.IsOpen() && mFile.Close();
        return mWritten && closed;
    }

private:
    Morvex::IO::File mFile;
    bool mWritten;
};

void WriteDevice(LogFile& file, unsigned long i, const TalvoDeviceInstanceInfo& record)
{
    const int n = int(i);
    file.Line("TDVI %d Type: '%s'\n", n, static_cast<const char*>(record.mModelName));
    file.Line("TDVI %d SN: '%s'\n", n, static_cast<const char*>(record.mSerialNumber));
    file.Line("TDVI %d Name: '%s'\n", n, static_cast<const char*>(record.mDeviceName));
    file.Line("TDVI %d A/B: %d/%d\n", n, int(record.mInfoA), int(record.mInfoB));
    file.Line("TDVI %d RAM/ROM: %d/%d\n", n, int(record.mNumRAMBanks), int(record.mNumROMBanks));
    file.Line("TDVI %d In BIOS: %d\n", n, record.mInBIOS ? 1 : 0);
    // A device of no known product has no definition: 0/0/0.
    const TalvoDeviceDefinition* type = record.mDefinition;
    file.Line("TDVI %d DeviceType: %d/%d/%d\n\n", n, type ? int(type->mProduct) : 0,
              type ? int(type->mNumRAMBanks) : 0, type ? int(type->mNumROMBanks) : 0);
}

} // namespace

// The answer: the file's native path only when the desktop path was formed,
// the file created and every line and the close written
// (ErrorLog.WithoutDevicesHoldsTheHeadingsAndEveryBootLine); empty for a
// path that cannot be formed or a file that cannot be created or written
// (ErrorLog.AFileThatCannotBeCreatedIsNoLogAndNoPathIsAnswered).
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

    LogFile file(path);
    file.Line("--- TDVM Info ---\n");
    manager.Lock();
    file.Line("%d devices known to TDVM\n", int(manager.GetNumDevices()));
    file.Line("Device Dump:\n");
    for (unsigned long i = 0; i < manager.GetNumDevices(); ++i)
        if (const TalvoDeviceInstanceInfo* record = manager.GetInstance(i))
            WriteDevice(file, i, *record);
    manager.UnLock();
    file.Line("--- Bootup Log ---\n");
    for (const std::string& line : bootLog) {
        file.Bytes(line.data(), line.size());
        file.Bytes("\n", 1);
    }
    // The path only of a file written whole: one that could not be created
    // (no desktop folder) or written to the end (a full disk) is no log.
    if (!file.Close())
        return {};
    return path;
}
