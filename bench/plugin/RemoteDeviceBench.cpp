// The remote device's MIDI paths: the controller filter per audio-thread
// event and one walk over a full pending list, processMidiEvent for a
// channel message and a 524-byte single dump, getChunk of a sixteen-part
// model, and a host value's visit with the lock state it publishes.
#include "cmake/BuildPaths.h"
#include "device/registry/TalvoDeviceDefinitions.h"
#include "framework/resources/testing/ScopedThisBundle.h"
#include "platform/system/testing/TempRoot.h"
#include "plugin/devicelink/TalvoDeviceObject.h"
#include "plugin/model/SectionParameter.h"
#include "plugin/remote/ControllerFilter.h"
#include "plugin/remote/RemoteDevice.h"
#include "plugin/repository/PatchTemplates.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

void LockGlobalSemaphore() {}
void UnLockGlobalSemaphore() {}

namespace {

const char* const kBundle = "/Library/Audio/Plug-Ins/VST/Talvo ZN.vst";

struct NullWriter : CControllerFilter::Writer {
    bool writePackets(unsigned char*, unsigned long) override { return true; }
};

// A device link that takes every message and has no device.
class SinkDeviceObject : public TalvoDeviceObject {
public:
    bool initialize() override { return true; }
    void SendMidiEvent(const unsigned char*, unsigned long, long, int) override {}
};

// A sixteen-part remote device over the shipped definitions.
struct Model {
    Model()
    {
        for (const char* name : {"remotedevice.xml", "editordevice.xml", "automation.xml"}) {
            std::ifstream in(std::string(TALVO_REMOTE_RESOURCE_SOURCES) + "/" + name, std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            root.WriteFile(std::string(kBundle) + "/Contents/Resources/" + name, bytes.str());
        }
        bundle = std::make_unique<Morvex::IO::test::ScopedThisBundle>(kBundle);
        device = std::make_unique<CRemoteDevice>();
        device->setDeviceDefinition(&kTalvoDeviceDefinitions[0]);
        device->setDeviceObjectFactory([] { return new SinkDeviceObject(); });
        device->init();
        device->idle();
    }
    platform::test::TempRoot root;
    std::unique_ptr<Morvex::IO::test::ScopedThisBundle> bundle;
    std::unique_ptr<CRemoteDevice> device;
};

void BM_FilterControllerEvent(benchmark::State& state)
{
    auto filter = std::make_unique<CControllerFilter>();
    unsigned char message[] = {0xB0, 74, 0};
    for (auto _ : state) {
        message[0] = static_cast<unsigned char>(0xB0 | (message[2] & 0x0F));
        message[2] = static_cast<unsigned char>((message[2] + 1) & 0x7F);
        benchmark::DoNotOptimize(filter->take(message, sizeof message, 2));
    }
}
BENCHMARK(BM_FilterControllerEvent);

void BM_ProcessFilteredEventsFullList(benchmark::State& state)
{
    auto filter = std::make_unique<CControllerFilter>();
    NullWriter writer;
    uint64_t tick = 1;
    for (auto _ : state) {
        state.PauseTiming();
        // Every controller of every channel pending: a full list.
        for (int channel = 0; channel < 16; ++channel)
            for (int number = 0; number < 120; ++number) {
                const unsigned char message[] = {static_cast<unsigned char>(0xB0 | channel),
                                                 static_cast<unsigned char>(number), 1};
                filter->take(message, sizeof message, 2);
            }
        state.ResumeTiming();
        benchmark::DoNotOptimize(filter->emit(824, tick += 2, writer));
    }
}
BENCHMARK(BM_ProcessFilteredEventsFullList);

void BM_ProcessMidiEvent(benchmark::State& state)
{
    Model model;
    std::vector<unsigned char> message;
    if (state.range(0) == 3) {
        message = {0xB1, 7, 100};
    } else {
        message.assign(kInitPatchTemplate, kInitPatchTemplate + kLongDumpLength);
        message[7] = 0;
        message[8] = 1;
    }
    int n = 0;
    for (auto _ : state) {
        model.device->processMidiEvent(message.data(), message.size(), 0, false, 0);
        if (++n % 1000 == 0) {
            state.PauseTiming();
            model.device->processIncomingEvents();
            state.ResumeTiming();
        }
    }
    model.device->processIncomingEvents();
}
BENCHMARK(BM_ProcessMidiEvent)->Arg(3)->Arg(kLongDumpLength);

void BM_GetChunkSixteenParts(benchmark::State& state)
{
    Model model;
    for (auto _ : state) {
        void* data = nullptr;
        benchmark::DoNotOptimize(model.device->getChunk(&data));
    }
}
BENCHMARK(BM_GetChunkSixteenParts);

// A host value applied in a visit of the gate. Argument "kind" 0: the
// value the slot has (nothing changes); 1: a value no section holds changes
// (the lock state's inputs compared, nothing built); 2: a locked value
// changes (its part's lock state built again and published). "locked" 1:
// every section of every part locked, 0: none. The visit's parameter
// message goes to a device link that takes it.
void BM_HostValueVisit(benchmark::State& state)
{
    Model model;
    CRemoteDevice& device = *model.device;
    {
        CModelGate::Hold hold(device.modelGate());
        for (CSectionParameter* section : device.definitions().getSections())
            for (int part = 0; part < CRemoteDevice::kParts; ++part)
                section->setValue(part, int(state.range(1)), false);
    }
    const int kind = int(state.range(0));
    device.automation().assign(0, device.getParameterInstance(kind == 2 ? "Osc 1/Shape" : "Common/Patch Volume", 1));
    int n = 0;
    for (auto _ : state)
        device.setAutomationValue(0, float(kind == 0 ? 20 : 20 + (++n & 1)) / 127.0f);
}
BENCHMARK(BM_HostValueVisit)->ArgNames({"kind", "locked"})->Args({0, 0})->Args({0, 1})->Args({1, 1})->Args({2, 1});

} // namespace
