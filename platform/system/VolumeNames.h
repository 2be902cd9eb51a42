#pragma once
// Names as the platform's volumes compare them. Every volume of the platform
// files a name under its canonical decomposition, so two names that differ
// only in how their characters are composed ("é" as one character, or "e"
// and a combining acute) are one name on any volume; a volume that ignores
// case also folds each character's case first, and ignores the joiners and
// directional marks (U+200C to U+200F, U+202A to U+202E), U+206A to U+206F
// and U+FEFF wherever they stand in a name.
//
// What this covers: UTF-8 names; every canonical decomposition, applied
// fully (Hangul syllables by their rule), with combining marks put in their
// canonical order; the simple case foldings (one character to one: "É" and
// "é", "Σ", "σ" and "ς", "ẞ" and "ß", but not "ß" and "ss", which the
// volume keeps apart too). Not covered: compatibility decompositions (the
// volume keeps "ﬁ" and "fi" apart as well), Turkic foldings. The data is
// that of MakeNameTables.py (NameTables.inc); a character the volume's own
// tables do not decompose or fold is treated here as the newer data says,
// which makes more names one name, never fewer. Bytes that are not UTF-8
// stay themselves (a volume of the platform holds no such name).
//
// Shared by every component that must tell whether two names are one on
// the platform's volumes (the uninstaller's check of what it removes, the
// plug-in's new files, which never take a name a file has); the stand-in's
// host volume below the file root compares names byte for byte.
#include <string>
#include <string_view>

namespace platform::fs {

// The key a volume files `name` under: equal keys are one name.
std::u32string VolumeNameKey(std::string_view name, bool foldCase);

// Whether `a` and `b` are one name on a volume that folds case or not.
bool SameVolumeName(std::string_view a, std::string_view b, bool foldCase);

} // namespace platform::fs
