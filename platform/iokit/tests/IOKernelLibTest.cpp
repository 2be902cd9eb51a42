/*
 * Exercises the kernel-side library through its public calls: allocation with failure injection
 * and hooks, locks, semaphores, threads, memory mappings, power notices, user clients and logging.
 * PowerWatcher and ToyClient are small driver classes that record what reaches them, and the tests
 * compare those records with what was sent. Failure injection and the allocation hook are
 * process-wide, so the tests that set them clear them again before they end.
 */
#include "platform/iokit/kernel/IOLib.h"
#include "platform/iokit/kernel/IOUserClient.h"
#include "platform/iokit/testing/IOKitTesting.h"
#include "platform/system/Log.h"
#include "platform/system/Sleep.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

using namespace platform::iokit;

TEST(IOKernelLib, FailureInjectionRefusesTheChosenAllocations)
{
    // One allocation passes and the next one fails, so the IOMalloc works, the lock is refused and
    // the descriptor is made normally.
    test::FailKernelAllocations(1, 1);
    void* first = IOMalloc(16);
    IOLock* second = IOLockAlloc();
    IOBufferMemoryDescriptor* third = IOBufferMemoryDescriptor::withCapacity(64, kIODirectionInOut);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    IOFree(first, 16);
    third->release();
    test::FailKernelAllocations(0);
}

TEST(IOKernelLib, AnAllocationHookHearsEachKernelAllocationBeforeItIsMade)
{
    struct Heard {
        int calls = 0;
        long liveAtCall = -1;
    } heard;
    test::OnKernelAllocation(
        [](void* context) {
            auto* h = static_cast<Heard*>(context);
            // Only the first call stores the live count, as that call belongs to the descriptor
            // object itself. Later calls would already see it alive.
            if (h->calls++ == 0)
                h->liveAtCall = LiveObjects();
        },
        &heard);
    const long before = LiveObjects();
    IOBufferMemoryDescriptor* md = IOBufferMemoryDescriptor::withCapacity(64, kIODirectionInOut);
    void* bytes = IOMalloc(16);
    test::OnKernelAllocation(nullptr, nullptr);
    // Made after the hook is cleared, so it must not raise the count of 3.
    IOFree(IOMalloc(16), 16);
    EXPECT_EQ(heard.calls, 3); // the descriptor, its buffer, the block
    EXPECT_EQ(heard.liveAtCall, before); // the descriptor did not exist yet
    IOFree(bytes, 16);
    md->release();
}

TEST(IOKernelLib, LockTryLockFailsWhileHeld)
{
    IOLock* lock = IOLockAlloc();
    IOLockLock(lock);
    // Starts as true so that a false result can only come from the other thread's failed attempt.
    bool other = true;
    std::thread([&] { other = IOLockTryLock(lock); }).join();
    EXPECT_FALSE(other);
    IOLockUnlock(lock);
    // A successful try takes the lock, so it is unlocked once more before being freed.
    EXPECT_TRUE(IOLockTryLock(lock));
    IOLockUnlock(lock);
    IOLockFree(lock);
}

TEST(IOKernelLib, SemaphoreTimedWaitFollowsTheVirtualClock)
{
    platform::clock::ScopedVirtual clock;
    semaphore_t s = nullptr;
    ASSERT_EQ(semaphore_create(current_task(), &s, SYNC_POLICY_FIFO, 0), KERN_SUCCESS);
    kern_return_t result = KERN_SUCCESS;
    // The timeout is in seconds and nanoseconds, so this waits 5 ms, exactly what the clock is
    // advanced by below.
    std::thread waiter([&] { result = semaphore_timedwait(s, {0, 5'000'000}); });
    // The waiter must be asleep before the clock moves. Otherwise its deadline could be counted
    // from the later time and never be reached.
    ASSERT_TRUE(platform::clock::WaitForSleepers(1));
    platform::clock::Advance(5 * platform::clock::kNsPerMs);
    waiter.join();
    EXPECT_EQ(result, KERN_OPERATION_TIMED_OUT);
    // A timed-out wait must leave the semaphore usable: this signal is the one the next wait
    // takes, so that wait returns.
    EXPECT_EQ(semaphore_signal(s), KERN_SUCCESS);
    EXPECT_EQ(semaphore_wait(s), KERN_SUCCESS);
    EXPECT_EQ(semaphore_destroy(current_task(), s), KERN_SUCCESS);
}

