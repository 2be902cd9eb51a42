// The kernel driver's side of ControlRequestFieldsTest: the fields as the
// kernel driver's service header names them (its platform headers cannot
// share a source with the user-side ones).
#include "drivers/kernel/driver/QvKernelDeviceTalvo.h"

uint8_t KernelSideRequestType(int row)
{
    static const uint32_t kRows[][3] = {
        {kDirectionIn, kLevelStandard, kRecipientDevice},
        {kDirectionOut, kLevelClass, kRecipientEndpoint},
        {kDirectionIn, kLevelVendor, kRecipientInterface},
        {kDirectionOut, kLevelVendor, kRecipientOther},
    };
    return uint8_t(kRows[row][0] | kRows[row][1] | kRows[row][2]);
}
