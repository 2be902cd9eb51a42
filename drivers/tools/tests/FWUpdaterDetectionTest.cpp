#include "drivers/tools/FWUpdaterDetection.h"

#include "platform/system/Log.h"

#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

namespace {

using platform::log::Capture;

// Each test process uses its own key, so tests in parallel never meet.
class FWUpdaterFlag : public ::testing::Test {
protected:
    void SetUp() override
    {
        mKey = key_t(0x70000000 | (getpid() & 0x00FFFFFF));
        FWUpdaterDetection::setSegmentKey(mKey);
    }
    void TearDown() override
    {
        int id = shmget(mKey, 4, 0);
        if (id >= 0)
            shmctl(id, IPC_RMID, nullptr);
        FWUpdaterDetection::setSegmentKey(FWUpdaterDetection::kSegmentKey);
    }

    // Forks a process that holds the flag (registered, or holding `value`)
    // until the test lets it go.
    void StartHolder(bool registerProperly, uint32_t value)
    {
        ASSERT_EQ(pipe(mReady), 0);
        ASSERT_EQ(pipe(mRelease), 0);
        mChild = fork();
        ASSERT_GE(mChild, 0);
        if (mChild == 0) {
            bool ok;
            if (registerProperly) {
                ok = fwupdateRegister();
            } else {
                int id = shmget(mKey, 4, IPC_CREAT | 0644);
                void* at = id >= 0 ? shmat(id, nullptr, 0) : reinterpret_cast<void*>(-1);
                ok = at != reinterpret_cast<void*>(-1);
                if (ok)
                    *static_cast<uint32_t*>(at) = value;
            }
            char c = ok ? 'y' : 'n';
            (void)!write(mReady[1], &c, 1);
            (void)!read(mRelease[0], &c, 1);
            if (registerProperly)
                fwupdateUnRegister();
            _exit(ok ? 0 : 1);
        }
        char c = 0;
        ASSERT_EQ(read(mReady[0], &c, 1), 1);
        ASSERT_EQ(c, 'y');
    }
    void ReleaseHolder()
    {
        char c = 'x';
        ASSERT_EQ(write(mRelease[1], &c, 1), 1);
        int status = 0;
        waitpid(mChild, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        for (int fd : {mReady[0], mReady[1], mRelease[0], mRelease[1]})
            close(fd);
    }

    key_t mKey = 0;
    pid_t mChild = -1;
    int mReady[2] = {-1, -1};
    int mRelease[2] = {-1, -1};
};

TEST_F(FWUpdaterFlag, AbsentWrongAndRegistered)
{
    {
        Capture capture;
        EXPECT_FALSE(fwUpdaterActive());
        EXPECT_EQ(capture.Text(), "fwUpdaterActive: No updater detected\n");
        EXPECT_EQ(_OSShmID, -1);
    }
    StartHolder(false, 1);
    {
        Capture capture;
        EXPECT_FALSE(fwUpdaterActive());
        EXPECT_EQ(capture.Text(), "fwUpdaterActive wrong shm value: 0x1\n");
    }
    ReleaseHolder();
    TearDown(); // the holder left its segment: remove it
    SetUp();

    StartHolder(true, 0);
    {
        Capture capture;
        EXPECT_TRUE(fwUpdaterActive());
        EXPECT_TRUE(fwUpdaterActive()); // attaches anew on every call
        EXPECT_EQ(capture.Count("fwUpdaterActive correct value read\n"), 2u);
        struct shmid_ds info {};
        ASSERT_EQ(shmctl(shmget(mKey, 4, 0), IPC_STAT, &info), 0);
        EXPECT_EQ(info.shm_perm.mode & 0777, 0644u); // not world-writable
        EXPECT_EQ(info.shm_nattch, 1u); // only the holder stays attached
    }
    ReleaseHolder();
    EXPECT_FALSE(fwUpdaterActive()); // the updater removed its flag
}

TEST_F(FWUpdaterFlag, RegisterAndUnregisterInProcess)
{
    Capture capture;
    ASSERT_TRUE(fwupdateRegister());
    EXPECT_NE(_OSShmID, -1);
    EXPECT_TRUE(capture.Contains("fwupdateRegister value successfully written\n"));
    EXPECT_TRUE(fwUpdaterActive());
    fwupdateUnRegister();
    EXPECT_EQ(_OSShmID, -1);
    EXPECT_FALSE(fwUpdaterActive());
    fwupdateUnRegister(); // nothing left: no effect
}

} // namespace
