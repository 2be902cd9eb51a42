#include "device/registry/TalvoDeviceManager.h"

#include "device/registry/DeviceInformation.h"
#include "device/vendor/ListedDeviceRead.h"
#include "framework/ipc/SharedMemory.h"
#include "framework/text/Char.h"
#include "platform/system/HostClock.h"
#include "platform/system/Log.h"

#include <pthread.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

TALVO_DEVICE_BEGIN

using platform::log::Channel;
using platform::log::Writef;

namespace {

constexpr uint32_t kOwnerRecordVersion = 1;
constexpr unsigned short kReleaseZN = 0x100;
constexpr unsigned short kReleaseZN2 = 0x300;

unsigned long ThisThread() { return static_cast<unsigned long>(pthread_self()); }

// Holds a Morvex lock for a scope.
class Held {
public:
    explicit Held(Morvex::Threading::Lock& lock) : mLock(lock) { mLock.Acquire(); }
    ~Held() { mLock.Release(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    Morvex::Threading::Lock& mLock;
};

} // namespace

int GetProductNumberForDeviceString(const char* product, unsigned short release)
{
    if (!product)
        return -1;
    const bool zn = std::strcmp(product, "Talvo ZN") == 0 || std::strcmp(product, "TALVO ZN") == 0;
    if (zn && release == kReleaseZN)
        return 0;
    if (zn && release == kReleaseZN2)
        return 2;
    if (std::strcmp(product, "Talvo ZN Mirel") == 0 && release == kReleaseZN)
        return 1;
    return -1;
}

Morvex::Char::FixedString<128> TalvoDeviceManager::DefaultAppName(uint32_t pid)
{
    char name[] = "-------- pid";
    unsigned char bytes[4];
    std::memcpy(bytes, &pid, sizeof bytes);
    for (int i = 0; i < 4; ++i)
        Morvex::Char::ByteToHex(name + 2 * i, bytes[i]);
    return name;
}

TalvoDeviceManager::TalvoDeviceManager()
    : mSharedMemory(nullptr), mAppName(DefaultAppName(uint32_t(::getpid()))), mAppVersion("0.0.0.0"), mRegistered(false),
      mRescanScheduled(true), mChangeCounter(1), mPollLockHeld(false)
{
}

TalvoDeviceManager::~TalvoDeviceManager()
{
    // Leaving the segment gives up this process's claim.
    delete mSharedMemory;
    mSharedMemory = nullptr;
    for (TalvoDeviceInstanceInfo* record : mDeviceList)
        delete record;
    mDeviceList.clear();
}

bool TalvoDeviceManager::Initialize() { return Initialize(mAppName, mAppVersion); }

bool TalvoDeviceManager::Initialize(const char* name, const char* version)
{
    platform::log::LogIfFailed(TalvoDeviceBaseClass::Initialize(), "initialising the device base");
    if (mRegistered)
        return false;
    // The stored texts may be the arguments themselves.
    const Morvex::Char::FixedString<128> newName(name ? name : "");
    const Morvex::Char::FixedString<128> newVersion(version ? version : "");
    mAppName = static_cast<const char*>(newName);
    mAppVersion = static_cast<const char*>(newVersion);
    if (!mSharedMemory)
        mSharedMemory = new Morvex::Threading::IPC::SharedMemory(kSegmentName, kSegmentSize,
                                                                 Morvex::Threading::IPC::Scope::System);
    if (!IsMaster())
        return false;
    WriteOwnerRecord();
    UpdateDeviceList();
    mRegistered = true;
    return true;
}

void TalvoDeviceManager::Terminate()
{
    // The client first: its removal thread touches the list and the flag.
    TalvoDeviceBaseClass::Terminate();
    {
        Held held(mPollLock);
        for (TalvoDeviceInstanceInfo* record : mDeviceList)
            delete record;
        mDeviceList.clear();
        ++mChangeCounter;
    }
    delete mSharedMemory;
    mSharedMemory = nullptr;
    mRegistered = false;
    mRescanScheduled = true;
}

void TalvoDeviceManager::WriteOwnerRecord()
{
    void* memory = mSharedMemory->GetMemory();
    if (!memory) {
        Writef(Channel::System, LOG_WARNING, "device registry: the owner segment is not attached; no owner record\n");
        return;
    }
    TalvoDeviceManagerOwner owner{};
    owner.mSize = sizeof owner;
    owner.mVersion = kOwnerRecordVersion;
    std::strncpy(owner.mAppName, mAppName, sizeof owner.mAppName);
    std::strncpy(owner.mAppVersion, mAppVersion, sizeof owner.mAppVersion);
    std::memcpy(memory, &owner, sizeof owner);
}

void TalvoDeviceManager::Idle()
{
    if (!mRegistered)
        (void)Initialize(); // refused while another program holds the claim: retried at the next call
    if (mRescanScheduled)
        UpdateDeviceList();
    unsigned long records = 0;
    {
        Held held(mPollLock);
        records = mDeviceList.size();
    }
    if (tc_getNumDevices() != records)
        mRescanScheduled = true;
}

bool TalvoDeviceManager::IsMaster() const { return mSharedMemory && mSharedMemory->IsFirstInstance(); }

bool TalvoDeviceManager::IsRescanScheduled() { return mRescanScheduled; }

void TalvoDeviceManager::ScheduleRescan()
{
    Held held(mRescanLock);
    mRescanScheduled = true;
}

// --- The list lock ------------------------------------------------------------------------

void TalvoDeviceManager::Lock()
{
    mPollLock.Acquire();
    mPollLockOwner = ThisThread();
    ++mPollLockDepth;
    mPollLockHeld = true;
}

void TalvoDeviceManager::UnLock()
{
    if (!HoldsPollLock()) {
        Writef(Channel::Console, LOG_ERR, "%s: %s\n", __FILE__, "UnLock without Lock");
        return;
    }
    if (--mPollLockDepth == 0) {
        mPollLockHeld = false;
        mPollLockOwner = 0;
    }
    mPollLock.Release();
}

bool TalvoDeviceManager::HoldsPollLock() const { return mPollLockOwner == ThisThread() && mPollLockDepth > 0; }

unsigned long TalvoDeviceManager::GetNumDevices()
{
    if (!HoldsPollLock()) {
        Writef(Channel::Console, LOG_ERR, "%s: %s\n", __FILE__, "mPollLock");
        return 0;
    }
    return mDeviceList.size();
}

TalvoDeviceInstanceInfo* TalvoDeviceManager::GetInstance(unsigned long index)
{
    if (!HoldsPollLock()) {
        Writef(Channel::Console, LOG_ERR, "%s: %s\n", __FILE__, "mPollLock");
        return nullptr;
    }
    return index < mDeviceList.size() ? mDeviceList[index] : nullptr;
}

uint64_t TalvoDeviceManager::GetChange()
{
    Held held(mPollLock);
    return mChangeCounter;
}

std::vector<TalvoDeviceInstanceInfo> TalvoDeviceManager::CopyDeviceList()
{
    Held held(mPollLock);
    std::vector<TalvoDeviceInstanceInfo> records;
    records.reserve(mDeviceList.size());
    for (const TalvoDeviceInstanceInfo* record : mDeviceList)
        records.push_back(*record);
    return records;
}

// --- Handing out records --------------------------------------------------------------------

bool TalvoDeviceManager::GetDevice(void* owner, unsigned long location, TalvoDeviceInstanceInfo* out)
{
    Held held(mPollLock);
    for (TalvoDeviceInstanceInfo* record : mDeviceList) {
        if (record->mLocationID != location)
            continue;
        record->mOwner = owner;
        if (out)
            *out = *record;
        return true;
    }
    return false;
}

bool TalvoDeviceManager::GetMatchingDevice(void* owner, const char* serial, const char* name, int product,
                                           int minState, TalvoDeviceInstanceInfo* out,
                                           std::optional<unsigned long> location)
{
    Held held(mPollLock);
    TalvoDeviceInstanceInfo* best = nullptr;
    int bestScore = 0;
    for (TalvoDeviceInstanceInfo* record : mDeviceList) {
        if (record->mOwner || record->mState < minState || (location && record->mLocationID != *location))
            continue;
        int score = 0;
        if (record->mDefinition && (mAcceptAnyProduct || record->mDefinition->mProduct == product)) {
            score = 1;
            if (name && std::strcmp(record->mDeviceName, name) == 0)
                score = 2;
        }
        if (serial && std::strcmp(record->mSerialNumber, serial) == 0)
            score = 3;
        if (score > bestScore) {
            best = record;
            bestScore = score;
        }
    }
    if (!best)
        return false;
    best->mOwner = owner;
    if (out)
        *out = *best;
    return true;
}

void TalvoDeviceManager::ReturnDevice(void* owner, TalvoDeviceInstanceInfo& record)
{
    Held held(mPollLock);
    for (TalvoDeviceInstanceInfo* listed : mDeviceList)
        if (listed->mOwner == owner && listed->mID == record.mID)
            listed->mOwner = nullptr;
}

// --- Client callbacks -------------------------------------------------------------------------

void TalvoDeviceManager::talvoAttached(void*) { ScheduleRescan(); }

// A device ID is the device object's address (the client API's
// definition), valid from talvoAttached to talvoDetached: a later device may
// be built at the same address. So the records of a detached ID are marked
// gone here at once, and the next rescan replaces them; a gone record's ID
// is never opened again (a copy handed out before must not be either).
void TalvoDeviceManager::talvoDetached(void* deviceID)
{
    {
        Held held(mPollLock);
        for (TalvoDeviceInstanceInfo* record : mDeviceList)
            if (record->mClientDeviceID == deviceID)
                record->mState = kDeviceGone;
    }
    Held held(mRescanLock);
    TalvoDeviceBaseClass::talvoDetached(deviceID);
    mRescanScheduled = true;
}

void TalvoDeviceManager::usbMessage(void*, long, long, long) {}

void TalvoDeviceManager::usbIOProc(unsigned long, unsigned long, unsigned long, int*, unsigned long, unsigned long,
                                   int*, unsigned long)
{
}

// --- Rebuilding the list ----------------------------------------------------------------------

TalvoDeviceInstanceInfo* TalvoDeviceManager::NewRecord(void* deviceID, const TC_DeviceInfo& info)
{
    auto* record = new TalvoDeviceInstanceInfo();
    record->mID = Morvex::System::Guid::Create();
    record->mLocationID = info.uniqueLocationID;
    // Every record carries its device's ID, an unrecognised one's too: its
    // removal marks it gone, so a synthesizer plugged into the same port
    // before the rebuild is a new device (scanned), not taken for it.
    record->mClientDeviceID = deviceID;
    const int product = GetProductNumberForDeviceString(info.productName, info.bcdDevice);
    if (product < 0) {
        record->mModelName = "Unknown Device";
        record->mDeviceName = "USB ";
        record->mDeviceName += info.productName;
        record->mDeviceName += "/";
        record->mDeviceName += info.vendorName;
        record->mState = kDeviceNotUsable;
        record->mStatus = "The device was not recognized.";
    } else {
        record->mDefinition = &kTalvoDeviceDefinitions[product];
        record->mDeviceName = info.productName;
        record->mRelease = info.bcdDevice;
        record->mReadsLeft = kReadsAgain;
        if (!ReadRecord(*record))
            Writef(Channel::System, LOG_NOTICE,
                   "device registry: the synthesizer at %08x %s; it is read at a later rebuild\n",
                   unsigned(info.uniqueLocationID),
                   record->mReadAgainAt ? "answered no information reads in update mode" : "could not be opened");
    }
    return record;
}

// A boot loader just restarted into may answer the revision and not yet the
// reads; read as it is, it would stay "Unsupported Device" (state 0), which
// no user claims, until it was unplugged: the installer waited for it in
// vain. So a synthesizer in update mode whose information reads failed (not
// one that answered them with no valid block, which needs service) is read
// again, kReadsAgain times at most, each a second after the last; meanwhile
// and after the last failed read it reads as before. In normal operation a
// failed read is kept as "Old Firmware" (state 3) and not read again:
// firmware too old to answer flash reads shows itself by exactly that
// failure, so another read could not tell it from a synthesizer still
// settling, each costs about two seconds of requests under the list lock,
// and state 3 is what lets the programs offer the update it may need (the
// earlier trial of reading it again as "not read" never offered it). A
// synthesizer that only settled reads right at its next enumeration (a
// restart or a replug makes a new record).
bool TalvoDeviceManager::ReadRecord(TalvoDeviceInstanceInfo& record)
{
    bool readsFailed = false;
    if (!ScanDevice(record, readsFailed)) {
        record.mScanPending = true; // not opened: the next rebuild tries again
        return false;
    }
    if (readsFailed && record.mInBIOS && record.mReadsLeft > 0) {
        --record.mReadsLeft;
        record.mScanPending = true;
        record.mReadAgainAt = platform::clock::Now() + kReadAgainAfterMs * platform::clock::kNsPerMs;
        return false;
    }
    record.mScanPending = false;
    record.mReadAgainAt = 0;
    return true;
}

// The rebuild, per device the client lists and per record (under mPollLock
// throughout; mRescanLock only before it and after it, never together):
//
//   at the device's location            | the rebuild                                | change | test
//   ------------------------------------|--------------------------------------------|--------|------------------------------
//   no record                           | a new record (new mID), scanned when a     | yes    | ModelNamesAndStatesFromTheFlash,
//                                       | product                                    |        | UnrecognisedProductIsListed-
//                                       |                                            |        | WithoutAScan
//   no record; the scan cannot open the | a new record, state 0, mScanPending: not   | yes    | ASynthesizerNotOpenedAtItsScan-
//   device (this object has a device    | read; the next rescan is scheduled         |        | IsReadOnceItOpens
//   open, or the client refuses the     |                                            |        |
//   open: a device restarting)          |                                            |        |
//   a record not read (mScanPending),   | scanned again, into the same record (mID,  | yes    | ASynthesizerNotOpenedAtItsScan-
//   the device opens now                | owner kept): read, pending cleared         |        | IsReadOnceItOpens
//   a record not read, the device still | left as it is (state 0, pending); the next | no     | ASynthesizerThatStaysUnopenable-
//   cannot be opened                    | rescan is scheduled                        |        | StaysNotRead
//   no record; the device opens in      | a new record as unreadable (state 0, "Not  | yes    | ASynthesizerSettlingInUpdateMode-
//   update mode, its information reads  | supported or needs service."), pending,    |        | IsReadOnceItAnswers
//   fail                                | kReadsAgain reads left, the next a second  |        |
//                                       | later                                      |        |
//   no record; update mode, copy B's    | a new record read from copy A (state 4),   | yes    | ASynthesizerReadFromItsSecond-
//   reads fail, copy A is read whole    | not pending: never read again              |        | CopyIsNotReadAgain
//   such a record before its second     | left as it is; the next rescan is          | no     | ASynthesizerSettlingInUpdateMode-
//                                       | scheduled                                  |        | IsReadOnceItAnswers
//   such a record, its second come, the | read again into the same record: read,     | yes    | ASynthesizerSettlingInUpdateMode-
//   reads answered                      | pending cleared (state 4)                  |        | IsReadOnceItAnswers
//   such a record, its reads failing    | one read less, the next a second later;    | no     | ASynthesizerSettlingInUpdateMode-
//   again, reads left                   | after the last, pending cleared, unreadable| (last: |   IsReadOnceItAnswers (the
//                                       | as it was, never read again                | yes)   |   second synthesizer)
//   a synthesizer in normal operation   | "Old Firmware" (state 3), never read again | yes    | ModelNamesAndStatesFromTheFlash
//   whose reads fail                    | (the reason is beside ReadRecord)          |        |
//   a record read (or not a product)    | left as it is: never scanned again         | no     | ARebuildReadingARecordLeaves-
//                                       |                                            |        | TheReadOnesAlone, AnUnusableOr-
//                                       |                                            |        | OldFirmwareStateIsReadAgain-
//                                       |                                            |        | WhenItsChangeRestartsIt
//   a record gone (state 1)             | deleted; the device is new (row 1): a      | yes    | ReplugBeforeTheRebuildGivesA-
//                                       | restart or a replug reads "Old Firmware"   |        | NewRecord, ASynthesizerInAn-
//                                       | or "Unsupported Device" again              |        | UnrecognisedDevicesPortIsScanned,
//                                       |                                            |        | AnUnusableOrOldFirmwareStateIs-
//                                       |                                            |        | ReadAgainWhenItsChangeRestartsIt
//   description and ID not one device   | the device is skipped; the arrival or      | -      | ListedDeviceRead.Description-
//                                       | removal that moved the list schedules the  |        | AndIDComeFromOneDevice
//                                       | next rescan                                |        |
//   a record no device is listed for    | deleted                                    | yes    | ReplugBeforeTheRebuildGivesA-
//                                       |                                            |        | NewRecord (its end)
//
// A record that is not gone names a device whose removal has not reached
// the registry, so its ID is still the client's (see talvoDetached): a
// rescan opens that device or is refused, never another one.
//
// A device that stays unopenable is tried once per rebuild, and a rebuild
// runs at the owning program's next Idle: its timer paces the tries. A try
// that fails sends nothing to the device (the open is refused before any
// request), logs nothing and leaves the change counter alone, so users
// comparing it do not refresh at every tick. No event says that an open
// would now succeed (the client's refusal, or a device restarting, ends
// without a callback), so waiting for one could leave the record unread.
void TalvoDeviceManager::UpdateDeviceList()
{
    if (!mRescanScheduled || !IsMaster())
        return;
    {
        Held held(mRescanLock);
        mRescanScheduled = false;
    }
    if (RebuildList())
        ScheduleRescan(); // after the list lock: the two are never held together
}

bool TalvoDeviceManager::RebuildList()
{
    Held held(mPollLock);
    bool changed = false;
    for (TalvoDeviceInstanceInfo* record : mDeviceList)
        record->mStale = true;

    const unsigned long count = tc_getNumDevices();
    for (unsigned long index = 0; index < count; ++index) {
        TC_DeviceInfo info{};
        void* deviceID = nullptr;
        // A device whose description and ID may belong to two devices is
        // not recorded: the change that shifted the list (an arrival or a
        // removal) schedules the next rescan.
        if (!ReadListedDevice(*this, index, info, deviceID))
            continue;
        auto listed = std::find_if(mDeviceList.begin(), mDeviceList.end(), [&](const TalvoDeviceInstanceInfo* r) {
            return r->mLocationID == info.uniqueLocationID;
        });
        if (listed != mDeviceList.end()) {
            if ((*listed)->mState != kDeviceGone) {
                (*listed)->mStale = false;
                if ((*listed)->mScanPending && platform::clock::Now() >= (*listed)->mReadAgainAt &&
                    ReadRecord(**listed))
                    changed = true;
                continue;
            }
            // Gone and back before this rebuild: a new device.
            delete *listed;
            mDeviceList.erase(listed);
            changed = true;
        }
        TalvoDeviceInstanceInfo* record = NewRecord(deviceID, info);
        record->mStale = false;
        mDeviceList.push_back(record);
        changed = true;
    }

    bool pending = false;
    for (auto it = mDeviceList.begin(); it != mDeviceList.end();) {
        if ((*it)->mStale) {
            delete *it;
            it = mDeviceList.erase(it);
            changed = true;
        } else {
            pending = pending || (*it)->mScanPending;
            ++it;
        }
    }
    if (changed)
        ++mChangeCounter;
    return pending;
}

bool TalvoDeviceManager::ScanDevice(TalvoDeviceInstanceInfo& record)
{
    bool readsFailed = false;
    return ScanDevice(record, readsFailed);
}

bool TalvoDeviceManager::ScanDevice(TalvoDeviceInstanceInfo& record, bool& readsFailed)
{
    readsFailed = false;
    if (mDeviceID || !OpenTalvoDevice(record.mClientDeviceID))
        return false;
    // The open probed update mode and read the boot loader's revision.
    record.mInBIOS = IsInBIOS();
    record.mBIOSRevision = record.mInBIOS ? uint32_t(mBIOSRevision) : 0;
    record.mState = record.mInBIOS ? kDeviceUpdateMode : kDeviceNormal;

    uint8_t block[deviceinfo::kBlockSize];
    uint8_t header[deviceinfo::kHeaderSize];
    bool usable = false;
    for (unsigned bank : {deviceinfo::kBankB, deviceinfo::kBankA}) {
        std::memset(block, 0xFF, sizeof block);
        if (!ReadDeviceMemory(bank, deviceinfo::kBlockOffset, sizeof block, block)) {
            readsFailed = true;
            continue;
        }
        if (!deviceinfo::IsValidCopy(block))
            continue;
        if (ReadDeviceMemory(deviceinfo::kHeaderBank, deviceinfo::kHeaderOffset, sizeof header, header)) {
            usable = true;
            break;
        }
        readsFailed = true;
    }
    // A failed read matters only when it left no usable copy: a synthesizer
    // read from copy A after copy B went unanswered is read, its record
    // final. Reading it again would open it, and send it reads, while a
    // program that claimed its state 4 is updating it.
    readsFailed = readsFailed && !usable;
    if (usable)
        deviceinfo::Apply(record, block, header);
    else
        deviceinfo::ApplyUnreadable(record, record.mInBIOS);
    platform::log::LogIfFailed(CloseTalvoDevice(), "CloseTalvoDevice");
    return true;
}

TALVO_DEVICE_END
