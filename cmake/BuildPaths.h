#pragma once
// Paths into the build and source trees that the tests, the demo and the
// benchmarks read: built bundles and libraries, generated resources, test
// data. A target names the ones it reads in its CMakeLists.txt
// (talvo_build_paths, cmake/TalvoBuildPaths.cmake), which defines them in a
// source generated for it; one it did not name fails to link.

// Built bundles and libraries.
extern const char TALVO_AU_BUNDLE_DIR[];
extern const char TALVO_AUDIOSERVER_BINARY[];
extern const char TALVO_CONTROL_BUNDLE_DIR[];
extern const char TALVO_FLASHER_BUNDLE_DIR[];
extern const char TALVO_KEXT_BUNDLE_DIR[];
extern const char TALVO_RTAS_BUNDLE_DIR[];
extern const char TALVO_RTAS_TEST_CORE_DIR[];
extern const char TALVO_TEST_CORE_BUNDLE_DIR[];
extern const char TALVO_UNINSTALLER_BUNDLE_DIR[];
extern const char TALVO_USB_LIBRARY[];
extern const char TALVO_VST3_BUNDLE_DIR[];

// Each deliverable's binary, for the export check.
extern const char BINARY_TalvoAudioServer[];
extern const char BINARY_TalvoControl[];
extern const char BINARY_TalvoControlAU[];
extern const char BINARY_TalvoControlCenter[];
extern const char BINARY_TalvoControlRTAS[];
extern const char BINARY_TalvoControlVST3[];
extern const char BINARY_TalvoFlasher[];
extern const char BINARY_TalvoUSB[];
extern const char BINARY_TalvoUSBDriver[];
extern const char BINARY_TalvoUninstaller[];
extern const char BINARY_TalvoRemovalTool[];

// Small programs and libraries the platform layers' tests load.
extern const char TALVO_CLAIM_PROGRAM[];
extern const char TALVO_CF_BUNDLE_PROBE[];
extern const char TALVO_LOADABLE_PROBE[];
extern const char TALVO_VST2_PROBE_PLUGIN[];
extern const char TALVO_VST3_PROBE_PLUGIN[];
extern const char TEST_BUNDLE_LIBRARY[];

// Resources: generated into the build, or read from the source tree.
extern const char TALVO_CC_BUNDLE_SOURCE[];
extern const char TALVO_EDITOR_LAYOUTS_DIR[];
extern const char TALVO_EDITOR_RESOURCES_DIR[];
extern const char TALVO_PANE_RESOURCES_DIR[];
extern const char TALVO_REMOTE_RESOURCE_SOURCES[];
extern const char TALVO_REMOTE_RESOURCES_DIR[];

// The trees themselves, for the installation scripts.
extern const char TALVO_BUILD_DIR[];
extern const char TALVO_SOURCE_DIR[];
