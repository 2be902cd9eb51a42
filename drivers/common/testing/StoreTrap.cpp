/*
 * Turns each access that the page protection forbids into a fault, a single step and a call of the
 * observer. Run arms this; OnFault opens the pages and sets the trap flag, and OnStep, entered
 * after the retried instruction, clears the flag, calls the observer and closes the pages again.
 * The handlers know the run only through gTrap, which gOneTrap guards until the run ends, so
 * neither the code nor the observer may start another.
 */
#include "drivers/common/testing/StoreTrap.h"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace drivercommon::test {

namespace {

constexpr greg_t kTrapFlag = 0x100;

struct Trap {
    char* page = nullptr;
    size_t size = 0;
    int trapped = PROT_READ; // the protection that makes the watched accesses fault
    const std::function<void()>* afterAccess = nullptr;
    // Tells the step OnFault asked for from any other SIGTRAP.
    bool stepping = false;
    struct sigaction previousSegv{};
    struct sigaction previousTrap{};
};
Trap gTrap;
std::mutex gOneTrap;

void Protect(int protection)
{
    if (mprotect(gTrap.page, gTrap.size, protection) != 0)
        std::abort();
}

void OnFault(int, siginfo_t* info, void* context)
{
    char* address = static_cast<char*>(info->si_addr);
    if (!gTrap.page || address < gTrap.page || address >= gTrap.page + gTrap.size) {
        // Not ours: the fault repeats under the handler there was before.
        sigaction(SIGSEGV, &gTrap.previousSegv, nullptr);
        return;
    }
    Protect(PROT_READ | PROT_WRITE);
    // Set in the saved registers, so it takes effect when the handler returns and the access is
    // retried.
    static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_EFL] |= kTrapFlag;
    gTrap.stepping = true;
}

void OnStep(int, siginfo_t*, void* context)
{
    if (!gTrap.stepping) {
        sigaction(SIGTRAP, &gTrap.previousTrap, nullptr);
        // A trap, unlike a fault, does not repeat on return, so it is raised anew.
        raise(SIGTRAP);
        return;
    }
    static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_EFL] &= ~kTrapFlag;
    gTrap.stepping = false;
    (*gTrap.afterAccess)();
    // Closed after the observer, whose own accesses to the pages would otherwise fault.
    Protect(gTrap.trapped);
}

} // namespace

void* PageOf(const void* address)
{
    const uintptr_t size = uintptr_t(sysconf(_SC_PAGESIZE));
    // The page size is a power of two: with 4096, 0x12345 gives 0x12000.
    return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(address) & ~(size - 1));
}

namespace {

void Run(void* first, size_t pages, int trapped, const std::function<void()>& code,
         const std::function<void()>& afterAccess)
{
    std::lock_guard one(gOneTrap);
    gTrap.page = static_cast<char*>(first);
    gTrap.size = pages * size_t(sysconf(_SC_PAGESIZE));
    gTrap.trapped = trapped;
    gTrap.afterAccess = &afterAccess;
    gTrap.stepping = false;
    struct sigaction fault{};
    fault.sa_sigaction = OnFault;
    fault.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&fault.sa_mask);
    struct sigaction step = fault;
    step.sa_sigaction = OnStep;
    sigaction(SIGSEGV, &fault, &gTrap.previousSegv);
    sigaction(SIGTRAP, &step, &gTrap.previousTrap);
    // Closed once both handlers stand and opened again before they go, so no trapped access meets
    // the old ones.
    Protect(trapped);
    code();
    Protect(PROT_READ | PROT_WRITE);
    sigaction(SIGTRAP, &gTrap.previousTrap, nullptr);
    sigaction(SIGSEGV, &gTrap.previousSegv, nullptr);
    gTrap.page = nullptr;
}

} // namespace

void TrapStores(void* page, const std::function<void()>& writer, const std::function<void()>& afterStore)
{
    Run(page, 1, PROT_READ, writer, afterStore);
}

void TrapAccesses(void* first, size_t pages, const std::function<void()>& code,
                  const std::function<void()>& afterAccess)
{
    Run(first, pages, PROT_NONE, code, afterAccess);
}

} // namespace drivercommon::test
