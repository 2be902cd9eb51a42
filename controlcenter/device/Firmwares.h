#pragma once
// What the application keeps of the firmware package: the three model
// images (chunk readers over the package's memory) with their version texts
// and build numbers, and the display pictures per task.
#include "framework/iff/IFF.h"

#include <cstdint>
#include <vector>

// Product indexes of the model slots.
enum TalvoZNProduct { kProductZN = 0, kProductMirel = 1, kProductZN2 = 2, kNumProducts = 3 };

struct TalvoZNLCD {
    static constexpr int kBitmapBytes = 640;
    uint8_t mBitmap[kBitmapBytes];
    int32_t mIndex;
    char mTaskName[32]; // terminated when shorter
};

struct TalvoZNFirmwares {
    struct Model {
        Morvex::IO::IFF* mImage = nullptr; // owned; over the package's memory; null when absent
        char mVersion[24] = {};            // 20 used, terminated
        int32_t mBuild = 0;
    };
    Model mModels[kNumProducts];
    std::vector<TalvoZNLCD*> mScreens; // owned, in the package's order

    TalvoZNFirmwares() = default;
    ~TalvoZNFirmwares();
    TalvoZNFirmwares(const TalvoZNFirmwares&) = delete;
    TalvoZNFirmwares& operator=(const TalvoZNFirmwares&) = delete;
};