TEST(IOKernelLib, KernelThreadRunsItsContinuationWithItsOwnHandle)
{
    struct Ctx {
        semaphore_t done = nullptr;
        std::atomic<bool> sawHandle{false};
    } ctx;
    EXPECT_EQ(semaphore_create(kernel_task, &ctx.done, SYNC_POLICY_FIFO, 0), KERN_SUCCESS);
    thread_t t = nullptr;
    ASSERT_EQ(kernel_thread_start(
                  [](void* p, wait_result_t) {
                      auto* c = static_cast<Ctx*>(p);
                      // The fields are period, computation, constraint and preemptible; the
                      // computation fits within the constraint, and the constraint within the
                      // period.
                      thread_time_constraint_policy_data policy{1000000, 300000, 900000, 1};
                      c->sawHandle = current_thread() != nullptr &&
                                     thread_policy_set(current_thread(), THREAD_TIME_CONSTRAINT_POLICY,
                                                       (thread_policy_t)&policy,
                                                       THREAD_TIME_CONSTRAINT_POLICY_DATA_COUNT) == KERN_SUCCESS;
                      // Signalled last, because the test may leave the scope that holds the
                      // context as soon as its wait returns. The result is stored before it.
                      EXPECT_EQ(semaphore_signal(c->done), KERN_SUCCESS);
                  },
                  &ctx, &t),
              KERN_SUCCESS);
    EXPECT_EQ(semaphore_wait(ctx.done), KERN_SUCCESS);
    EXPECT_TRUE(ctx.sawHandle);
    // Gives back the thread reference that kernel_thread_start handed out.
    thread_deallocate(t);
    EXPECT_EQ(semaphore_destroy(kernel_task, ctx.done), KERN_SUCCESS);
}

TEST(IOKernelLib, MappingShowsTheDescriptorsBytes)
{
    long baseline = LiveObjects();
    IOBufferMemoryDescriptor* md = IOBufferMemoryDescriptor::withOptions(kIODirectionInOut, 30480, PAGE_SIZE);
    ASSERT_NE(md, nullptr);
    EXPECT_EQ(uintptr_t(md->getBytesNoCopy()) % PAGE_SIZE, 0u);
    EXPECT_EQ(static_cast<unsigned char*>(md->getBytesNoCopy())[100], 0); // zero-filled
    std::memcpy(md->getBytesNoCopy(), "driver", 6);
    IOMemoryMap* map = md->createMappingInTask(current_task(), 0, kIOMapAnywhere);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->getLength(), 30480u);
    EXPECT_EQ(std::memcmp(reinterpret_cast<void*>(map->getVirtualAddress()), "driver", 6), 0);
    // The range would end at 30000 + 1000 = 31000, beyond the 30480 bytes of the descriptor.
    EXPECT_EQ(md->createMappingInTask(current_task(), 0, 0, 30000, 1000), nullptr); // past the end
    md->release();
    map->release(); // the map kept the descriptor alive
    // The count returns to the baseline only if releasing the map also let go of the descriptor.
    EXPECT_EQ(LiveObjects(), baseline);
}

