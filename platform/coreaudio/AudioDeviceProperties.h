/*
 * Supplies the compile-time vocabulary for talking to Core Audio objects: four-character codes
 * that name classes and properties, and plain records for property data. A caller puts a selector
 * into a property address, sends it to an object ID and reads the answer as the type that selector
 * implies; nothing here ties the two together, so each side has to agree on the type. Selectors
 * are only unique within one kind of object. The records cross a binary boundary, which is why the
 * assertions at the end pin their sizes and offsets for 64-bit pointers.
 */
#pragma once
// Core Audio's device, stream and control objects: their classes, the
// property selectors they answer and the records some of those properties
// carry.
#include "platform/coreaudio/AudioHardwareBase.h"

#include <cstddef>

constexpr AudioClassID kAudioStreamClassID = CoreAudioFourCC("astr");
// Level, boolean and selector controls are the general classes; volume, mute and data source are
// their special forms. A volume control therefore answers 'vlme' for kAudioObjectPropertyClass and
// 'levl' for kAudioObjectPropertyBaseClass.
constexpr AudioClassID kAudioLevelControlClassID = CoreAudioFourCC("levl");
constexpr AudioClassID kAudioVolumeControlClassID = CoreAudioFourCC("vlme");
constexpr AudioClassID kAudioBooleanControlClassID = CoreAudioFourCC("togl");
constexpr AudioClassID kAudioMuteControlClassID = CoreAudioFourCC("mute");
constexpr AudioClassID kAudioSelectorControlClassID = CoreAudioFourCC("slct");
constexpr AudioClassID kAudioDataSourceControlClassID = CoreAudioFourCC("dsrc");

// Every object (beside AudioHardwareBase.h).
constexpr AudioObjectPropertySelector kAudioObjectPropertyName = CoreAudioFourCC("lnam");
// The same code, 'lchn', appears as kAudioDevicePropertyChannelNameCFString in the legacy plug-in
// header, so one handler serves both names.
constexpr AudioObjectPropertySelector kAudioObjectPropertyElementName = CoreAudioFourCC("lchn");
constexpr AudioObjectPropertySelector kAudioObjectPropertyControlList = CoreAudioFourCC("ctrl");
constexpr AudioObjectPropertySelector kAudioObjectPropertyCustomPropertyInfoList = CoreAudioFourCC("cust");

// Devices.
constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceUID = CoreAudioFourCC("uid ");
constexpr AudioObjectPropertySelector kAudioDevicePropertyModelUID = CoreAudioFourCC("muid");
constexpr AudioObjectPropertySelector kAudioDevicePropertyConfigurationApplication = CoreAudioFourCC("capp");
constexpr AudioObjectPropertySelector kAudioDevicePropertyTransportType = CoreAudioFourCC("tran");
constexpr AudioObjectPropertySelector kAudioDevicePropertyClockDomain = CoreAudioFourCC("clkd");
constexpr AudioObjectPropertySelector kAudioDevicePropertyRelatedDevices = CoreAudioFourCC("akin");
constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceIsAlive = CoreAudioFourCC("livn");
constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceIsRunning = CoreAudioFourCC("goin");
constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceCanBeDefaultDevice = CoreAudioFourCC("dflt");
constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceCanBeDefaultSystemDevice = CoreAudioFourCC("sflt");
constexpr AudioObjectPropertySelector kAudioDevicePropertyLatency = CoreAudioFourCC("ltnc");
constexpr AudioObjectPropertySelector kAudioDevicePropertySafetyOffset = CoreAudioFourCC("saft");
// A final '#' marks a list in this group: 'stm#' for streams, 'nsr#' for sample rates beside the
// single 'nsrt', and 'csc#' for clock sources beside 'csrc'.
constexpr AudioObjectPropertySelector kAudioDevicePropertyStreams = CoreAudioFourCC("stm#");
constexpr AudioObjectPropertySelector kAudioDevicePropertyNominalSampleRate = CoreAudioFourCC("nsrt");
constexpr AudioObjectPropertySelector kAudioDevicePropertyAvailableNominalSampleRates = CoreAudioFourCC("nsr#");
constexpr AudioObjectPropertySelector kAudioDevicePropertyIsHidden = CoreAudioFourCC("hidn");
constexpr AudioObjectPropertySelector kAudioDevicePropertyIcon = CoreAudioFourCC("icon");
constexpr AudioObjectPropertySelector kAudioDevicePropertyPreferredChannelsForStereo = CoreAudioFourCC("dch2");
constexpr AudioObjectPropertySelector kAudioDevicePropertyPreferredChannelLayout = CoreAudioFourCC("srnd");
constexpr AudioObjectPropertySelector kAudioDevicePropertyZeroTimeStampPeriod = CoreAudioFourCC("ring");
constexpr AudioObjectPropertySelector kAudioDevicePropertyClockSource = CoreAudioFourCC("csrc");
constexpr AudioObjectPropertySelector kAudioDevicePropertyClockSources = CoreAudioFourCC("csc#");
// Carries an AudioValueTranslation: the input side points at the clock source's ID and the output
// side at room for its name.
constexpr AudioObjectPropertySelector kAudioDevicePropertyClockSourceNameForID = CoreAudioFourCC("cscn");

