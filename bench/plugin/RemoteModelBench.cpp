// The remote model's hot paths: a host value arriving through the
// automation table, a value reported to the host, and reading each model's
// definition documents (the host waits for that while it opens the plug-in).
#include "cmake/BuildPaths.h"
#include "plugin/model/DefinitionSet.h"
#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/model/Softknob.h"
#include "plugin/model/VSTAutomation.h"
#include "platform/system/Log.h"
#include "platform/system/testing/SetupStep.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

std::string Read(const char* name)
{
    // The bytes are read unchanged in binary mode. A file that cannot be opened raises no error
    // here and comes back as an empty string.
    std::ifstream in(std::string(TALVO_REMOTE_RESOURCE_SOURCES) + "/" + name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void Load(CDefinitionSet& set, const std::string& document)
{
    platform::test::RequireStep(
        set.readFromMemory(reinterpret_cast<const unsigned char*>(document.data()), document.size()),
        "loading the shipped definitions");
}

struct Table {
    Table()
    {
        Load(set, Read("remotedevice.xml"));
        cutoff = set.findParameter("Filter 1/Cutoff")->getInstance(0);
        table->assign(0, cutoff);
    }
    // Must stay declared before the table, whose initializer takes this set's address; members are
    // destroyed in reverse, so the set also outlives it.
    CDefinitionSet set {nullptr, nullptr};
    std::unique_ptr<CVSTAutomation> table = std::make_unique<CVSTAutomation>(&set);
    CParameterInstance* cutoff;
};

void BM_SetHostValue(benchmark::State& state)
{
    // Declared before the Table so that it is in place while the definitions load and goes away
    // last.
    platform::log::Capture quiet;
    Table t;
    float value = 0.0f;
    for (auto _ : state) {
        t.table->setHostValue(0, value);
        // Steps by 1/127 and restarts at 0 once 1 is reached, so no two consecutive calls pass the
        // same value.
        value = value >= 1.0f ? 0.0f : value + 1.0f / 127.0f;
    }
}
BENCHMARK(BM_SetHostValue);

void BM_Touch(benchmark::State& state)
{
    platform::log::Capture quiet;
    Table t;
    int value = 0;
    for (auto _ : state) {
        t.cutoff->automateValue(value);
        // The mask wraps 127 to 0: (127 + 1) & 127 = 0.
        value = (value + 1) & 127;
    }
}
BENCHMARK(BM_Touch);

void BM_LoadDefinitions(benchmark::State& state, const char* remote)
{
    platform::log::Capture quiet;
    // Both documents are read before the loop, which keeps file access out of the timing.
    const std::string device = Read(remote);
    const std::string editor = Read("editordevice.xml");
    for (auto _ : state) {
        // Each pass starts with new objects, so their construction and destruction are timed along
        // with the two loads.
        CSoftknobManager softknobs(3);
        CDefinitionSet set(nullptr, &softknobs);
        Load(set, device);
        Load(set, editor);
        benchmark::DoNotOptimize(set.getParameters().size());
    }
}
BENCHMARK_CAPTURE(BM_LoadDefinitions, ZN, "remotedevice.xml")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadDefinitions, Mirel, "remotedeviceMR.xml")->Unit(benchmark::kMillisecond);

} // namespace
