#include "drivers/tools/FWUpdaterDetection.h"

#include "platform/system/Log.h"

#include <atomic>
#include <mutex>
#include <cerrno>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <syslog.h>
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

using platform::log::Channel;

int _OSShmID = -1;

namespace {
// This process's holders: the registrations not yet matched by an
// unregistration, on any of its threads, and the one attachment they share.
// Changed only under gHoldersLock and in a registration turn.
std::mutex gHoldersLock;
unsigned gHolders = 0;
void* gAttached = nullptr;
} // namespace

namespace FWUpdaterDetection {
namespace {
std::atomic<key_t> gKey{kSegmentKey};
std::atomic<void (*)()> gLeaveSeam{nullptr};
std::atomic<void (*)()> gCheckSeam{nullptr};
} // namespace

key_t segmentKey() { return gKey.load(); }
void setSegmentKey(key_t key) { gKey.store(key); }
void setLeaveSeam(void (*seam)()) { gLeaveSeam.store(seam); }
void setCheckSeam(void (*seam)()) { gCheckSeam.store(seam); }
} // namespace FWUpdaterDetection

namespace {

struct ErrnoText {
    int error;
    const char* text;
};

// Messages of the segment look-up and the attach, by errno.
const ErrnoText kActiveLookUp[] = {
    {ENOENT, "fwUpdaterActive: No updater detected\n"},
    {ENOMEM, "fwUpdaterActive: error ENOMEM, not enough memory\n"},
    {EACCES, "fwUpdaterActive: error EACCES, no permission to access this shared memory segment\n"},
    {EEXIST, "fwUpdaterActive: error EEXIST, sm already created\n"},
    {ENOSPC, "fwUpdaterActive: error ENOSPC, reached limit of #sm\n"},
};
const ErrnoText kRegisterLookUp[] = {
    {ENOMEM, "fwupdateRegister shmget: error ENOMEM, not enough memory\n"},
    {EACCES, "fwupdateRegister shmget: error EACCES, no permission to access this shared memory segment\n"},
    {EEXIST, "fwupdateRegister shmget: error EEXIST, sm already created\n"},
    {ENOSPC, "fwupdateRegister shmget: error ENOSPC, reached limit of #sm\n"},
};
const ErrnoText kActiveAttach[] = {
    {ENOMEM, "fwUpdaterActive shmat: error ENOMEM, not enough memory\n"},
    {EACCES, "fwUpdaterActive shmat: error EACCES, no permission to access this shared memory segment\n"},
    {EINVAL, "fwUpdaterActive shmat: error EINVAL, illegal address\n"},
    {EMFILE, "fwUpdaterActive shmat: error EMFILE, reached limit of #sm\n"},
};
const ErrnoText kRegisterAttach[] = {
    {ENOMEM, "fwupdateRegister shmat: error ENOMEM, not enough memory\n"},
    {EACCES, "fwupdateRegister shmat: error EACCES, no permission to access this shared memory segment\n"},
    {EINVAL, "fwupdateRegister shmat: error EINVAL, illegal address\n"},
    {EMFILE, "fwupdateRegister shmat: error EMFILE, reached limit of #sm\n"},
};
const ErrnoText kUnRegister[] = {
    {EPERM, "fwupdateUnRegister: error EPERM, the caller is not the super-user\n"},
    {EACCES, "fwupdateUnRegister: error EACCES, no permission to access this shared memory segment\n"},
    {EFAULT, "fwupdateUnRegister: error EFAULT, invalid buffer\n"},
    {EINVAL, "fwupdateUnRegister: error EINVAL, illegal address\n"},
};

template <size_t N>
void Report(const ErrnoText (&table)[N], int error, Channel channel)
{
    for (const auto& entry : table) {
        if (entry.error == error) {
            platform::log::Write(channel, LOG_WARNING, entry.text);
            return;
        }
    }
}

// Registrations and unregistrations take turns across processes: a System V
// semaphore of the segment's key, free at 0 (a new one starts there), taken
// with SEM_UNDO so the system gives it back for a holder that ends. Without
// it, an updater registering between the last holder's look at the
// attachments and its removal of the segment attached a segment the removal
// then took from the key: the flag read absent while that updater ran. A
// lock that cannot be had (no semaphores, another user's) leaves the turn
// untaken, as before.
class RegistrationTurn {
public:
    RegistrationTurn()
    {
        mId = semget(FWUpdaterDetection::segmentKey(), 1, IPC_CREAT | FWUpdaterDetection::kCreateMode);
        sembuf take[2] = {{0, 0, 0}, {0, 1, SEM_UNDO}}; // wait for 0, then hold
        int result = -1;
        if (mId >= 0)
            while ((result = semop(mId, take, 2)) != 0 && errno == EINTR) {
            }
        mHeld = result == 0;
    }
    ~RegistrationTurn()
    {
        sembuf give = {0, -1, SEM_UNDO};
        if (mHeld)
            semop(mId, &give, 1);
    }
    RegistrationTurn(const RegistrationTurn&) = delete;
    RegistrationTurn& operator=(const RegistrationTurn&) = delete;

private:
    int mId = -1;
    bool mHeld = false;
};

// fwupdateUnRegister's work, in the caller's turn.
void LeaveInTurn()
{
    if (gAttached) {
        shmdt(gAttached);
        gAttached = nullptr;
    }
    struct shmid_ds state {};
    const bool othersHold = shmctl(_OSShmID, IPC_STAT, &state) == 0 && state.shm_nattch > 0;
    if (void (*seam)() = FWUpdaterDetection::gLeaveSeam.load())
        seam();
    if (!othersHold && shmctl(_OSShmID, IPC_RMID, nullptr) != 0) {
        Report(kUnRegister, errno, Channel::Console);
        return;
    }
    _OSShmID = -1;
}

} // namespace

