#pragma once
// The message record the process posts to have the host resize its plug-in
// window to the editor.
#include "platform/rtas/RtasTypes.h"

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct SViewResizeMessage {
    int32_t viewID;
    OSType command;   // 'SETV'
    OSType what;      // 'WNRS'
    OSType maker;     // 'DGDN'
    OSType target;    // 'Proc'
    int32_t targetViewID;
    uint8_t reserved1[6];
    int16_t flags;    // 0
    uint8_t reserved2[4];
    int16_t length;   // 38
};
#pragma pack(pop)
static_assert(sizeof(SViewResizeMessage) == 38);
static_assert(offsetof(SViewResizeMessage, command) == 4 && offsetof(SViewResizeMessage, what) == 8 &&
              offsetof(SViewResizeMessage, maker) == 12 && offsetof(SViewResizeMessage, target) == 16 &&
              offsetof(SViewResizeMessage, targetViewID) == 20 && offsetof(SViewResizeMessage, flags) == 30 &&
              offsetof(SViewResizeMessage, length) == 36);
