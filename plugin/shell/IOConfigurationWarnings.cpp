/*
 * Reacts to a new USB IO configuration index by choosing at most one modal warning, then remembers
 * the index for the whole process. The warning is considered only on a change to configuration 2
 * with the device ready. Old Cubase hosts get the side-chain text, and otherwise the 3 Outs / 1
 * Input text may appear, each behind its own preference. The answer to the caller depends on the
 * index alone, not on which box was shown.
 */
#include "plugin/shell/IOConfigurationWarnings.h"

#include "plugin/shell/MsgBox.h"
#include "plugin/shell/WarningPreference.h"
#include "plugin/util/DebugLog.h"
#include "plugin/util/TextUtils.h"

std::atomic<int32_t> gLastIOConfiguration{0};

namespace {

constexpr int32_t kSideChainConfiguration = 2;

// Cubase up to version 8999 does not give software instruments audio inputs.
bool lacksInstrumentInputs(const HostIdentity& host)
{
    // A prefix match, so a longer product name that starts with "Cubase" counts too.
    return beginsWith(host.product.c_str(), "Cubase", false) && host.version <= 8999;
}

} // namespace

bool reactToIOConfiguration(int32_t configuration, bool deviceReady, const HostIdentity& host,
                            KPreferenceObject& preferences, Morvex::HelpCallback* help)
{
    debug("CVSTPlugin::CatchSignal: ThirdOutParam has changed\n");
    // Going from 0 to 2 can warn; a repeated 2 finds the same value stored and stays silent.
    if (configuration == kSideChainConfiguration && configuration != gLastIOConfiguration.load() && deviceReady) {
        debug("IO Configuration changed to 2\n");
        CWarningPreference sideChain(preferences, "ShowIOConfigWarning");
        if (lacksInstrumentInputs(host) && sideChain.IsEnabled()) {
            Morvex::MsgBox box("Warning", "This input/output configuration is not supported.",
                               "You have chosen an input/output configuration which allows for side chain inputs. "
                               "This sequencer host software does not fully support audio inputs for software "
                               "instruments.",
                               2, 0, true, nullptr, nullptr, nullptr, nullptr, help);
            // With this warning switched off, an old Cubase falls through to the else branch and
            // can still get the input warning.
            sideChain.RunModal(box);
        } else {
            CWarningPreference input(preferences, "ShowInputWarning");
            if (input.IsEnabled()) {
                debug("'ShowInputWarning' is true, so displaying the message now'\n");
                Morvex::MsgBox box("Warning",
                                   "About the 3 Outs / 1 Input mode\n\nThis configuration disables the Talvo' ability "
                                   "to act as the system sound card.",
                                   "Only use this mode when side chaining inputs is required.", 1, 0, true, nullptr,
                                   nullptr, nullptr, nullptr, help);
                input.RunModal(box);
            }
        }
    }
    gLastIOConfiguration.store(configuration);
    debug("Leaving the IO Configuration handling in CVSTPlugin'\n");
    // True for each report of configuration 0, even when it was already the last one.
    return configuration == 0;
}
