/*
 * Turns a MIDI controller number into the path of the parameter it drives. The lookup has two
 * stages: the 128-entry table gives a path by controller number, then a short translation list
 * replaces that path where the parameter definitions use another name. Paths without a translation
 * pass through as they stand. All the data is constant, so there is no setup, no order of calls to
 * keep and no locking. The result is only a name; whether a parameter exists under it is for the
 * caller to find out.
 */
#include "wrappers/vst3/MidiControllerPaths.h"

#include <cstring>

namespace vst3wrapper {

// Indexed by controller number; "" maps nothing.
const char* const gMidiControllerParameterPaths[128] = {
    /*   0 */ "",
    /*   1 */ "Internal MIDI Standard Parameters/01 Modulation Wheel",
    /*   2 */ "Internal MIDI Standard Parameters/02 Breath Controller",
    /*   3 */ "Internal MIDI Standard Parameters/03 Controller 03",
    /*   4 */ "Internal MIDI Standard Parameters/04 Foot Controller",
    /*   5 */ "Patch Common/Portamento",
    /*   6 */ "Internal MIDI Standard Parameters/06 Data Slider",
    /*   7 */ "Internal MIDI Standard Parameters/07 Volume",
    /*   8 */ "Internal MIDI Standard Parameters/08 Balance",
    /*   9 */ "Internal MIDI Standard Parameters/09 Controller 09",
    /*  10 */ "Patch Common/Panorama",
    /*  11 */ "Internal MIDI Standard Parameters/11 Expression",
    /*  12 */ "Internal MIDI Standard Parameters/12 Controller 12",
    /*  13 */ "Internal MIDI Standard Parameters/13 Controller 13",
    /*  14 */ "Internal MIDI Standard Parameters/14 Controller 14",
    /*  15 */ "Internal MIDI Standard Parameters/15 Controller 15",
    /*  16 */ "Internal MIDI Standard Parameters/16 Controller 16",
    /*  17 */ "Oscillator 1/Shape",
    /*  18 */ "Oscillator 1/Pulsewidth",
    /*  19 */ "Oscillator 1/WaveSelect",
    /*  20 */ "Oscillator 1/Semitone",
    /*  21 */ "Oscillator 1/Keyfollow",
    /*  22 */ "Oscillator 2/Shape",
    /*  23 */ "Oscillator 2/Pulsewidth",
    /*  24 */ "Oscillator 2/WaveSelect",
    /*  25 */ "Oscillator 2/Semitone",
    /*  26 */ "Oscillator 2/Detune",
    /*  27 */ "Oscillator 2/FM Amount",
    /*  28 */ "Oscillator 1/Sync",
    /*  29 */ "Oscillator 2/FilterEnv > Pitch",
    /*  30 */ "Oscillator 2/FilterEnv > FM",
    /*  31 */ "Oscillator 2/Keyfollow",
    /*  32 */ "",
    /*  33 */ "Oscillator 1/Balance",
    /*  34 */ "Suboscillator/Volume",
    /*  35 */ "Suboscillator/Shape",
    /*  36 */ "Oscillators/Volume+Saturation",
    /*  37 */ "Noise Oscillator/Volume",
    /*  38 */ "",
    /*  39 */ "Noise Oscillator/Color",
    /*  40 */ "Filter 1/Cutoff",
    /*  41 */ "Filter 2/Cutoff",
    /*  42 */ "Filter 1/Resonance",
    /*  43 */ "Filter 2/Resonance",
    /*  44 */ "Filter 1/Envelope Amount",
    /*  45 */ "Filter 2/Envelope Amount",
    /*  46 */ "Filter 1/Keyfollow",
    /*  47 */ "Filter 2/Keyfollow",
    /*  48 */ "Filters/Balance",
    /*  49 */ "Voice Saturation/Type",
    /*  50 */ "Ring Modulator/Volume",
    /*  51 */ "Filter 1/Mode",
    /*  52 */ "Filter 2/Mode",
    /*  53 */ "Filters/Routing",
    /*  54 */ "Filter Envelope/Attack",
    /*  55 */ "Filter Envelope/Decay",
    /*  56 */ "Filter Envelope/Sustain",
    /*  57 */ "Filter Envelope/Sustain Time",
    /*  58 */ "Filter Envelope/Release",
    /*  59 */ "Amp Envelope/Attack",
    /*  60 */ "Amp Envelope/Decay",
    /*  61 */ "Amp Envelope/Sustain",
    /*  62 */ "Amp Envelope/Sustain Time",
    /*  63 */ "Amp Envelope/Release",
    /*  64 */ "Internal MIDI Standard Parameters/64 Hold Pedal",
    /*  65 */ "Internal MIDI Standard Parameters/65 Portamento Pedal",
    /*  66 */ "Internal MIDI Standard Parameters/66 Sostenuto Pedal",
    /*  67 */ "LFO 1/Rate",
    /*  68 */ "LFO 1/Shape",
    /*  69 */ "LFO 1/Envelope Mode",
    /*  70 */ "LFO 1/Poly Mode",
    /*  71 */ "LFO 1/Contour",
    /*  72 */ "LFO 1/Keyfollow",
    /*  73 */ "LFO 1/Trigger Phase",
    /*  74 */ "LFO 1/Dest Osc1",
    /*  75 */ "LFO 1/Dest Osc2",
    /*  76 */ "LFO 1/Dest Pulsewidth",
    /*  77 */ "LFO 1/Dest Reso1+2",
    /*  78 */ "LFO 1/Dest Filtergain",
    /*  79 */ "LFO 2/Rate",
    /*  80 */ "LFO 2/Shape",
    /*  81 */ "LFO 2/Envelope Mode",
    /*  82 */ "LFO 2/Poly Mode",
    /*  83 */ "LFO 2/Contour",
    /*  84 */ "LFO 2/Keyfollow",
    /*  85 */ "LFO 2/Trigger Phase",
    /*  86 */ "LFO 2/Dest Shape1+2",
    /*  87 */ "LFO 2/Dest FM Amount",
    /*  88 */ "LFO 2/Dest Cutoff1",
    /*  89 */ "LFO 2/Dest Cutoff2",
    /*  90 */ "LFO 2/Dest Panorama",
    /*  91 */ "Patch Common/Volume",
    /*  92 */ "",
    /*  93 */ "Patch Common/Transpose",
    /*  94 */ "Oscillators/KeyMode",
    /*  95 */ "",
    /*  96 */ "",
    /*  97 */ "",
    /*  98 */ "",
    /*  99 */ "",
    /* 100 */ "",
    /* 101 */ "",
    /* 102 */ "",
    /* 103 */ "Chorus/Type",
    /* 104 */ "Chorus/Mix2",
    /* 105 */ "Chorus/Mix",
    /* 106 */ "Chorus/LFO Rate",
    /* 107 */ "Chorus/LFO Depth",
    /* 108 */ "Chorus/Delay",
    /* 109 */ "Chorus/Feedback",
    /* 110 */ "Chorus/LFO Shape",
    /* 111 */ "Chorus/X Over",
    /* 112 */ "Delay/Mode",
    /* 113 */ "Delay/Send",
    /* 114 */ "Delay/Time",
    /* 115 */ "Delay/Feedback",
    /* 116 */ "Delay/LFO Rate",
    /* 117 */ "Delay/LFO Depth",
    /* 118 */ "Delay/LFO Shape",
    /* 119 */ "Delay/Color",
    /* 120 */ "",
    /* 121 */ "",
    /* 122 */ "",
    /* 123 */ "Internal MIDI Standard Parameters/123 All Notes Off",
    /* 124 */ "",
    /* 125 */ "",
    /* 126 */ "",
    /* 127 */ "",
};

namespace {

// One renaming, from the spelling in the controller table to the spelling in the parameter
// definitions. tablePath has to equal the table's text character for character, including case and
// spaces, because it is the search key. A row that differs in one letter is never found, and the
// untranslated path goes out without any error. When a parameter is renamed in the definitions,
// only definitionPath has to follow.
struct PathTranslation {
    const char* tablePath;
    const char* definitionPath;
};

// Rows whose parameter the definitions hold under another name. A row
// missing here and from the definitions resolves to nothing: the standard
// controllers other than 1, 2, 4, 11, 64 and 66 (channel controllers, not
// parameters of a page), and the three rows whose page number the
// definitions already give another parameter (27 is "Osc 2/Detune", 49 and
// 50 "Osc 1/Sync" and "Keyfollow").
const PathTranslation kDefinitionPaths[] = {
    {"Internal MIDI Standard Parameters/01 Modulation Wheel", "Performance/Modwheel"},
    {"Internal MIDI Standard Parameters/02 Breath Controller", "Performance/Breath Controller"},
    {"Internal MIDI Standard Parameters/04 Foot Controller", "Performance/Foot Controller"},
    {"Internal MIDI Standard Parameters/11 Expression", "Performance/Expression"},
    {"Internal MIDI Standard Parameters/64 Hold Pedal", "Performance/Sustain Pedal"},
    {"Internal MIDI Standard Parameters/66 Sostenuto Pedal", "Performance/Sostenuto"},
    {"Oscillator 1/Shape", "Osc 1/Shape"},
    {"Oscillator 1/Pulsewidth", "Osc 1/Pulsewidth"},
    {"Oscillator 1/WaveSelect", "Osc 1/Wave"},
    {"Oscillator 1/Semitone", "Osc 1/Semitone"},
    {"Oscillator 1/Keyfollow", "Osc 1/Keyfollow"},
    {"Oscillator 1/Sync", "Osc 1/Sync"},
    {"Oscillator 1/Balance", "Osc 1/Balance"},
    {"Oscillator 2/Shape", "Osc 2/Shape"},
    {"Oscillator 2/Pulsewidth", "Osc 2/Pulsewidth"},
    {"Oscillator 2/WaveSelect", "Osc 2/Wave"},
    {"Oscillator 2/Semitone", "Osc 2/Semitone"},
    {"Oscillator 2/Detune", "Osc 2/Detune"},
    {"Oscillator 2/FilterEnv > Pitch", "Osc 2/FilterEnv > Pitch"},
    {"Oscillator 2/FilterEnv > FM", "Osc 2/FilterEnv > FM"},
    {"Oscillator 2/Keyfollow", "Osc 2/Keyfollow"},
    {"Patch Common/Portamento", "Common/Portamento"},
    {"Patch Common/Panorama", "Common/Panorama"},
    {"Patch Common/Volume", "Common/Patch Volume"},
    {"Patch Common/Transpose", "Common/Transpose"},
};

} // namespace

// Gives the path under which to look up the parameter for a controller. Controller 91 reads "Patch
// Common/Volume" from the table, which the list turns into "Common/Patch Volume"; controller 40
// reads "Filter 1/Cutoff", which has no translation and is returned unchanged. Controller 7 also
// comes back unchanged, although the definitions hold no such parameter, so a caller must accept a
// path that resolves to nothing. The pointer is never null and refers to constant text that lasts
// as long as the module, so it must not be freed.
const char* definitionPathForController(int controller)
{
    // The table has exactly 128 entries, so this check keeps the index inside it. Numbers such as
    // -1 or 128 get the same answer as a controller that maps nothing, and callers need no
    // separate error case.
    if (controller < 0 || controller > 127)
        return "";
    // The position in the table is the controller number; the numbers beside the rows are only
    // comments. Adding or removing a row would shift every later controller to the wrong
    // parameter.
    const char* path = gMidiControllerParameterPaths[controller];
    // A linear search over whole strings, which is enough for a list this short. The first match
    // wins, so each tablePath should appear once.
    for (const PathTranslation& translation : kDefinitionPaths)
        if (std::strcmp(translation.tablePath, path) == 0)
            return translation.definitionPath;
    // Reached by rows whose table spelling is already the one to look up, by rows with no
    // counterpart in the definitions, and by unmapped controllers, whose table entry matches no
    // translation.
    return path;
}

} // namespace vst3wrapper
