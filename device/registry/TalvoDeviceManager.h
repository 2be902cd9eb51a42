#pragma once
// The registry of the connected synthesizers of one program. It claims the
// synthesizers for its process through a system-wide single-owner segment
// ("DeMorvexTalvoDevMgr"), keeps one record per connected device, filled
// once from the device's flash when first seen (one that could not be opened
// then: at a later rebuild, into the same record), and hands copies of records
// to the parts of the program that want a device, marking them owned so
// that each is handed out once. A process that was refused stays refused
// and never lists devices.
//
// Threads: the client's callbacks mark removals and schedule rebuilds;
// Idle (the program's timer) rebuilds. mPollLock guards the list and the
// records, mRescanLock the rescan flag and the open device against
// removals; the two are never held together.
#include "device/registry/TalvoDeviceInstanceInfo.h"
#include "device/vendor/TalvoDeviceBaseClass.h"
#include "framework/text/FixedString.h"
#include "framework/threading/Lock.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace Morvex::Threading::IPC {
class SharedMemory;
}

TALVO_DEVICE_BEGIN

// The owner record at the start of the single-owner segment.
struct __attribute__((packed)) TalvoDeviceManagerOwner {
    uint32_t mSize;    // 264
    uint32_t mVersion; // 1
    char mAppName[128];
    char mAppVersion[128];
};
static_assert(sizeof(TalvoDeviceManagerOwner) == 264);
static_assert(offsetof(TalvoDeviceManagerOwner, mVersion) == 4);
static_assert(offsetof(TalvoDeviceManagerOwner, mAppName) == 8);
static_assert(offsetof(TalvoDeviceManagerOwner, mAppVersion) == 136);

// 0 "Talvo ZN" or "TALVO ZN" release 0x100, 2 the same with release 0x300,
// 1 "Talvo ZN Mirel" release 0x100, -1 anything else.
int GetProductNumberForDeviceString(const char* product, unsigned short release);

class TalvoDeviceManager : public TalvoDeviceBaseClass {
public:
    static constexpr const char* kSegmentName = "DeMorvexTalvoDevMgr";
    static constexpr size_t kSegmentSize = 1024;

    TalvoDeviceManager();
    ~TalvoDeviceManager() override;

    // Initialize with the stored name and version.
    [[nodiscard]] bool Initialize() override;
    // Claims the devices for this process and builds the list; false when
    // already registered or when another process owns the devices.
    //
    // The claim, per user (U a program's user, V any other user; the folders
    // and lock files behind it, and who may make, take and remove each, are
    // in framework/ipc/SystemClaim.h):
    //
    //   situation                           | a program of U | a program of V | what V can do to the claim
    //   nobody holds it (none ran yet, each | granted        | granted        | -
    //   holder let go or died), whoever     |                |                |
    //   claimed before                      |                |                |
    //   a program of U holds it             | refused        | refused        | neither remove U's lock file, nor
    //                                       |                |                | move U's folder away, nor claim
    //   U's holder let go or died           | granted to the first program of any user that claims next
    //
    // Root is a user like any other here (its programs are granted and
    // refused as the table says), and as the administrator may change
    // anything. Tests: SingleOwner.ClaimsOfTwoUsersInTurn (every row, with
    // two users and root, as root; skipped otherwise), the other rows'
    // tests in SystemClaim.h, and the installation's rule (another user's
    // program claiming before, during and after each installation).
    [[nodiscard]] virtual bool Initialize(const char* name, const char* version);
    // Gives up the claim, the list and the client: the owning program ends
    // (a program may start its application again in the same process; the
    // next Initialize claims afresh).
    void Terminate();
    // The owning program's periodic call: retries the claim, rebuilds the
    // list when due, and schedules a rebuild when the device count changed.
    virtual void Idle();

    void talvoAttached(void* deviceID) override;
    void talvoDetached(void* deviceID) override;
    void usbMessage(void* deviceID, long kind, long a, long b) override;
    void usbIOProc(unsigned long frames, unsigned long inChannels, unsigned long inBytes, int* inData,
                   unsigned long outChannels, unsigned long outBytes, int* outData, unsigned long sampleTime) override;

