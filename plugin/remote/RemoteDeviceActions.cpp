// The remote device's triggered actions (compare, section locks, the
// arpeggiator's user-pattern operations) and its reactions to the internal
// parameters it watches (program changes, USB IO configuration, direct
// monitoring, arpeggiator commands, the help menu).
#include "plugin/remote/RemoteDevice.h"
#include "plugin/util/StepLog.h"

#include "plugin/remote/RemoteDeviceActionCodes.h"
#include "plugin/remote/RemoteDeviceProtocol.h"
#include "plugin/devicelink/TalvoDeviceObject.h"
#include "plugin/editor/KPreferenceObject.h"
#include "plugin/model/Parameter.h"
#include "plugin/model/SectionParameter.h"
#include "plugin/remote/HelpTargets.h"
#include "platform/system/ProgramLauncher.h"
#include "plugin/storage/SpecialFolders.h"
#include "plugin/util/DebugLog.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {
using remoteprotocol::kControlCable;
// Step rows are indexed 0 to 31, and every step index derived from the pattern length is clamped
// to this range first.
constexpr int kArpSteps = 32;
constexpr int kAllParts = 16;
// Matched as text through setValueFromString on both output selectors, so it has to stay the same
// string the selectors' value lists use.
const char* const kMonitorOutput = "Out1 L+R";

using namespace remoteaction;

// Returns the section locks that belong to one of the lock actions. The caller must have checked
// that the action lies between kLockOscillators and kLockEffects, because the lookup itself has no
// bounds check.
const std::vector<const char*>& LockPreset(int action)
{
    // The order of the lists must follow the order of the action codes: kLockFilters (27) minus
    // kLockOscillators (26) gives index 1, the filter locks. A new lock action needs a consecutive
    // code and a list at the matching place.
    static const std::vector<const char*> kPresets[] = {
        {"Locks/Oscillator 1", "Locks/Oscillator 2", "Locks/Oscillator 3", "Locks/Oscillator Common",
         "Locks/Oscillator Mixer", "Locks/Noise", "Locks/Punch", "Locks/Unison"},
        {"Locks/Filter 1", "Locks/Filter 2", "Locks/Filter Common", "Locks/Filter Amplifier", "Locks/Filter Envelope",
         "Locks/Amplifier Envelope"},
        {"Locks/LFO 1", "Locks/LFO 2", "Locks/LFO 3", "Locks/LFO Modulation 1", "Locks/LFO Modulation 2",
         "Locks/LFO Modulation 3"},
        {"Locks/Matrix Slot 1", "Locks/Matrix Slot 2", "Locks/Matrix Slot 3", "Locks/Matrix Slot 4",
         "Locks/Matrix Slot 5", "Locks/Matrix Slot 6"},
        {"Locks/Arpeggiator Settings", "Locks/Arpeggiator Pattern"},
        {"Locks/FX Input", "Locks/FX Distortion", "Locks/FX Filter Bank", "Locks/FX Characters",
         "Locks/FX Env Follower", "Locks/FX Vocoder", "Locks/FX Phaser", "Locks/FX Chorus", "Locks/FX Delay",
         "Locks/FX Reverb", "Locks/FX EQ"},
    };
    return kPresets[action - kLockOscillators];
}
} // namespace

double CRemoteDevice::drawRandom()
{
    // The C library's generator, scaled to 0 <= x < 1.
    return double(std::rand()) * (1.0 / 2147483648.0);
}

