#pragma once
// Repository location URLs. "talvo://" names the device banks of one
// synthesizer, "file://" a folder of patch libraries or remote templates,
// "search://" the search result.
//
// Device URL: "talvo://" serial "/" RAM banks "/" ROM banks
//             [ "/" user-flash letters [ "/" "sync" ] ]
// ROM bank i is a user-flash bank when the letter 'A' + i occurs; "sync" asks
// for the ROM banks to be fetched from the device again instead of loaded
// from their caches.
#include <cstdint>
#include <string>

enum kLocationScheme {
    kLocationSchemeUnknown,
    kLocationSchemeDevice, // "talvo://"
    kLocationSchemeFile,   // "file://"
    kLocationSchemeSearch, // "search://"
};

inline constexpr const char kDeviceURLScheme[] = "talvo://";
inline constexpr const char kFileURLScheme[] = "file://";
inline constexpr const char kSearchURLScheme[] = "search://";

kLocationScheme GetLocationScheme(const std::string& url);

// "file://" followed by the folder path as written (placeholders kept).
std::string MakeFileURL(const std::string& folder);
// The folder a "file://" URL names, its placeholder expanded; empty when the
// URL is not a file URL or its placeholder cannot be expanded.
std::string GetFileURLFolder(const std::string& url);

struct _TalvoDeviceURL {
    // Bank counts above this are refused as damaged.
    static constexpr int kMaxBanks = 128;
    // Letters 'A'..'Z' mark ROM banks 0..25.
    static constexpr int kMaxUserFlashBanks = 26;

    std::string serial;
    int ramBanks = 0;
    int romBanks = 0;
    uint32_t userFlashBanks = 0; // bit i: ROM bank i is a user-flash bank
    bool sync = false;

    // Reads a device URL. False (logged) when it is not one: another scheme,
    // fewer than five parts, or a bank count outside 0..kMaxBanks. Numbers are
    // decimal or hexadecimal after "0x"; a missing number reads as 0.
    [[nodiscard]] static bool Parse(const std::string& url, _TalvoDeviceURL& out);

    // "talvo://serial/ram/rom/letters", letters from 'Z' down to 'A', with
    // "/sync" appended when asked.
    std::string Build() const;
    std::string Letters() const;

    bool IsUserFlashBank(int romBank) const;
    // The serial can name the device's cache folder: not empty, "." or "..",
    // and without control characters (logged at Parse when it cannot).
    bool HasSafeSerial() const;
    // 1 for a serial beginning with "DS" or "DT", 2 for one beginning with
    // "E", 0 otherwise; selects the firmware images and bank naming.
    int Product() const;
};
