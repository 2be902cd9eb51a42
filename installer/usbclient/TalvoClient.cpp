#include "installer/usbclient/TalvoClient.h"

#include "platform/system/Log.h"

#include <syslog.h>

#include <algorithm>

using platform::log::Channel;
using platform::log::Writef;

namespace {
// Both versions are one value, so a caller comparing them finds them equal.
constexpr uint32_t kClientVersion = 0x1000000;
} // namespace

TalvoClient::~TalvoClient()
{
    // The owner calls tc_term; an owner that did not still gives back what
    // the list holds.
    tc_term();
}

bool TalvoClient::AddDevice(const KTZN_DeviceInfo& entry)
{
    const uint32_t location = uint32_t(entry.info.uniqueLocationID);
    for (const KTZN_DeviceInfo* listed : mDevices) {
        if (listed->info.uniqueLocationID == entry.info.uniqueLocationID) {
            Writef(Channel::Console, LOG_INFO, "TZIO: device at %08x already in list, will not add it\n", location);
            return false;
        }
    }
    Writef(Channel::Console, LOG_INFO, "TZIO: adding device at %08x\n", location);
    auto* copy = new KTZN_DeviceInfo(entry);
    mDevices.push_back(copy);
    talvoAttached(copy);
    return true;
}

void TalvoClient::RemoveDevice(io_service_t service)
{
    auto it = std::find_if(mDevices.begin(), mDevices.end(),
                           [service](const KTZN_DeviceInfo* e) { return e->service == service; });
    if (it == mDevices.end())
        return;
    KTZN_DeviceInfo* entry = *it;
    if (entry == mCurrent)
        tc_close();
    Writef(Channel::Console, LOG_INFO, "TZIO: device at %08x removed\n", uint32_t(entry->info.uniqueLocationID));
    talvoDetached(entry);
    mDevices.erase(it);
    ReleaseEntry(entry);
}

void TalvoClient::talvoAttached(TalvoDeviceID) {}

void TalvoClient::talvoDetached(TalvoDeviceID) {}

bool TalvoClient::tc_init()
{
    tzn_init();
    mClientInitialized = true;
    return true;
}

void TalvoClient::tc_term()
{
    tzn_term();
    PurgeDeviceList();
    mClientInitialized = false;
}

int TalvoClient::tc_getNumDevices() const { return int(mDevices.size()); }

bool TalvoClient::tc_getDeviceInfo(int index, TC_DeviceInfo* info) const
{
    if (index < 0 || size_t(index) >= mDevices.size() || !info)
        return false;
    *info = mDevices[size_t(index)]->info;
    return true;
}

TalvoDeviceID TalvoClient::tc_getDeviceID(int index) const
{
    if (index < 0 || size_t(index) >= mDevices.size())
        return nullptr;
    return mDevices[size_t(index)];
}

bool TalvoClient::tc_open(TalvoDeviceID device)
{
    if (tc_isOpen())
        tc_close();
    mCurrent = device;
    return true;
}

void TalvoClient::tc_close() { mCurrent = nullptr; }

bool TalvoClient::tc_isOpen() const { return mCurrent != nullptr; }

bool TalvoClient::tc_request(EReqDirection direction, EReqLevel level, EReqRecipient recipient, EReqRequest request,
                             uint16_t value, uint16_t index, void* buffer, uint16_t length)
{
    // An ID that is not (or no longer) listed would name freed memory.
    if (!mCurrent || !IsListed(mCurrent))
        return false;
    return tzn_request(mCurrent, direction, level, recipient, request, value, index, buffer, length);
}

uint32_t TalvoClient::tc_getAudioDriverVersion() const { return kClientVersion; }

uint32_t TalvoClient::tc_getLibraryVersion() const { return kClientVersion; }

void TalvoClient::PurgeDeviceList()
{
    while (!mDevices.empty()) {
        KTZN_DeviceInfo* entry = mDevices.back();
        mDevices.pop_back();
        if (entry == mCurrent)
            mCurrent = nullptr;
        ReleaseEntry(entry);
    }
}

bool TalvoClient::IsListed(TalvoDeviceID device) const
{
    return std::find(mDevices.begin(), mDevices.end(), device) != mDevices.end();
}

void TalvoClient::ReleaseEntry(KTZN_DeviceInfo* entry)
{
    if (entry->deviceInterface)
        (*entry->deviceInterface)->Release(entry->deviceInterface);
    if (entry->service)
        IOObjectRelease(entry->service);
    delete entry;
}
