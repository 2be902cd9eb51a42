/*
 * Takes the plug-in's settings through one life in three steps on the same preference object.
 * Registration supplies defaults and loads stored values, the start step overrides some of them
 * and returns a snapshot, and the end step adjusts what the object will write back. The start step
 * relies on registration having run, because it reads and sets keys registered there.
 */
#include "plugin/shell/PlugInPreferences.h"

#include "plugin/editor/KPreferenceObject.h"

namespace {
constexpr int64_t kForcedLatencyOffset = 3072;
} // namespace

void registerPlugInPreferences(KPreferenceObject& preferences)
{
    preferences.addLongProperty("Latency", 4000);
    preferences.addBoolProperty("SyncToHost", true);
    preferences.addBoolProperty("UseTimeStamps", true);
    preferences.addBoolProperty("UseSampleRateConverter", true);
    preferences.addBoolProperty("UseLuxuryLatency", true);
    preferences.addLongProperty("LuxuryLatencyOffset", 4000);
    preferences.addBoolProperty("Axiomatics", true);
    preferences.addStringProperty("BrowserBank0Path", "0");
    preferences.addStringProperty("BrowserBank1Path", "Talvo ZN/RAM A");
    preferences.addBoolProperty("MIDIFriction", false);
    preferences.addBoolProperty("CheckComponentIntegrity", true);
    preferences.addBoolProperty("HostDoesTimeInfoLatencyCompensation", true);
    preferences.addBoolProperty("HostDoesEventLatencyCompensation", true);
    preferences.addBoolProperty("UseParameterMapping", true);
    preferences.addLongProperty("AnalogOutputDelay", 0);
    preferences.addBoolProperty("ShowMIDIActivityMeters", true);
    preferences.addBoolProperty("ShowInputWarning", true);
    preferences.addBoolProperty("ShowUSBConflictWarning", true);
    preferences.addBoolProperty("ShowIOConfigWarning", true);
    preferences.addBoolProperty("ShowFL10StereoWarning", true);
    preferences.addBoolProperty("Fl10StereoVersion", true);
    preferences.addBoolProperty("ShowOddBufferWarning", true);
    preferences.addBoolProperty("ShowLargeBufferWarning", true);
    preferences.addBoolProperty("ShowLogicBufferWarning", true);
    preferences.addStringProperty("Version", "");
    preferences.addBoolProperty("ShowWelcome", true);
    preferences.addBoolProperty("ShowChanges", false);
    preferences.addBoolProperty("DisableD2D", false);
    preferences.addBoolProperty("CheckBufferTiming", true);
    preferences.addBoolProperty("CheckBufferSize", true);
    // Reading comes last, since stored values replace the defaults registered above; a default
    // added after this line would not take part in that read.
    preferences.readAll();
}

PlugInStartPreferences forcePlugInStartValues(KPreferenceObject& preferences)
{
    PlugInStartPreferences start{};
    // Has to be read before the key is forced to true further down, or the caller would never
    // learn of a stored false.
    start.syncToHost = preferences.getBoolProperty("SyncToHost");
    preferences.setLongProperty("LuxuryLatencyOffset", kForcedLatencyOffset);
    // Latency copies the offset just forced, so the order of these two lines matters: the other
    // way round it would take over the stored or default offset instead of 3072.
    preferences.setLongProperty("Latency", preferences.getLongProperty("LuxuryLatencyOffset"));
    preferences.setBoolProperty("SyncToHost", true);
    preferences.setBoolProperty("UseSampleRateConverter", true);
    // This key is not among those registered above, so its presence is checked before its value is
    // asked for.
    start.logMIDIData = preferences.hasProperty("LogMIDIData") && preferences.getBoolProperty("LogMIDIData");
    // Read after the forcing, so this is 3072 and not the Latency stored by the previous life.
    start.initialDelay = preferences.getLongProperty("Latency");
    start.disableD2D = preferences.getBoolProperty("DisableD2D");
    return start;
}

void preparePlugInPreferencesForEnd(KPreferenceObject& preferences, bool disableD2DAtLatestStart,
                                    int64_t lastInitialDelay)
{
    // With the key gone from the object nothing is written for it, and the next registration
    // brings it back with its default of false.
    if (!disableD2DAtLatestStart) {
        preferences.removeBoolProperty("DisableD2D");
    }
    // This value does not steer the next start, because forcePlugInStartValues overwrites Latency
    // again.
    preferences.setLongProperty("Latency", lastInitialDelay);
}
