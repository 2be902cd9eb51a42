/*
 * Gives each part of a control request a fixed word for the failure line tzn_request logs. A value
 * outside the enumerators still gets a printable string, not null.
 */
#include "installer/usbclient/TalvoClientTypes.h"

namespace installer {

// Only 0 reads as OUT; a stray value such as 1 reads as IN.
const char* DirectionLabel(EReqDirection direction) { return direction == REQ_OUT ? "OUT" : "IN"; }

const char* LevelLabel(EReqLevel level)
{
    switch (level) {
    case REQ_STANDARD: return "STANDARD";
    case REQ_CLASS: return "CLASS";
    case REQ_VENDOR: return "VENDOR";
    }
    // Reached by 96, for example, which is 32 | 64 and matches no case.
    return "Unknown";
}

const char* RecipientLabel(EReqRecipient recipient)
{
    switch (recipient) {
    case REQ_DEVICE: return "DEVICE";
    case REQ_INTERFACE: return "INTERFACE";
    case REQ_PIPE: return "PIPE";
    case REQ_OTHER: return "OTHER";
    }
    return "Unknown (Error?)";
}

const char* RequestLabel(EReqRequest request)
{
    switch (request) {
    case REQ_SETCUR: return "SETCUR";
    case REQ_GETCUR: return "GETCUR";
    case REQ_SETMIN: return "SETMIN";
    case REQ_GETMIN: return "GETMIN";
    case REQ_SETMAX: return "SETMAX";
    case REQ_GETMAX: return "GETMAX";
    case REQ_SETRES: return "SETRES";
    case REQ_GETRES: return "GETRES";
    case REQ_SETMEM: return "SETMEM";
    case REQ_GETMEM: return "GETMEM";
    case REQ_GETSTAT: return "GETSTAT";
    }
    // Vendor codes cast to the enum, such as 0x21, end here.
    return "unknown";
}

} // namespace installer
