#include "installer/usbclient/TalvoClient.h"

#include "platform/system/Log.h"

#include <syslog.h>

#include <algorithm>

using platform::log::Channel;
using platform::log::Writef;

namespace installer {

TalvoClient::~TalvoClient()
{
    // The owner calls tc_term; an owner that did not still gives back what
    // the list holds.
    tc_term();
}

// A device at a location is a new device each time it arrives. An entry still
// listed there is of a device that left and whose removal has not been
// delivered yet (when two synthesizers restart together, the second one's
// arrival can come first): it is removed now, and its removal, which names
// that device, later finds nothing. Only the same device arriving again is
// refused.
bool TalvoClient::AddDevice(const KTZN_DeviceInfo& entry)
{
    const uint32_t location = uint32_t(entry.info.uniqueLocationID);
    for (auto it = mDevices.begin(); it != mDevices.end(); ++it) {
        if ((*it)->info.uniqueLocationID != entry.info.uniqueLocationID)
            continue;
        if (IOObjectIsEqualTo((*it)->service, entry.service)) {
            Writef(Channel::Console, LOG_INFO, "TZIO: device at %08x already in list, will not add it\n", location);
            return false;
        }
        RemoveEntry(it);
        break;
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
                           [service](const KTZN_DeviceInfo* e) { return IOObjectIsEqualTo(e->service, service); });
    if (it != mDevices.end())
        RemoveEntry(it);
}

void TalvoClient::RemoveEntry(std::deque<KTZN_DeviceInfo*>::iterator it)
{
    KTZN_DeviceInfo* entry = *it;
    if (entry == mCurrent)
        tc_close();
    Writef(Channel::Console, LOG_INFO, "TZIO: device at %08x removed\n", uint32_t(entry->info.uniqueLocationID));
    talvoDetached(entry);
    mDevices.erase(it);
    ReleaseEntry(entry);
}

void TalvoClient::talvoAttached(void*) {}

void TalvoClient::talvoDetached(void*) {}

void TalvoClient::usbMessage(void*, long, long, long) {}

void TalvoClient::usbIOProc(unsigned long, unsigned long, unsigned long, int*, unsigned long, unsigned long, int*,
                            unsigned long)
{
}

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

unsigned long TalvoClient::tc_getNumDevices() const { return mDevices.size(); }

bool TalvoClient::tc_getDeviceInfo(unsigned long index, TC_DeviceInfo& info) const
{
    if (index >= mDevices.size())
        return false;
    info = mDevices[index]->info;
    return true;
}

void* TalvoClient::tc_getDeviceID(unsigned long index) const
{
    if (index >= mDevices.size())
        return nullptr;
    return mDevices[index];
}

bool TalvoClient::tc_open(void* device)
{
    if (tc_isOpen())
        tc_close();
    mCurrent = static_cast<TalvoDeviceID>(device);
    return true;
}

void TalvoClient::tc_close() { mCurrent = nullptr; }

bool TalvoClient::tc_isOpen() const { return mCurrent != nullptr; }

bool TalvoClient::tc_request(EReqDirection direction, EReqLevel level, EReqRecipient recipient, EReqRequest request,
                             uint16_t value, uint16_t index, void* buffer, uint16_t length)
{
    uint16_t done = 0;
    return tc_request(direction, level, recipient, request, value, index, buffer, length, done);
}

bool TalvoClient::tc_request(EReqDirection direction, EReqLevel level, EReqRecipient recipient, EReqRequest request,
                             uint16_t value, uint16_t index, void* buffer, uint16_t length, uint16_t& lengthDone)
{
    lengthDone = 0;
    // An ID that is not (or no longer) listed would name freed memory.
    if (!mCurrent || !IsListed(mCurrent))
        return false;
    return tzn_request(mCurrent, direction, level, recipient, request, value, index, buffer, length, &lengthDone);
}

// Both versions are one value, so a caller comparing them finds them equal.
unsigned long TalvoClient::tc_getAudioDriverVersion() const { return kClientVersion; }

unsigned long TalvoClient::tc_getLibraryVersion() const { return kClientVersion; }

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

bool TalvoClient::IsListed(const void* device) const
{
    return std::find(mDevices.begin(), mDevices.end(), device) != mDevices.end();
}

void TalvoClient::ReleaseEntry(KTZN_DeviceInfo* entry)
{
    if (entry->deviceInterface)
        (*entry->deviceInterface)->Release(entry->deviceInterface);
    if (entry->service)
        platform::log::LogIfRefused(IOObjectRelease(entry->service), "IOObjectRelease");
    delete entry;
}

} // namespace installer