    bool IsMaster() const;
    bool IsRescanScheduled();
    // Accepts records of any product in GetMatchingDevice's product score
    // (the installer pane's choice); off by default.
    void SetAcceptAnyProduct(bool accept) { mAcceptAnyProduct = accept; }

    // Walking the list: GetNumDevices and GetInstance only between Lock and
    // UnLock (by the same thread).
    void Lock();
    void UnLock();
    unsigned long GetNumDevices();
    [[nodiscard]] TalvoDeviceInstanceInfo* GetInstance(unsigned long index);
    uint64_t GetChange();
    // Copies of every record, taken under the list lock.
    std::vector<TalvoDeviceInstanceInfo> CopyDeviceList();

    // The record at the location, owned or not: marked owned and copied out.
    [[nodiscard]] bool GetDevice(void* owner, unsigned long location, TalvoDeviceInstanceInfo* out);
    // The best free record of at least the minimum state: serial number 3,
    // product and device name 2, product 1; the first of the highest wins.
    // With a location only records at that USB location compete: a
    // synthesizer without a serial number is told from another of its model
    // (same name too) by the port it is plugged into, not by list order.
    [[nodiscard]] bool GetMatchingDevice(void* owner, const char* serial, const char* name, int product, int minState,
                           TalvoDeviceInstanceInfo* out, std::optional<unsigned long> location = std::nullopt);
    // Frees the records this owner holds with the record's identity.
    void ReturnDevice(void* owner, TalvoDeviceInstanceInfo& record);

    // "-------- pid" with the dashes replaced by the process id's four bytes
    // in memory order, each as two upper-case hexadecimal digits.
    static Morvex::Char::FixedString<128> DefaultAppName(uint32_t pid);
    const char* GetAppName() const { return mAppName; }
    const char* GetAppVersion() const { return mAppVersion; }

    void UpdateDeviceList();
    [[nodiscard]] bool ScanDevice(TalvoDeviceInstanceInfo& record);
    // The same; `readsFailed` tells whether no copy was usable because a read
    // of the information block or the firmware header failed (the device did
    // not answer it), as against blocks read whole that hold no valid
    // information. A copy used after another's read failed clears it.
    [[nodiscard]] bool ScanDevice(TalvoDeviceInstanceInfo& record, bool& readsFailed);

    // Reads of a synthesizer in update mode whose information reads failed:
    // this many more, a second apart at least.
    static constexpr uint8_t kReadsAgain = 3;
    static constexpr uint64_t kReadAgainAfterMs = 1000;

protected:
    Morvex::Threading::Lock mPollLock;
    Morvex::Threading::IPC::SharedMemory* mSharedMemory;
    Morvex::Char::FixedString<128> mAppName;
    Morvex::Char::FixedString<128> mAppVersion;
    std::vector<TalvoDeviceInstanceInfo*> mDeviceList; // owned, in the order added
    bool mRegistered;
    Morvex::Threading::Lock mRescanLock;
    std::atomic<bool> mRescanScheduled; // Idle sets it without the lock
    uint64_t mChangeCounter;
    bool mPollLockHeld;

private:
    bool HoldsPollLock() const;
    void ScheduleRescan();
    void WriteOwnerRecord();
    // A record for the device of that ID and description, scanned.
    [[nodiscard]] TalvoDeviceInstanceInfo* NewRecord(void* deviceID, const TC_DeviceInfo& info);
    // Scans a product's record; true when the record now holds what the
    // scan found. False, the record marked not read (mScanPending), when its
    // device could not be opened, or when it is in update mode and its
    // information reads failed while it has reads left (then a second
    // passes before the next one); see UpdateDeviceList.
    [[nodiscard]] bool ReadRecord(TalvoDeviceInstanceInfo& record);
    // UpdateDeviceList's work under the list lock; true when a record is
    // left not read, so that the next rebuild scans it again.
    [[nodiscard]] bool RebuildList();

    std::atomic<unsigned long> mPollLockOwner{0}; // the thread between Lock and UnLock; 0 for none
    unsigned mPollLockDepth = 0;                  // Lock calls of that thread not yet undone
    bool mAcceptAnyProduct = false;
};

TALVO_DEVICE_END
