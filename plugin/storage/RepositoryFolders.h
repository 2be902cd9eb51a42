#pragma once
// The folders and files the repository uses. Paths with a lower-case
// placeholder go through expandSpecialFolders; the firmware package uses the
// framework's upper-case key (Morvex::IO::Path) and the installed remote-set
// store is a fixed path.
namespace RepositoryFolders {

// Location "Personal Libraries" and its default library, created empty when
// missing.
inline constexpr const char kPersonalLibraries[] = "{mydocuments}/Morvex Music/Talvo ZN/Patches";
inline constexpr const char kDefaultPersonalLibrary[] = "{mydocuments}/Morvex Music/Talvo ZN/Patches/My Patches.mid";
// Location "User Libraries".
inline constexpr const char kUserLibraries[] = "{userpatches}/Morvex Music/Talvo ZN/Patches";
// Location "Public Libraries".
inline constexpr const char kPublicLibraries[] = "{patches}/Morvex Music/Talvo ZN/Patches";
// Location "Personal Remote Templates".
inline constexpr const char kPersonalRemoteTemplates[] = "{mydocuments}/Morvex Music/Talvo ZN/Remote Templates";
// Location "Public Remote Templates".
inline constexpr const char kPublicRemoteTemplates[] = "{patches}/Morvex Music/Talvo ZN/Remote Templates";
// The user's remote-set store, seeded from the installed copy.
inline constexpr const char kRemoteSets[] = "{user_appdata}/Morvex Music/Talvo ZN/RemoteSets";
inline constexpr const char kInstalledRemoteSets[] = "/Library/Application Support/Morvex Music/Talvo ZN/Cache/RemoteSets";
// Device bank caches: this, then the serial, "/" and the bank name.
inline constexpr const char kBankCaches[] = "{user_appdata}/Morvex Music/Talvo ZN/Cache/";
// Firmware package with the ROM bank images.
inline constexpr const char kFirmwarePackage[] = "{COMMON_APPDATA}/Morvex Music/Talvo ZN/Common/firmware.bin";

// The folders made (mode 0755) before the personal locations and the stores,
// parents first.
inline constexpr const char* kMadeFolders[] = {
    "{mydocuments}/Morvex Music",
    "{mydocuments}/Morvex Music/Talvo ZN",
    "{user_appdata}/Morvex Music",
    "{user_appdata}/Morvex Music/Talvo ZN",
};

} // namespace RepositoryFolders