// Records each notice as "will" or "did" with flags/state, so one string shows both the values and
// their order. Returning kIOPMAckImplied means that no later acknowledgement follows.
class PowerWatcher : public IOService {
    OSDeclareDefaultStructors(PowerWatcher)
public:
    IOReturn powerStateWillChangeTo(IOPMPowerFlags flags, unsigned long state, IOService*) override
    {
        mLog += "will " + std::to_string(flags) + "/" + std::to_string(state) + ";";
        return kIOPMAckImplied;
    }
    IOReturn powerStateDidChangeTo(IOPMPowerFlags flags, unsigned long state, IOService*) override
    {
        mLog += "did " + std::to_string(flags) + "/" + std::to_string(state) + ";";
        return kIOPMAckImplied;
    }
    std::string mLog;
};
OSDefineMetaClassAndStructors(PowerWatcher, IOService)

TEST(IOKernelLib, RootDomainTellsInterestedDriversOfSleepAndWake)
{
    PowerWatcher* w = OSTypeAlloc(PowerWatcher);
    EXPECT_TRUE(w->init());
    IOService::getPMRootDomain()->registerInterestedDriver(w);
    test::SystemSleep();
    test::SystemWake(kIOPMPowerOn, 4);
    EXPECT_EQ(IOService::getPMRootDomain()->deRegisterInterestedDriver(w), kIOReturnSuccess);
    // Sent after deregistration, so it must add nothing to the log.
    test::SystemSleep();
    EXPECT_EQ(w->mLog, "will 4/2;did 4/2;will 2/4;did 2/4;");
    w->release();
}

// A user client with one structure method and one scalar method in a
// dispatch table, and one index method.
class ToyClient : public IOUserClient {
    OSDeclareDefaultStructors(ToyClient)
public:
    static IOReturn Echo(OSObject*, void*, IOExternalMethodArguments* a)
    {
        // Relies on the dispatch table, which fixes both sizes at 8, so the copy fits the output.
        std::memcpy(a->structureOutput, a->structureInput, a->structureInputSize);
        return kIOReturnSuccess;
    }
    static IOReturn Twice(OSObject*, void*, IOExternalMethodArguments* a)
    {
        a->scalarOutput[0] = a->scalarInput[0] * 2;
        return kIOReturnSuccess;
    }
    IOReturn externalMethod(UInt32 selector, IOExternalMethodArguments* a, IOExternalMethodDispatch* d = nullptr,
                            OSObject* target = nullptr, void* ref = nullptr) override
    {
        // After the function come the required scalar input count, structure input size, scalar
        // output count and structure output size. Echo takes and returns 8 bytes; Twice takes and
        // returns one scalar.
        static IOExternalMethodDispatch table[] = {
            {&ToyClient::Echo, 0, 8, 0, 8},
            {&ToyClient::Twice, 1, 0, 1, 0},
        };
        if (selector < 2)
            return IOUserClient::externalMethod(selector, a, &table[selector], target, ref);
        // Selectors from 2 up have no table entry here, and the base class then asks
        // getTargetAndMethodForIndex for a method.
        return IOUserClient::externalMethod(selector, a, d, target, ref);
    }
    // The six pointer parameters match IOMethod, the type it is cast to and called through.
    IOReturn Sized(void* in, void* out, void* inSize, void* outSize, void*, void*)
    {
        // The input size travels in the pointer value itself, while the output size is behind a
        // pointer. Input 3 and output 5 are stored as {3, 5}.
        mLastSizes = {uintptr_t(inSize), *static_cast<IOByteCount*>(outSize)};
        (void)in;
        (void)out;
        return kIOReturnSuccess;
    }
    IOExternalMethod* getTargetAndMethodForIndex(IOService** target, UInt32 index) override
    {
        // The object field is null because the receiver is handed back through target instead.
        static IOExternalMethod method = {nullptr, (IOMethod)&ToyClient::Sized, kIOUCStructIStructO, 4, 4};
        if (index != 2)
            return nullptr;
        *target = this;
        return &method;
    }
    IOReturn clientClose() override
    {
        // Only counts, so that a test can tell a single close from a repeated one.
        ++mCloses;
        return kIOReturnSuccess;
    }
    std::pair<uint64_t, uint64_t> mLastSizes{};
    int mCloses = 0;
};
OSDefineMetaClassAndStructors(ToyClient, IOUserClient)

