#include "drivers/tools/FWUpdaterDetection.h"

#include "platform/system/Log.h"

#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

using platform::log::Capture;

// A holder that pauses while it leaves: at the seam it says so and waits for
// a byte.
int gAtTheSeam = -1;
int gGoOn = -1;
void PauseAtTheSeam()
{
    char c = 's';
    (void)!write(gAtTheSeam, &c, 1);
    (void)!read(gGoOn, &c, 1);
}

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
        int turn = semget(mKey, 1, 0);
        if (turn >= 0)
            semctl(turn, 0, IPC_RMID);
        FWUpdaterDetection::setSegmentKey(FWUpdaterDetection::kSegmentKey);
    }

    // How a forked holder of the flag behaves.
    enum class Holder {
        Registers, // registers; unregisters when let go
        Pauses,    // registers; unregisters when let go, pausing at the seam
        Crashes,   // registers; ends without unregistering when let go
        Writes,    // writes its value into a segment of its own making
    };
    // Forks a process that holds the flag until the test lets it go
    // (ReleaseHolder lets the holders go in the order they started).
    void StartHolder(Holder kind, uint32_t value = 0)
    {
        Child child;
        ASSERT_EQ(pipe(child.ready), 0);
        ASSERT_EQ(pipe(child.release), 0);
        child.pid = fork();
        ASSERT_GE(child.pid, 0);
        if (child.pid == 0) {
            bool ok;
            if (kind != Holder::Writes) {
                ok = fwupdateRegister();
            } else {
                int id = shmget(mKey, 4, IPC_CREAT | 0644);
                void* at = id >= 0 ? shmat(id, nullptr, 0) : reinterpret_cast<void*>(-1);
                ok = at != reinterpret_cast<void*>(-1);
                if (ok)
                    *static_cast<uint32_t*>(at) = value;
            }
            char c = ok ? 'y' : 'n';
            (void)!write(child.ready[1], &c, 1);
            (void)!read(child.release[0], &c, 1);
            if (kind == Holder::Pauses) {
                gAtTheSeam = child.ready[1];
                gGoOn = child.release[0];
                FWUpdaterDetection::setLeaveSeam(&PauseAtTheSeam);
            }
            if (kind == Holder::Registers || kind == Holder::Pauses)
                fwupdateUnRegister();
            _exit(ok ? 0 : 1);
        }
        char c = 0;
        ASSERT_EQ(read(child.ready[0], &c, 1), 1);
        ASSERT_EQ(c, 'y');
        mChildren.push_back(child);
    }
    // Lets the first holder go and waits until it paused at the seam.
    void PauseHolderLeaving()
    {
        ASSERT_FALSE(mChildren.empty());
        char c = 'x';
        ASSERT_EQ(write(mChildren.front().release[1], &c, 1), 1);
        ASSERT_EQ(read(mChildren.front().ready[0], &c, 1), 1);
        ASSERT_EQ(c, 's');
    }
    // Updaters waiting for their turn to register or unregister.
    int WaitingForTheirTurn() const
    {
        int turn = semget(mKey, 1, 0);
        return turn >= 0 ? semctl(turn, 0, GETZCNT) : 0;
    }
    void ReleaseHolder()
    {
        ASSERT_FALSE(mChildren.empty());
        Child child = mChildren.front();
        mChildren.erase(mChildren.begin());
        char c = 'x';
        ASSERT_EQ(write(child.release[1], &c, 1), 1);
        int status = 0;
        waitpid(child.pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        for (int fd : {child.ready[0], child.ready[1], child.release[0], child.release[1]})
            close(fd);
    }
    bool SegmentExists() const { return shmget(mKey, 4, 0) >= 0; }

    struct Child {
        pid_t pid = -1;
        int ready[2] = {-1, -1};
        int release[2] = {-1, -1};
    };
    key_t mKey = 0;
    std::vector<Child> mChildren;
};

TEST_F(FWUpdaterFlag, AbsentWrongAndRegistered)
{
    {
        Capture capture;
        EXPECT_FALSE(fwUpdaterActive());
        EXPECT_EQ(capture.Text(), "fwUpdaterActive: No updater detected\n");
        EXPECT_EQ(_OSShmID, -1);
    }
    StartHolder(Holder::Writes, 1);
    {
        Capture capture;
        EXPECT_FALSE(fwUpdaterActive());
        EXPECT_EQ(capture.Text(), "fwUpdaterActive wrong shm value: 0x1\n");
    }
    ReleaseHolder();
    TearDown(); // the holder left its segment: remove it
    SetUp();

    StartHolder(Holder::Registers);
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

// The flag stays while any updater holds it: the first of two to leave does
// not take it from the other, and one that ended without unregistering (a
// crash; the system detached it) leaves a flag no updater holds, which reads
// as no updater.
TEST_F(FWUpdaterFlag, SetWhileAnUpdaterHoldsIt)
{
    StartHolder(Holder::Registers);
    StartHolder(Holder::Registers);
    ReleaseHolder();
    EXPECT_TRUE(fwUpdaterActive());
    ReleaseHolder();
    EXPECT_FALSE(fwUpdaterActive());
    EXPECT_FALSE(SegmentExists()); // the last one removed it

    StartHolder(Holder::Crashes);
    EXPECT_TRUE(fwUpdaterActive());
    ReleaseHolder();
    {
        Capture capture;
        EXPECT_FALSE(fwUpdaterActive());
        EXPECT_EQ(capture.Text(), "fwUpdaterActive: the flag is left but no updater holds it\n");
    }
    StartHolder(Holder::Registers); // the next updater takes the flag up again
    EXPECT_TRUE(fwUpdaterActive());
    ReleaseHolder();
    EXPECT_FALSE(SegmentExists());
}

// An updater registering while the last holder leaves, between the holder's
// look at the attachments and its removal of the segment (forced at the
// seam): the registration waits for the holder's turn to end and its flag
// stays. Registering at once, it attached the segment the holder then
// removed from the key, and the flag read absent.
TEST_F(FWUpdaterFlag, ARegistrationWhileTheLastHolderLeavesKeepsItsFlag)
{
    StartHolder(Holder::Pauses);
    PauseHolderLeaving();
    std::atomic<bool> registered{false};
    std::thread updater([&] { registered = fwupdateRegister(); });
    while (!registered && WaitingForTheirTurn() == 0)
        std::this_thread::yield();
    ReleaseHolder();
    updater.join();
    EXPECT_TRUE(registered);
    EXPECT_TRUE(fwUpdaterActive());
    fwupdateUnRegister();
    EXPECT_FALSE(SegmentExists());
}

} // namespace