// The flag's rule: it reads set while some updater holds it, and only
// then. A holder is one fwupdateRegister not yet matched by a
// fwupdateUnRegister, in any process and on any thread; an updater that ends
// without unregistering (a crash) holds nothing any more.
// - Each process with holders keeps one attachment of the segment and counts
//   its holders; the system detaches a process that ends. So a segment no
//   process holds attached is what a crashed updater left: no updater.
// - A registration and an unregistration each take this process's lock, then
//   the turn across processes, and change the count, the attachment,
//   _OSShmID and the segment only there: a holder arriving never meets a
//   holder half gone, in this process or another.
// - Only a process's last holder detaches, and removes the segment when no
//   other process is attached to it; the flag stays until the last holder of
//   all has left.
// - A check (fwUpdaterActive) reads only: it attaches for its read and
//   changes no holder, not the count and not _OSShmID while this process
//   holds the flag (it forgot the registration of a holder that arrived
//   during its look-up, and a failed attach unregistered this process's
//   holder).
//
// Nothing in this system raises the flag: the installer pane and the Control
// Center take a synthesizer from the drivers by restarting it into its boot
// loader, which the kernel driver does not serve, and keep other programs off
// through the device registry's claim. The flag is what an updater outside
// this system announces itself with.
bool fwUpdaterActive()
{
    errno = 0;
    int id = shmget(FWUpdaterDetection::segmentKey(), FWUpdaterDetection::kSegmentSize, 0444);
    if (id < 0) {
        Report(kActiveLookUp, errno, Channel::System);
        std::lock_guard<std::mutex> hold(gHoldersLock);
        if (gHolders == 0)
            _OSShmID = -1;
        return false;
    }
    if (void (*seam)() = FWUpdaterDetection::gCheckSeam.load())
        seam();
    struct shmid_ds state {};
    if (shmctl(id, IPC_STAT, &state) == 0 && state.shm_nattch == 0) {
        platform::log::Write(Channel::System, LOG_WARNING,
                             "fwUpdaterActive: the flag is left but no updater holds it\n");
        return false;
    }
    // Read only: the segment is not writable by the drivers.
    void* at = shmat(id, nullptr, SHM_RDONLY);
    if (at == reinterpret_cast<void*>(-1)) {
        // The segment went between the look-up and the attach; this
        // process's own holders (if any) stay registered.
        Report(kActiveAttach, errno, Channel::System);
        return false;
    }
    uint32_t value = __atomic_load_n(static_cast<uint32_t*>(at), __ATOMIC_ACQUIRE);
    shmdt(at);
    if (value == FWUpdaterDetection::kActiveValue) {
        platform::log::Write(Channel::System, LOG_WARNING, "fwUpdaterActive correct value read\n");
        return true;
    }
    platform::log::Writef(Channel::System, LOG_WARNING, "fwUpdaterActive wrong shm value: 0x%X\n", value);
    return false;
}

bool fwupdateRegister()
{
    std::lock_guard<std::mutex> hold(gHoldersLock);
    RegistrationTurn turn;
    errno = 0;
    int id = shmget(FWUpdaterDetection::segmentKey(), FWUpdaterDetection::kSegmentSize,
                    IPC_CREAT | FWUpdaterDetection::kCreateMode);
    if (id < 0) {
        Report(kRegisterLookUp, errno, Channel::System);
        if (gHolders == 0)
            _OSShmID = -1;
        return false;
    }
    void* at = gAttached;
    if (gHolders == 0 || id != _OSShmID) {
        if (gHolders == 0)
            _OSShmID = id; // so a failed attach removes the segment made here
        at = shmat(id, nullptr, 0);
        if (at == reinterpret_cast<void*>(-1)) {
            Report(kRegisterAttach, errno, Channel::System);
            if (gHolders == 0)
                LeaveInTurn();
            return false;
        }
    }
    __atomic_store_n(static_cast<uint32_t*>(at), FWUpdaterDetection::kActiveValue, __ATOMIC_RELEASE);
    platform::log::Write(Channel::Console, LOG_NOTICE, "fwupdateRegister value successfully written\n");
    if (gAttached && gAttached != at)
        shmdt(gAttached); // the segment was replaced under this process's holders
    gAttached = at;
    _OSShmID = id;
    ++gHolders;
    return true; // stays attached while the updater runs
}

// Lets go of one holder; this process's attachment goes with its last one,
// the segment with the last holder of all.
void fwupdateUnRegister()
{
    std::lock_guard<std::mutex> hold(gHoldersLock);
    if (gHolders == 0)
        return; // nothing registered by this process
    RegistrationTurn turn;
    if (--gHolders > 0)
        return;
    LeaveInTurn();
}

TALVO_DRIVER_END
