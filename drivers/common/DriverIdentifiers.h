#pragma once
// Reverse-DNS names of the drivers: the product's identifier root, from
// which the settings domain ("<root>.hal") and the registry-properties file
// ("<root>.plist") are named, and the driver framework's default settings
// domain for a device object given no root. Defined here once; every driver
// layer and test takes them from here. Literal macros so that they can be
// joined with suffixes and used in CFSTR.
//
// The names are this project's own choice.

// The product's identifier root.
#define TALVO_IDENTIFIER_ROOT "com.morvex.TalvoZN"
// The settings domain of the product.
#define TALVO_SETTINGS_DOMAIN TALVO_IDENTIFIER_ROOT ".hal"
// The preference domain of the plug-in core (its user settings and the
// "Don't show again" choices of its message boxes).
#define TALVO_PLUGIN_PREFERENCE_DOMAIN TALVO_IDENTIFIER_ROOT ".plugin"
// The bundle identifiers of the plug-in core "Talvo Control": one for
// product 1 (Mirel), one for products 0 and 2.
#define TALVO_PLUGIN_BUNDLE_IDENTIFIER TALVO_IDENTIFIER_ROOT ".TalvoControl"
#define TALVO_PLUGIN_MIREL_BUNDLE_IDENTIFIER TALVO_IDENTIFIER_ROOT ".TalvoControlMirel"
// The driver framework's default settings domain.
#define JV_DEFAULT_SETTINGS_DOMAIN "com.vantrel.JvDriver.hal"

constexpr const char kTalvoIdentifierRoot[] = TALVO_IDENTIFIER_ROOT;
constexpr const char kTalvoSettingsDomain[] = TALVO_SETTINGS_DOMAIN;
constexpr const char kTalvoPlugInPreferenceDomain[] = TALVO_PLUGIN_PREFERENCE_DOMAIN;
constexpr const char kJvDefaultSettingsDomain[] = JV_DEFAULT_SETTINGS_DOMAIN;
constexpr const char kTalvoPlugInBundleIdentifier[] = TALVO_PLUGIN_BUNDLE_IDENTIFIER;
constexpr const char kTalvoPlugInMirelBundleIdentifier[] = TALVO_PLUGIN_MIREL_BUNDLE_IDENTIFIER;

// The IOKit class under which the kernel driver publishes each synthesizer;
// user space finds the driver's services by it.
#define TALVO_KERNEL_SERVICE_CLASS "QvKernelDeviceTalvo"
constexpr const char kTalvoKernelServiceClass[] = TALVO_KERNEL_SERVICE_CLASS;
