#pragma once
// The remote device's triggered-action codes (its `execute`), shared by the
// device and the context menu that offers them.
namespace remoteaction {

enum Code : int {
    kNone = 0,
    kRefreshFileLocations = 19,
    kCompare = 20,
    kRecallHistory = 21,
    kSetSenderValue = 22,
    kLockAll = 23,
    kUnlockAll = 24,
    kUnlockAllParts = 25,
    kLockOscillators = 26,
    kLockFilters = 27,
    kLockLfos = 28,
    kLockMatrix = 29,
    kLockArpeggiator = 30,
    kLockEffects = 31,
    kRandomBitfields = 37,
    kRandomVelocities = 38,
    kRandomLengths = 39,
    kRotateRight = 40,
    kRotateLeft = 41,
    kCommitAllSteps = 42,
    kCommitPatternSteps = 43,
    kFillUp = 44,
};

} // namespace remoteaction
