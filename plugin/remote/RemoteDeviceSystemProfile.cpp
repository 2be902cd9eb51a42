// The system profile for customer support (help entry 31): an issue file
// on the desktop that holds every registered block, the remote device's
// picture of the USB device tree among them; and the remote device's
// flight-recorder events.
#include "plugin/remote/RemoteDevice.h"

#include "plugin/remote/RemoteDeviceUser.h"
#include "plugin/shell/FlightRecorder.h"
#include "plugin/shell/IssueBlocks.h"
#include "plugin/shell/IssueFile.h"
#include "plugin/usbtree/USBDeviceTree.h"
#include "plugin/util/DebugLog.h"

namespace {
constexpr int32_t kUsbTreeBlock = Morvex::Issues::FourCC("Unfo");
constexpr char kUsbTreeBlockName[] = "USB Tree Info";
constexpr char kProfileFile[] = "{DESKTOP}/Talvo ZN System Profile";
} // namespace

void CRemoteDevice::createSystemProfile()
{
    // An earlier profile's registration is dropped first, so a second call does not register the
    // block twice.
    Morvex::Issues::UnregisterBlock(kUsbTreeBlock);
    // The registration carries a bare pointer to this device, so the block has to be unregistered
    // before the device goes.
    Morvex::Issues::RegisterHandlerBlock(kUsbTreeBlock, kUsbTreeBlockName, &CRemoteDevice::usbTreeReport, this);
    // Read anew for each profile and before the file is created, as usbTreeReport formats whatever
    // mUsbTree holds when it is called.
    mUsbTree.clear();
    Morvex::USB::GetUSBDeviceTree(mUsbTree);
    if (!Morvex::Issues::CreateIssueFile(kProfileFile))
        debug("ERROR: the system profile could not be written\n");
    constexpr char kTitle[] = "Timing Profile Created";
    constexpr char kText[] = "A Talvo ZN system profile has been created and stored on your desktop. The document "
                             "is not human readable and for customer support representatives only.";
    if (mUser)
        mUser->inform(kTitle, kText);
    else
        debug("%s: %s\n", kTitle, kText);
}

void CRemoteDevice::removeSystemProfileBlock()
{
    Morvex::Issues::UnregisterBlock(kUsbTreeBlock);
    // Freed only after the unregistering, because the last report handed out a pointer into this
    // text.
    mUsbTreeReportText.clear();
    mUsbTreeReportText.shrink_to_fit();
}

void CRemoteDevice::usbTreeReport(int32_t, const char*, void* self, const void** data, uint32_t* size)
{
    auto* device = static_cast<CRemoteDevice*>(self);
    // The text is a member because the caller gets a pointer into it; a local string would be gone
    // on return.
    std::string& text = device->mUsbTreeReportText;
    text.clear();
    // A tree of the one line "Hub" gives 3 + 2 characters and a size of 6; an empty tree gives a
    // size of 1.
    for (const std::string& line : device->mUsbTree)
        text += line + "\r\n";
    *data = text.c_str();
    *size = uint32_t(text.size() + 1); // the terminating zero counts
}

void CRemoteDevice::flightRecord(int32_t code, int32_t value) const
{
    // The relaxed load reads the flag alone and orders no other memory.
    if (mFlightRecorderActive && Morvex::Issues::gFlightRecording.load(std::memory_order_relaxed))
        Morvex::Issues::FlightRecord(code, value, nullptr, 0, 0.0f);
}
