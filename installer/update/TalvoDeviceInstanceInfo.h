#pragma once
// The device registry's record of one listed synthesizer, as the update
// objects receive it (copied by value).
#include <cstdint>

struct TalvoDeviceDefinition; // a row of the registry's model table

struct TalvoDeviceInstanceInfo {
    uint8_t identifier[16];
    uint64_t uniqueLocationID;
    const TalvoDeviceDefinition* DeviceType; // null for a product not recognised
    char modelName[40];
    char deviceName[40];
    char serialNumber[12];
    char firmwareVersion[64];
    char statusText[64];
    int firmwareVersionNumber;
    int biosRevision;
    uint16_t valueA;
    uint16_t valueB;
    int ramBanks;
    int romBanks;
    uint16_t releaseNumber;
    uint8_t romBitfield[32];
    bool updateMode;
    int state;
    const void* owner;
};
