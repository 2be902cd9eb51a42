#pragma once
// The Audio Unit's registered component description and the wrapper
// bundle's identifier, defined once here; the bundle's Info.plist is made
// from these lines by the build.
#define TALVO_AU_BUNDLE_IDENTIFIER "com.morvex.TalvoZN.AUWrapper"
#define TALVO_AU_TYPE "aumu"
#define TALVO_AU_SUBTYPE "TlZN"
#define TALVO_AU_MANUFACTURER "Mrvx"
#define TALVO_AU_NAME "Morvex Music: Talvo ZN"
#define TALVO_AU_ENTRY "AUWrapperEntry"

namespace wrappers::au {
constexpr const char kBundleIdentifier[] = TALVO_AU_BUNDLE_IDENTIFIER;
constexpr const char kComponentBundleName[] = "Talvo Control AU.component";
constexpr const char kComponentFolder[] = "/Library/Audio/Plug-Ins/Components/";
constexpr const char kViewFactoryClass[] = "Talvo_ZN_Cocoa_AUViewFactory_Version_1";
constexpr const char kViewClass[] = "Talvo_ZN_Cocoa_NSViewWrapperForAU_Version_1";
} // namespace wrappers::au
