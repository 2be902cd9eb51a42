#pragma once
// The plug-in's user settings: every key of its preference domain with its
// default, the values forced at every start and what is written back at the
// end of the plug-in's life. They live in one KPreferenceObject, which the
// plug-in object owns and shares with the remote model and the editor; its
// destructor writes every property back.
#include <cstdint>
#include <string>

class KPreferenceObject;

// Registers every key with its default, in the order the plug-in keeps
// them, then reads what is stored (stored values replace the defaults).
void registerPlugInPreferences(KPreferenceObject& preferences);

// What the plug-in takes from its preferences at start.
struct PlugInStartPreferences {
    bool syncToHost;     // read before it is forced on: a stored false lasts one life
    bool logMIDIData;    // not registered: false unless something registered it
    int64_t initialDelay;  // Latency after forcing
    bool disableD2D;
};

// Forces LuxuryLatencyOffset = 3072, Latency = that, SyncToHost and
// UseSampleRateConverter = true, and answers the start values.
PlugInStartPreferences forcePlugInStartValues(KPreferenceObject& preferences);

// At the end of a life: DisableD2D is dropped (not written back) unless the
// latest start read it true; Latency becomes the last delay reported to the
// host. Deleting the object then writes everything.
void preparePlugInPreferencesForEnd(KPreferenceObject& preferences, bool disableD2DAtLatestStart,
                                    int64_t lastInitialDelay);
