#pragma once
// Helpers of the application's sheets, windows and dialogs: texts as Core
// Foundation strings, windows by name from the interface description
// "MainWindow", texts cut at their limits, the emblem.
#include "platform/carbon/Controls.h"

namespace ccwindows {

// A new string of the text (Mac OS Roman; empty for null); the caller
// releases it.
[[nodiscard]] CFStringRef NewString(const char* text);

// A new window of the description "MainWindow", or null.
[[nodiscard]] WindowRef CreateWindow(const char* name);
// The window's control (signature, number), or null.
ControlRef Control(WindowRef window, OSType signature, SInt32 id);
// The static text's content: at most `limit` characters of `text` (Mac OS
// Roman); `multiline` switches its several-lines setting on.
void SetText(ControlRef control, const char* text, size_t limit, bool multiline = false);
// The bundle's emblem "TCC.png" into an image view, fully opaque.
void SetEmblem(ControlRef view);

} // namespace ccwindows