// Streams.
constexpr AudioObjectPropertySelector kAudioStreamPropertyIsActive = CoreAudioFourCC("sact");
constexpr AudioObjectPropertySelector kAudioStreamPropertyDirection = CoreAudioFourCC("sdir");
constexpr AudioObjectPropertySelector kAudioStreamPropertyTerminalType = CoreAudioFourCC("term");
constexpr AudioObjectPropertySelector kAudioStreamPropertyStartingChannel = CoreAudioFourCC("schn");
// Same code as kAudioDevicePropertyLatency, so the object asked decides which latency is meant.
// Both names as cases of one switch would not compile.
constexpr AudioObjectPropertySelector kAudioStreamPropertyLatency = CoreAudioFourCC("ltnc");
// Equal to kAudioDevicePropertyStreamFormat, the name the legacy device form uses for 'sfmt'.
constexpr AudioObjectPropertySelector kAudioStreamPropertyVirtualFormat = CoreAudioFourCC("sfmt");
constexpr AudioObjectPropertySelector kAudioStreamPropertyAvailableVirtualFormats = CoreAudioFourCC("sfma");
// The trailing space belongs to the code, which needs four characters; the same holds for 'uid '
// and 'usb '.
constexpr AudioObjectPropertySelector kAudioStreamPropertyPhysicalFormat = CoreAudioFourCC("pft ");
constexpr AudioObjectPropertySelector kAudioStreamPropertyAvailablePhysicalFormats = CoreAudioFourCC("pfta");

// Controls.
constexpr AudioObjectPropertySelector kAudioControlPropertyScope = CoreAudioFourCC("cscp");
constexpr AudioObjectPropertySelector kAudioControlPropertyElement = CoreAudioFourCC("celm");
constexpr AudioObjectPropertySelector kAudioLevelControlPropertyScalarValue = CoreAudioFourCC("lcsv");
constexpr AudioObjectPropertySelector kAudioLevelControlPropertyDecibelValue = CoreAudioFourCC("lcdv");
constexpr AudioObjectPropertySelector kAudioLevelControlPropertyDecibelRange = CoreAudioFourCC("lcdr");
// Both conversions work in place: the caller's value goes in through the data buffer and the
// converted one comes back in it.
constexpr AudioObjectPropertySelector kAudioLevelControlPropertyConvertScalarToDecibels = CoreAudioFourCC("lcsd");
constexpr AudioObjectPropertySelector kAudioLevelControlPropertyConvertDecibelsToScalar = CoreAudioFourCC("lcds");
constexpr AudioObjectPropertySelector kAudioBooleanControlPropertyValue = CoreAudioFourCC("bcvl");
constexpr AudioObjectPropertySelector kAudioSelectorControlPropertyAvailableItems = CoreAudioFourCC("scai");
constexpr AudioObjectPropertySelector kAudioSelectorControlPropertyCurrentItem = CoreAudioFourCC("scci");
constexpr AudioObjectPropertySelector kAudioSelectorControlPropertyItemName = CoreAudioFourCC("scin");

// Transport types and stream terminal types.
constexpr UInt32 kAudioDeviceTransportTypeUSB = CoreAudioFourCC("usb ");
constexpr UInt32 kAudioDeviceTransportTypeUnknownOther = CoreAudioFourCC("othr");
constexpr UInt32 kAudioStreamTerminalTypeDigitalAudioInterface = CoreAudioFourCC("spdf");

// Channel labels of a channel layout.
constexpr UInt32 kAudioChannelLabel_Left = 1;
constexpr UInt32 kAudioChannelLabel_Right = 2;
// With this tag the descriptions alone define the layout and the bitmap carries no meaning.
constexpr UInt32 kAudioChannelLayoutTag_UseChannelDescriptions = 0;

struct AudioChannelDescription {
    UInt32 mChannelLabel;
    UInt32 mChannelFlags;
    // Counts only when mChannelFlags says which coordinate system is used; a plain left or right
    // label needs none.
    Float32 mCoordinates[3];
};

// A layout of two channel descriptions, the only size the drivers hand out.
struct AudioChannelLayoutStereo {
    UInt32 mChannelLayoutTag;
    UInt32 mChannelBitmap;
    // Must be 2 for this record, since readers use it to walk the array that follows.
    UInt32 mNumberChannelDescriptions;
    AudioChannelDescription mChannelDescriptions[2];
};

// The in-and-out record of a translation property.
struct AudioValueTranslation {
    // Both data pointers refer to buffers of the caller, so the record moves addresses and not the
    // values themselves.
    void* mInputData;
    // Sizes are in bytes. With 8-byte pointers, 4 bytes of padding follow this field to align
    // mOutputData.
    UInt32 mInputDataSize;
    void* mOutputData;
    UInt32 mOutputDataSize;
};

static_assert(sizeof(AudioChannelDescription) == 20);
// Three UInt32 fields make 12 bytes, and two descriptions of 20 bytes make 40, hence 52.
static_assert(sizeof(AudioChannelLayoutStereo) == 52);
static_assert(offsetof(AudioChannelLayoutStereo, mChannelDescriptions) == 12);
// 8 + 4 + 4 padding, twice, gives 32. With 4-byte pointers the record would be 16 bytes, so a
// 32-bit build stops here.
static_assert(sizeof(AudioValueTranslation) == 32);
static_assert(offsetof(AudioValueTranslation, mOutputData) == 16);
