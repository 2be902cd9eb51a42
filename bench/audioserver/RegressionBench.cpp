// The regression clock fits up to 1000 pairs every 50 ms on its own thread:
// one pass (fetch, fit, outlier step, second fit, publication) must take a
// small fraction of that period.
#include "drivers/audioserver/Clock/JvLinearRegression.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

void Fetch(void*, uint32_t& count, double* sampleTimes, double* hostTimes)
{
    count = JvLinearRegression::kMaxPairs;
    for (uint32_t i = 0; i < count; ++i) {
        sampleTimes[i] = 1000.0 + 512.0 * i;
        hostTimes[i] = 5000.0 + 22675.7 * sampleTimes[i] + double(i % 7); // a little jitter
    }
}

void BM_RegressionPass(benchmark::State& state)
{
    auto lr = std::make_unique<JvLinearRegression>();
    lr->setDataFetcher(lr.get(), &Fetch);
    lr->init(22675.7, 1.0);
    for (auto _ : state)
        lr->runPass();
    double slope = 0, offset = 0, correlation = 0;
    lr->getLRParameters(slope, offset, correlation);
    benchmark::DoNotOptimize(slope);
}
BENCHMARK(BM_RegressionPass);

} // namespace