// Central entry for the actions; the unnamed int is ignored. Some cases call execute again, so the
// gate's hold and the own-change marker are entered again while the outer ones are still alive,
// and both must allow that nesting.
void CRemoteDevice::execute(kTriggerActionsEnum action, int, int value, void* sender)
{
    // The actions rewrite patches, locks and patterns: the audio thread's
    // host values wait meanwhile, its patches meet the lock state published
    // at the hold's entry.
    CModelGate::Hold gate(mGate);
    // An action is the change that starts it (the editor's edit, a
    // reaction), or the plug-in's own now.
    const CModelGate::OwnChange change(mGate);
    // For most actions the value is the part to act on. kRecallHistory and kSetSenderValue instead
    // read it as their own argument, and take the parameter instance from sender.
    const int part = value;
    switch (int(action)) {
    case kRefreshFileLocations:
        refreshFileLocations();
        break;
    case kCompare:
        comparePatch(part);
        break;
    case kRecallHistory:
        recallPatchHistory(static_cast<CParameterInstance*>(sender), value);
        break;
    case kSetSenderValue:
        if (auto* instance = static_cast<CParameterInstance*>(sender))
            instance->setListIndex(value, true);
        break;
    case kLockAll:
    case kUnlockAll:
        // Only sections whose lock differs from the wanted state are written, so repeating the
        // action on a part causes no further parameter writes.
        for (CSectionParameter* section : mDefinitions.getSections()) {
            const bool locked = section->getListIndex(part) != 0;
            if (int(action) == kLockAll && !locked)
                section->setListIndex(part, 1, true);
            else if (int(action) == kUnlockAll && locked)
                section->setListIndex(part, 0, true);
        }
        break;
    case kUnlockAllParts:
        for (int each = 0; each < kAllParts; ++each)
            execute(static_cast<kTriggerActionsEnum>(kUnlockAll), 0, each, nullptr);
        break;
    case kRandomBitfields:
    case kRandomVelocities:
    case kRandomLengths:
        randomiseSteps(int(action), part);
        break;
    case kRotateRight:
    case kRotateLeft:
        rotatePattern(part, int(action) == kRotateRight);
        break;
    case kCommitAllSteps:
    // Writes each step parameter back with the index it already has, so the pattern stays as it is
    // and the write itself is the point. With a last step of 7, kCommitPatternSteps covers steps 0
    // to 7, while kCommitAllSteps covers 0 to 31.
    case kCommitPatternSteps: {
        const int last = int(action) == kCommitAllSteps ? kArpSteps - 1 : patternLastStep(part);
        for (int step = 0; step <= last; ++step)
            for (CParameter** row : {mArpStepBitfieldParams, mArpStepVelocityParams, mArpStepLengthParams})
                if (row[step])
                    row[step]->setListIndex(part, row[step]->getListIndex(part), true);
        break;
    }
    case kFillUp:
        fillUpPattern(part);
        break;
    default:
        if (int(action) >= kLockOscillators && int(action) <= kLockEffects) {
            // Clearing the part's locks first makes a preset replace the previous locks instead of
            // adding to them. Codes outside the preset range do nothing.
            execute(static_cast<kTriggerActionsEnum>(kUnlockAll), 0, part, nullptr);
            for (const char* path : LockPreset(int(action)))
                setParameterValue(path, part, 1, false);
        }
        break;
    }
}

// Swaps the part's current sound with the one stored for comparison. The first call finds a stored
// length of 0, so it loads nothing and only stores; later calls alternate between the two sounds.
void CRemoteDevice::comparePatch(int part)
{
    if (part < 0 || part >= kParts)
        return;
    // The current sound has to be captured before the stored dump is processed, since that
    // overwrites the part. The stored buffer in turn is replaced only after it has been processed.
    unsigned char current[kLongDumpLength];
    const bool built = getSingleDump(part, current);
    setLinksOff(part);
    if (mCompareDumpLengths[part])
        processMidiEvent(mCompareDumps[part], mCompareDumpLengths[part], 0, true, kControlCable);
    if (built)
        std::memcpy(mCompareDumps[part], current, sizeof current);
    mCompareDumpLengths[part] = kLongDumpLength;
    // States 2 and 3 trade places with each compare; any other state is left alone.
    if (mPartDumpState[part] == 2)
        mPartDumpState[part] = 3;
    else if (mPartDumpState[part] == 3)
        mPartDumpState[part] = 2;
}

// The length parameter's list index is the zero-based last step, not a count: 15 means steps 0 to
// 15, sixteen in all. The result is clamped to 0 to 31, and a missing parameter gives a pattern of
// one step.
int CRemoteDevice::patternLastStep(int part) const
{
    const int last = mArpPatternLengthParam ? mArpPatternLengthParam->getListIndex(part) : 0;
    return last < 0 ? 0 : last >= kArpSteps ? kArpSteps - 1 : last;
}

