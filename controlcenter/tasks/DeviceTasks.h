#pragma once
// The application's device operations as tasks: each is made on the
// dispatcher's stack when its engine expression turns true, runs its
// operation synchronously on the main thread through the device object and
// returns the TaskResult. None of them owns a thread.
#include "device/firmware/BankRecords.h"

#include <cstdint>
#include <string>
#include <vector>

class ControlCenterApp;

class CCBackupThread {
public:
    explicit CCBackupThread(ControlCenterApp* app) : mApp(app) {}
    [[nodiscard]] int Run();

private:
    // The largest backup read back (26 ROM banks and a fourth multi bank
    // take 2.2 MB).
    static constexpr size_t kMostBackupBytes = 64u << 20;
    // The scratch file's backup replaces the chosen file, whole.
    static int PlaceWhole(const std::string& scratch, const std::string& path);

    ControlCenterApp* mApp;
};

class CCRestoreThread {
public:
    explicit CCRestoreThread(ControlCenterApp* app) : mApp(app) {}
    [[nodiscard]] int Run();

private:
    ControlCenterApp* mApp;
};

class CCInstallThread {
public:
    explicit CCInstallThread(ControlCenterApp* app) : mApp(app) {}
    void SetSuperSecretInstallMode(bool on) { mSuperSecretInstallMode = on; }
    [[nodiscard]] int Run();

private:
    ControlCenterApp* mApp;
    bool mSuperSecretInstallMode = false;
};

class CCBurnROMThread {
public:
    explicit CCBurnROMThread(ControlCenterApp* app) : mApp(app) {}
    void SetSuperSecretInstallMode(bool on) { mSuperSecretInstallMode = on; }
    [[nodiscard]] int Run();

    // The service mode's flash export file "flash<nnn>.bin" of one half of a
    // bank image: 1024 records of the bank index from 64, the record's
    // index (high, low) and 32 bytes.
    static constexpr size_t kExportFileBytes = firmware::kRecordsLength;
    static void MakeExportFile(const uint8_t* half, int flashBank, uint8_t* out);

private:
    ControlCenterApp* mApp;
    bool mSuperSecretInstallMode = false;
};

class CCFactoryRestoreThread {
public:
    explicit CCFactoryRestoreThread(ControlCenterApp* app) : mApp(app) {}
    [[nodiscard]] int Run();

private:
    ControlCenterApp* mApp;
};

class CCSetNameThread {
public:
    explicit CCSetNameThread(ControlCenterApp* app) : mApp(app) {}
    [[nodiscard]] int Run();

private:
    ControlCenterApp* mApp;
};

// The service mode's installation from files the user picked: a firmware
// package (its family's operating system without sound banks) or flash-bank
// files as the flash export writes them (exactly those banks).
class CCInstallFromBinfilesTask {
public:
    struct binfileContainer {
        std::vector<uint8_t> data;
        int number = 0;
        char digits[4] = {};
        bool sram = false;
        int size = 0;
    };

    explicit CCInstallFromBinfilesTask(ControlCenterApp* app) : mApp(app) {}
    [[nodiscard]] int Run();

    // A flash-bank file's three digits and kind from its name ("...lash" +
    // digits + ".bin" or "...sram" + digits + ".bin"); false for any other
    // name, including names too short to hold them.
    [[nodiscard]] static bool ParseBankFileName(const char* name, char (&digits)[4], bool& sram);
    // The chunk image of the accepted files, in order.
    static std::vector<uint8_t> AssembleImage(const std::vector<binfileContainer>& files);

private:
    // The flash-bank files fit the device's model (no ROM bank it has not);
    // otherwise the user is told which do not.
    [[nodiscard]] bool FitTheModel(const std::vector<binfileContainer>& files);

    ControlCenterApp* mApp;
};
