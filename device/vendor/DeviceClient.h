#pragma once
// The client under the device layer. The layer is one source built twice:
// over the device client library (the maker's programs), and over the
// installer pane's own client (TALVO_DEVICE_INSTALLER_CLIENT=1, set by the
// installer build's targets), where the layer's classes live in the
// installer's namespace beside that client. The layer's code names the
// client's types plainly inside TALVO_DEVICE_BEGIN ... TALVO_DEVICE_END.
#if TALVO_DEVICE_INSTALLER_CLIENT

#include "installer/usbclient/TalvoClient.h"

#define TALVO_DEVICE_BEGIN namespace installer {
#define TALVO_DEVICE_END }

namespace installer {
// The driver version word this build expects the client to report: the
// installer's client answers its own word.
constexpr unsigned long kDeviceDriverVersionWord = TalvoClient::kClientVersion;
} // namespace installer

#else

#include "drivers/client/api/TalvoClient.h"
#include "drivers/common/records/DriverProtocol.h"

#define TALVO_DEVICE_BEGIN
#define TALVO_DEVICE_END

// The kernel driver's version word this build was made for.
constexpr unsigned long kDeviceDriverVersionWord = kDriverVersionWord;

#endif