void CRemoteDevice::randomiseSteps(int action, int part)
{
    const int last = patternLastStep(part);
    if (action == kRandomBitfields) {
        // The first step always gets the full value, so a randomised pattern never opens with a
        // rest.
        if (mArpStepBitfieldParams[0])
            mArpStepBitfieldParams[0]->automateNormalizedValue(part, 1.0f);
        // Rests come in runs of at most three.
        int lowDraws = 0;
        // The count rises only on draws below 0.5 and is not cleared by higher ones; the fourth
        // low draw is raised to 1.0 and starts a new count. Draws of 0.2, 0.7, 0.1, 0.3, 0.4 thus
        // end with 1.0 in place of 0.4.
        for (int step = 1; step <= last; ++step) {
            double x = drawRandom();
            if (x < 0.5 && ++lowDraws > 3) {
                x = 1.0;
                lowDraws = 0;
            }
            if (mArpStepBitfieldParams[step])
                mArpStepBitfieldParams[step]->automateNormalizedValue(part, float(x));
        }
        return;
    }
    CParameter** row = action == kRandomVelocities ? mArpStepVelocityParams : mArpStepLengthParams;
    for (int step = 0; step <= last; ++step)
        if (row[step])
            row[step]->automateNormalizedValue(part, float(drawRandom()));
}

// Copies one step across the three rows, either by list index or by raw value. A row lacking
// either step is skipped, and the other rows are still copied.
void CRemoteDevice::copyStep(int part, int from, int to, bool byListIndex)
{
    for (CParameter** row : {mArpStepBitfieldParams, mArpStepVelocityParams, mArpStepLengthParams}) {
        if (!row[from] || !row[to])
            continue;
        if (byListIndex)
            row[to]->setListIndex(part, row[from]->getListIndex(part), true);
        else
            row[to]->setValue(part, row[from]->getValue(part), true);
    }
}

void CRemoteDevice::rotatePattern(int part, bool right)
{
    const int last = patternLastStep(part);
    CParameter** rows[] = {mArpStepBitfieldParams, mArpStepVelocityParams, mArpStepLengthParams};
    // This is the step the shift overwrites without having copied it on, so its three values are
    // saved and later written at the opposite end. With four steps A B C D, right gives D A B C
    // and left gives B C D A.
    const int kept = right ? last : 0;
    int saved[3] = {};
    for (int n = 0; n < 3; ++n)
        saved[n] = rows[n][kept] ? rows[n][kept]->getValue(part) : 0;
    // The direction of each loop matters: a step must be read before it is overwritten. Rotating
    // right therefore runs from the end down; running upwards would spread step 0 over the whole
    // pattern.
    if (right)
        for (int step = last; step >= 1; --step)
            copyStep(part, step - 1, step, false);
    else
        for (int step = 1; step <= last; ++step)
            copyStep(part, step, step - 1, false);
    const int target = right ? 0 : last;
    for (int n = 0; n < 3; ++n)
        if (rows[n][target])
            rows[n][target]->setValue(part, saved[n], true);
}

void CRemoteDevice::fillUpPattern(int part)
{
    const int last = patternLastStep(part);
    const int length = last + 1;
    // Sources may be steps filled earlier in this loop, which is how a short pattern repeats up to
    // step 31. With a length of 4, step 4 copies step 0 and step 8 copies step 4.
    for (int step = length; step < kArpSteps; ++step)
        copyStep(part, step - length, step, true);
    // The length doubles only if the result fits in 32 steps: a last step of 7 becomes 15, and 15
    // becomes 31. From 16 upwards the length stays, though the remaining steps have been filled.
    if (2 * last + 2 <= kArpSteps && mArpPatternLengthParam)
        mArpPatternLengthParam->setValue(part, 2 * last + 1, true);
}

// Bank selects are only remembered per part, with -1 meaning none pending. The program change that
// follows applies the bank first, then the patch, and clears the pending bank so that it serves
// one program change only.
void CRemoteDevice::programChangeSignal(CParameter* parameter, int part)
{
    if (part < 0 || part >= kParts)
        return;
    if (parameter == mProgramChangeParams[0] || parameter == mProgramChangeParams[1]) {
        const int bank = parameter->getListIndex(part);
        // A bank select to 0 after another one keeps the other.
        if (bank >= 1 || mPendingBank[part] < 0)
            mPendingBank[part] = bank;
        return;
    }
    if (mPendingBank[part] >= 0 && mPartBankParam)
        mPartBankParam->setValue(part, mPendingBank[part], false);
    // Nothing logged: the audio thread's host values come here.
    if (mPartPatchParam)
        mPartPatchParam->setValue(part, parameter->getValue(part), false);
    mPendingBank[part] = -1;
}

