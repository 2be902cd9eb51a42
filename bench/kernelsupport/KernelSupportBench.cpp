// Costs on the service thread's path: one pass of the 1 ms loop around the
// work function (budget 300 us per pass), the silent tracer scopes that
// most driver functions open, and the service-lock handshake.
#include "drivers/kernel/support/KeThread.h"
#include "drivers/kernel/support/QvIOTrace.h"

#include <benchmark/benchmark.h>

namespace {

void Work(void* p)
{
    ++*static_cast<uint64_t*>(p);
}

void ServicePass(benchmark::State& state)
{
    KeThread::setManualStep(true);
    KeThread thread;
    thread.init();
    uint64_t passes = 0;
    if (!thread.create(&passes)) {
        state.SkipWithError("the service thread did not start");
        return;
    }
    thread.setService(&Work);
    for (auto _ : state)
        thread.step();
    thread.term();
    benchmark::DoNotOptimize(passes);
}
BENCHMARK(ServicePass);

void SilentTraceScope(benchmark::State& state)
{
    for (auto _ : state) {
        QvIOTrace scope(nullptr, 0);
        scope.trace("never written", 1);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(SilentTraceScope);

void ServiceLockHandshake(benchmark::State& state)
{
    KeThread thread;
    thread.init();
    for (auto _ : state) {
        if (!thread.serviceLock()) {
            state.SkipWithError("the service lock was refused");
            break;
        }
        thread.serviceUnlock();
    }
}
BENCHMARK(ServiceLockHandshake);

} // namespace
