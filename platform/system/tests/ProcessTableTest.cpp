// The process table: size first, then the records; a buffer too small and
// names other than the whole table are refused.
#include "platform/system/ProcessTable.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <unistd.h>
#include <vector>

namespace {

namespace proc = platform::proc;

TEST(ProcessTableTest, SizeThenTableHoldsThisProcess)
{
    int name[4] = {proc::CTL_KERN, proc::KERN_PROC, proc::KERN_PROC_ALL, 0};
    size_t bytes = 0;
    ASSERT_EQ(proc::sysctl(name, 4, nullptr, &bytes, nullptr, 0), 0);
    ASSERT_GT(bytes, 0u);
    std::vector<proc::kinfo_proc> table(bytes / sizeof(proc::kinfo_proc));
    ASSERT_EQ(proc::sysctl(name, 4, table.data(), &bytes, nullptr, 0), 0);
    table.resize(bytes / sizeof(proc::kinfo_proc));
    bool found = false;
    for (const proc::kinfo_proc& p : table) {
        if (p.kp_proc.p_pid == getpid()) {
            found = true;
            EXPECT_LT(p.kp_proc.p_stat, proc::SZOMB);
            EXPECT_NE(p.kp_proc.p_comm[0], 0);
        }
    }
    EXPECT_TRUE(found);

    proc::kinfo_proc one;
    size_t small = 0; // this process alone needs more
    errno = 0;
    EXPECT_EQ(proc::sysctl(name, 4, &one, &small, nullptr, 0), -1);
    EXPECT_EQ(errno, ENOMEM);

    int other[3] = {proc::CTL_KERN, 99, 0};
    errno = 0;
    EXPECT_EQ(proc::sysctl(other, 3, nullptr, &bytes, nullptr, 0), -1);
    EXPECT_EQ(errno, ENOTSUP);
}

// An injected process appears first, shadows the real one of its pid, keeps
// at most 16 characters of its name, and is gone once removed.
TEST(ProcessTableTest, InjectedProcessesShadowTheSystemsOwn)
{
    auto lookUp = [](int32_t pid, proc::extern_proc& out) {
        int name[4] = {proc::CTL_KERN, proc::KERN_PROC, proc::KERN_PROC_ALL, 0};
        size_t bytes = 0;
        proc::sysctl(name, 4, nullptr, &bytes, nullptr, 0);
        std::vector<proc::kinfo_proc> table(bytes / sizeof(proc::kinfo_proc));
        if (proc::sysctl(name, 4, table.data(), &bytes, nullptr, 0) != 0)
            return false;
        table.resize(bytes / sizeof(proc::kinfo_proc));
        for (const proc::kinfo_proc& p : table) {
            if (p.kp_proc.p_pid == pid) {
                out = p.kp_proc;
                return true;
            }
        }
        return false;
    };
    proc::InjectProcess(getpid(), "PRO TOOLS EXPRESS 11");
    proc::InjectProcess(0x7ffffff0, "Cubase 10.5", proc::SZOMB);
    proc::extern_proc found{};
    ASSERT_TRUE(lookUp(getpid(), found));
    EXPECT_STREQ(found.p_comm, "PRO TOOLS EXPRES");
    ASSERT_TRUE(lookUp(0x7ffffff0, found));
    EXPECT_STREQ(found.p_comm, "Cubase 10.5");
    EXPECT_EQ(found.p_stat, proc::SZOMB);

    proc::RemoveInjectedProcess(getpid());
    ASSERT_TRUE(lookUp(getpid(), found));
    EXPECT_STRNE(found.p_comm, "PRO TOOLS EXPRES");
    proc::ClearInjectedProcesses();
    EXPECT_FALSE(lookUp(0x7ffffff0, found));
}

// Listing only the injected processes leaves the system's out (this process
// too) and reads an empty table without a fault.
TEST(ProcessTableTest, OnlyTheInjectedProcessesAreListedWhenAsked)
{
    int name[4] = {proc::CTL_KERN, proc::KERN_PROC, proc::KERN_PROC_ALL, 0};
    const auto read = [&] {
        size_t bytes = 0;
        std::vector<proc::kinfo_proc> table;
        if (proc::sysctl(name, 4, nullptr, &bytes, nullptr, 0) != 0)
            return table;
        table.resize(bytes / sizeof(proc::kinfo_proc));
        if (proc::sysctl(name, 4, table.data(), &bytes, nullptr, 0) != 0)
            return std::vector<proc::kinfo_proc>{};
        table.resize(bytes / sizeof(proc::kinfo_proc));
        return table;
    };
    proc::ListOnlyInjectedProcesses(true);
    EXPECT_TRUE(read().empty());
    proc::InjectProcess(0x7ffffff1, "Audio Hijack");
    const std::vector<proc::kinfo_proc> one = read();
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].kp_proc.p_pid, 0x7ffffff1);
    proc::ListOnlyInjectedProcesses(false);
    EXPECT_GT(read().size(), 1u) << "the system's own are back";
    proc::ClearInjectedProcesses();
}

} // namespace