void CRemoteDevice::ioConfigurationSignal()
{
    const int value = mIOConfigurationParam->getValue(0);
    if (mDeviceObject) {
        // Value 1 turns on the first setting alone, 2 turns on both, and anything else turns both
        // off.
        mDeviceObject->setUSBIOParam1(value == 1 || value == 2);
        mDeviceObject->setUSBIOParam2(value == 2);
    }
    if (mDevicePreferences) {
        mDevicePreferences->setLongProperty("IO Configuration", value);
        debugIfFailed(mDevicePreferences->writeLongPreference("IO Configuration", value), "writeLongPreference");
    }
}

// The indices arrive by value, so both restores use the saved selections even if the first write
// leads to outputSelectSignal, which zeroes the saved fields.
void CRemoteDevice::setMonitorOutputs(int part, int second, int third)
{
    if (mOutputSelect2Param)
        mOutputSelect2Param->setListIndex(part, second, true);
    if (mOutputSelect3Param)
        mOutputSelect3Param->setListIndex(part, third, true);
}

// At most one part is monitored at a time, held in mMonitoredPart. Turning it on saves the part's
// two output selections and redirects both; moving from part 2 to part 5 also restores part 2's
// outputs and switches its monitoring off.
void CRemoteDevice::directMonitoringSignal(int part)
{
    if (part < 0 || part >= kParts)
        return;
    const int monitored = mMonitoredPart;
    if (mDirectMonitoringParam->getListIndex(part) == 1 && monitored != part) {
        mSavedOutput2[part] = mOutputSelect2Param ? mOutputSelect2Param->getListIndex(part) : 0;
        mSavedOutput3[part] = mOutputSelect3Param ? mOutputSelect3Param->getListIndex(part) : 0;
        for (CParameter* output : {mOutputSelect2Param, mOutputSelect3Param})
            if (output)
                output->setValueFromString(part, kMonitorOutput, true);
        // Set after the new part's outputs are written and before the old part's are restored. In
        // this order outputSelectSignal, when called for either of those writes, sees a part that
        // is not the monitored one and leaves the monitoring alone.
        mMonitoredPart = part;
        if (monitored >= 0) {
            setMonitorOutputs(monitored, mSavedOutput2[monitored], mSavedOutput3[monitored]);
            mDirectMonitoringParam->setListIndex(monitored, 0, true);
        }
    } else if (mDirectMonitoringParam->getListIndex(part) != 1 && monitored == part) {
        // The monitored part is not cleared here; outputSelectSignal does that when the restored
        // outputs are reported.
        setMonitorOutputs(part, mSavedOutput2[part], mSavedOutput3[part]);
    }
}

void CRemoteDevice::outputSelectSignal(int part)
{
    if (mMonitoredPart != part)
        return;
    // Outputs chosen (or restored) end the monitoring.
    mMonitoredPart = -1;
    mSavedOutput2[part] = mSavedOutput3[part] = 0;
    if (mDirectMonitoringParam)
        mDirectMonitoringParam->setListIndex(part, 0, true);
}

void CRemoteDevice::arpCommandSignal(int command, int part)
{
    // The command value is the position in this table, so the order matters: 0 rotates left and 2
    // randomises the bitfields. Values outside the table are ignored.
    static const int kCommands[] = {kRotateLeft, kRotateRight, kRandomBitfields, kRandomVelocities, kRandomLengths};
    if (command >= 0 && command < static_cast<int>(std::size(kCommands)))
        execute(static_cast<kTriggerActionsEnum>(kCommands[command]), 0, part, nullptr);
}

void CRemoteDevice::helpMenuSignal()
{
    // Read before the parameter is marked dirty, so the choice is already held when the mark is
    // made.
    const int code = mHelpMenuParam->getValue(0);
    // Choosing the same entry again must act again.
    mHelpMenuParam->markAllDirty();
    if (code == HelpTargets::kSystemProfile) {
        createSystemProfile();
        return;
    }
    // Codes without a target yield an empty string and end here; the others have their special
    // folders expanded before being opened.
    std::string target = HelpTargets::target(code);
    if (target.empty())
        return;
    target = expandSpecialFolders(target);
    debug("Sending system command: '/usr/bin/open '%s''\n", target.c_str());
    // No shell: the target reaches the opener as one argument, whatever it holds.
    debugIfFailed(platform::launch::Run({"/usr/bin/open", target}), "opening the target");
}
