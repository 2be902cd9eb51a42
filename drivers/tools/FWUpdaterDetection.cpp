#include "drivers/tools/FWUpdaterDetection.h"

#include "platform/system/Log.h"

#include <atomic>
#include <cerrno>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <syslog.h>
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

using platform::log::Channel;

int _OSShmID = -1;

namespace FWUpdaterDetection {
namespace {
std::atomic<key_t> gKey{kSegmentKey};
} // namespace

key_t segmentKey() { return gKey.load(); }
void setSegmentKey(key_t key) { gKey.store(key); }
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

} // namespace

bool fwUpdaterActive()
{
    errno = 0;
    int id = shmget(FWUpdaterDetection::segmentKey(), FWUpdaterDetection::kSegmentSize, 0444);
    if (id < 0) {
        Report(kActiveLookUp, errno, Channel::System);
        _OSShmID = -1;
        return false;
    }
    // Read only: the segment is not writable by the drivers.
    void* at = shmat(id, nullptr, SHM_RDONLY);
    if (at == reinterpret_cast<void*>(-1)) {
        Report(kActiveAttach, errno, Channel::System);
        fwupdateUnRegister();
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
    errno = 0;
    int id = shmget(FWUpdaterDetection::segmentKey(), FWUpdaterDetection::kSegmentSize,
                    IPC_CREAT | FWUpdaterDetection::kCreateMode);
    if (id < 0) {
        Report(kRegisterLookUp, errno, Channel::System);
        _OSShmID = -1;
        return false;
    }
    _OSShmID = id; // so a failed attach removes the segment made here
    void* at = shmat(id, nullptr, 0);
    if (at == reinterpret_cast<void*>(-1)) {
        Report(kRegisterAttach, errno, Channel::System);
        fwupdateUnRegister();
        return false;
    }
    __atomic_store_n(static_cast<uint32_t*>(at), FWUpdaterDetection::kActiveValue, __ATOMIC_RELEASE);
    platform::log::Write(Channel::Console, LOG_NOTICE, "fwupdateRegister value successfully written\n");
    return true; // stays attached while the updater runs
}

void fwupdateUnRegister()
{
    if (_OSShmID == -1)
        return; // nothing registered by this process
    if (shmctl(_OSShmID, IPC_RMID, nullptr) != 0) {
        Report(kUnRegister, errno, Channel::Console);
        return;
    }
    _OSShmID = -1;
}

TALVO_DRIVER_END