IOExternalMethodArguments Args(const void* in, UInt32 inSize, void* out, UInt32 outSize, const UInt64* scalars = nullptr,
                               UInt32 nScalars = 0, UInt64* outScalars = nullptr, UInt32 nOut = 0)
{
    // Zeroed first, so the fields that are not set below stay null or 0.
    IOExternalMethodArguments a{};
    a.structureInput = in;
    a.structureInputSize = inSize;
    a.structureOutput = out;
    a.structureOutputSize = outSize;
    a.scalarInput = scalars;
    a.scalarInputCount = nScalars;
    a.scalarOutput = outScalars;
    a.scalarOutputCount = nOut;
    return a;
}

TEST(IOKernelLib, DispatchTableChecksCountsAndSizes)
{
    ToyClient* c = OSTypeAlloc(ToyClient);
    ASSERT_TRUE(c->initWithTask(current_task(), nullptr, 0));
    // Both arrays are zero after their text, so the 8 echoed bytes still form a terminated string
    // for the comparison below.
    char in[16] = "12345678", out[16] = {};
    UInt64 scalar = 21, result = 0;
    // The cases run in order on one client and share the buffers. Selectors 0 and 1 each get one
    // matching call and two with a single count or size off by one, and selector 3 has no method
    // at all.
    struct Case {
        UInt32 selector;
        IOExternalMethodArguments args;
        IOReturn expected;
    } cases[] = {
        {0, Args(in, 8, out, 8), kIOReturnSuccess},
        {0, Args(in, 7, out, 8), kIOReturnBadArgument},
        {0, Args(in, 8, out, 9), kIOReturnBadArgument},
        {1, Args(nullptr, 0, nullptr, 0, &scalar, 1, &result, 1), kIOReturnSuccess},
        {1, Args(nullptr, 0, nullptr, 0, &scalar, 0, &result, 1), kIOReturnBadArgument},
        {1, Args(nullptr, 0, nullptr, 0, &scalar, 1, &result, 2), kIOReturnBadArgument},
        {2, Args(in, 3, out, 5), kIOReturnSuccess}, // index form: sizes reach the method
        {3, Args(in, 4, out, 4), kIOReturnUnsupported},
    };
    for (auto& tc : cases)
        EXPECT_EQ(c->externalMethod(tc.selector, &tc.args), tc.expected) << "selector " << tc.selector;
    EXPECT_STREQ(out, "12345678");
    // 21 doubled by the one accepted call to Twice.
    EXPECT_EQ(result, 42u);
    EXPECT_EQ(c->mLastSizes, (std::pair<uint64_t, uint64_t>{3, 5}));
    c->release();
}

TEST(IOKernelLib, KilledTaskClosesItsClientsThroughClientDied)
{
    task_t t = test::CreateTask("victim");
    ToyClient* mine = OSTypeAlloc(ToyClient);
    // Belongs to the current task, to show that the kill reaches only the clients of the killed
    // task.
    ToyClient* other = OSTypeAlloc(ToyClient);
    EXPECT_TRUE(mine->initWithTask(t, nullptr, 0));
    EXPECT_TRUE(other->initWithTask(current_task(), nullptr, 0));
    test::KillTask(t);
    test::KillTask(t); // once only
    // Readable because the kill closes the client without dropping the reference held by the test.
    EXPECT_EQ(mine->mCloses, 1);
    EXPECT_EQ(other->mCloses, 0);
    EXPECT_FALSE(test::TaskAlive(t));
    mine->release();
    other->release();
    test::ReleaseTask(t);
}

TEST(IOKernelLib, LogGoesToTheKernelChannel)
{
    platform::log::Capture capture;
    IOLog("USB: %s %d\n", "value", 3);
    // The text arrives formatted and with its newline kept.
    EXPECT_EQ(capture.Text(platform::log::Channel::Kernel), "USB: value 3\n");
}

} // namespace
