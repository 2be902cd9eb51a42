#include "drivers/tools/FWUpdaterDetection.h"

#include "platform/system/Log.h"

#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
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

// A holder of the flag in this process (the test's own calls, as any of its
// threads would make them) or in a process of its own, told by a byte what
// to do: 'r' registers, 'u' unregisters, 'q' ends.
class FlagHolder {
public:
    explicit FlagHolder(bool elsewhere) : mElsewhere(elsewhere)
    {
        if (!mElsewhere)
            return;
        if (pipe(mTo) != 0 || pipe(mFrom) != 0)
            return;
        mPid = fork();
        if (mPid == 0) {
            char c = 0;
            while (read(mTo[0], &c, 1) == 1 && c != 'q') {
                char answer = c == 'r' ? (fwupdateRegister() ? 'y' : 'n') : (fwupdateUnRegister(), 'd');
                (void)!write(mFrom[1], &answer, 1);
            }
            _exit(0);
        }
    }
    ~FlagHolder()
    {
        if (mPid > 0) {
            Tell('q');
            waitpid(mPid, nullptr, 0);
        }
        for (int fd : {mTo[0], mTo[1], mFrom[0], mFrom[1]})
            if (fd >= 0)
                close(fd);
    }
    FlagHolder(const FlagHolder&) = delete;
    FlagHolder& operator=(const FlagHolder&) = delete;

    bool Register()
    {
        if (!mElsewhere)
            return fwupdateRegister();
        Tell('r');
        return Answer() == 'y';
    }
    void Unregister()
    {
        if (!mElsewhere)
            return fwupdateUnRegister();
        Tell('u');
        Answer();
    }

private:
    void Tell(char c) { (void)!write(mTo[1], &c, 1); }
    char Answer()
    {
        char c = 0;
        return read(mFrom[0], &c, 1) == 1 ? c : 0;
    }

    bool mElsewhere;
    pid_t mPid = -1;
    int mTo[2] = {-1, -1};
    int mFrom[2] = {-1, -1};
};

std::function<void()> gDuringCheck;
void RunDuringCheck()
{
    if (gDuringCheck)
        gDuringCheck();
}

// The flag's rule over every interleaving of two holders, each registering
// and then unregistering, both in this process, one here and one in another
// process, or both elsewhere: after every step the flag reads set exactly
// while a registration is not yet matched. In each interleaving a check may
// also be held between its look-up and its attach while the next one or two
// steps run (a holder leaving and another arriving in that gap). Two holders
// of one process lost the flag when the first of them left; a check whose
// attach failed there unregistered this process's new holder.
TEST_F(FWUpdaterFlag, SetExactlyWhileARegistrationIsUnmatched)
{
    struct Op {
        int holder;
        bool registers;
    };
    const std::array<std::array<bool, 2>, 4> placements = {{{false, false}, {false, true}, {true, false}, {true, true}}};
    // Every run ends with each holder's registration matched, so the same
    // holders serve all runs.
    FlagHolder here[2] = {FlagHolder(false), FlagHolder(false)};
    FlagHolder there[2] = {FlagHolder(true), FlagHolder(true)};
    FWUpdaterDetection::setCheckSeam(&RunDuringCheck);
    int order[4] = {0, 0, 1, 1}; // holder of each step; each holder's first step registers
    do {
        for (const auto& elsewhere : placements) {
            // -1: no check held; else the check is held before step `from`
            // while `count` steps run.
            for (int from = -1; from < 4; ++from) {
                for (int count = 1; count <= (from < 0 ? 1 : std::min(2, 4 - from)); ++count) {
                    FlagHolder* holders[2] = {elsewhere[0] ? &there[0] : &here[0], elsewhere[1] ? &there[1] : &here[1]};
                    std::vector<Op> ops;
                    bool seen[2] = {false, false};
                    for (int h : order) {
                        ops.push_back({h, !seen[h]});
                        seen[h] = true;
                    }
                    int registered = 0;
                    std::string trace = std::string(elsewhere[0] ? "A elsewhere" : "A here") +
                                        (elsewhere[1] ? ", B elsewhere:" : ", B here:");
                    auto run = [&](const Op& op) {
                        trace += std::string(" ") + char('A' + op.holder) + (op.registers ? "+" : "-");
                        if (op.registers) {
                            ASSERT_TRUE(holders[op.holder]->Register()) << trace;
                            ++registered;
                        } else {
                            holders[op.holder]->Unregister();
                            --registered;
                        }
                    };
                    for (int i = 0; i < 4;) {
                        if (i == from) {
                            trace += " [check held";
                            bool held = false;
                            auto steps = [&] {
                                held = true;
                                for (int k = 0; k < count; ++k)
                                    run(ops[size_t(i + k)]);
                            };
                            gDuringCheck = steps;
                            fwUpdaterActive();
                            gDuringCheck = nullptr;
                            trace += " ]";
                            if (!held) // no segment: the check ended at its look-up
                                steps();
                            i += count;
                        } else {
                            run(ops[size_t(i++)]);
                        }
                        ASSERT_EQ(fwUpdaterActive(), registered > 0) << trace;
                    }
                    EXPECT_FALSE(SegmentExists()) << trace;
                    EXPECT_EQ(_OSShmID, -1) << trace;
                }
            }
        }
    } while (std::next_permutation(order, order + 4));
    FWUpdaterDetection::setCheckSeam(nullptr);
}

} // namespace
