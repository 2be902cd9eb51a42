#pragma once
// The Core Audio utility kit's exception: one OSStatus.
#include "platform/system/MacTypes.h"

class CAException {
public:
    explicit CAException(OSStatus error) : mError(error) {}
    [[nodiscard]] OSStatus GetError() const { return mError; }

private:
    OSStatus mError;
};
