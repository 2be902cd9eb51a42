#pragma once
// Interface Builder resources: a named interface description in the main
// bundle's resources ("Contents/Resources/<name>.nib") from which windows
// are made by name. Here the description is an XML file of our own form:
//
//   <interface>
//     <window name="OkWindow" class="sheet|document|movable-modal"
//             width="420" height="160" title="...">
//       <text signature="OKWI" id="1" left top width height [multiline="1"]>text</text>
//       <edittext signature="SNAM" id="1" .../>
//       <button signature="YSNO" id="4" command="ok  " ...>title</button>
//       <progress signature="PROG" id="3" min="0" max="100" [indeterminate="1"] .../>
//       <image signature="PROG" id="4" .../>
//     </window>
//     <menubar name="MainMenu">
//       <menu title="File">
//         <item title="Quit" command="quit"/>      (four characters or a number)
//         <item title="..." command="300" hidden="1"/>
//       </menu>
//     </menubar>
//   </interface>
//
// Signatures and commands are four characters. The reader takes no DTD,
// entity or network access.
#include "platform/carbon/MacWindows.h"

extern "C" {

typedef struct OpaqueIBNibRef* IBNibRef;
enum : OSStatus { kIBCarbonRuntimeCantFindNibFile = -10960, kIBCarbonRuntimeCantFindObject = -10961,
                  kIBCarbonRuntimeObjectNotOfRequestedType = -10962 };

// Reads the description; kIBCarbonRuntimeCantFindNibFile when the main
// bundle has none of that name or it does not parse.
[[nodiscard]] OSStatus CreateNibReference(CFStringRef nibName, IBNibRef* outNibRef);
// A new window (hidden) with the described controls.
[[nodiscard]] OSStatus CreateWindowFromNib(IBNibRef nibRef, CFStringRef name, WindowRef* outWindow);
// Replaces the menu bar's menus with the described menu bar's.
[[nodiscard]] OSStatus SetMenuBarFromNib(IBNibRef nibRef, CFStringRef name);
void DisposeNibReference(IBNibRef nibRef);

} // extern "C"
