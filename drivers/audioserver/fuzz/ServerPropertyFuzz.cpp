// libFuzzer target: the property calls the Core Audio server makes into the
// server driver, with the sizes, qualifiers and data a host hands over. The
// driver is loaded by its test host once per process, against the real
// kernel driver on the full-stack rig (stepped on the calling thread), and
// its device set up. Each input is a run of calls on the plug-in, the
// device, its streams and controls, or an unknown object: presence,
// settability, size, reads into buffers of exactly the size offered, and
// sets whose data is of the size offered (a private property's value is a
// Core Foundation object made from the input, as the host passes one).
// Nothing may make the driver read or write outside what the host handed
// it (the sanitizers decide).
#include "drivers/audioserver/Plug-In/JvASPlugInDevice.h"
#include "platform/system/testing/FuzzInput.h"
#include "drivers/audioserver/Plug-In/JvASPlugInDriverInterface.h"
#include "drivers/audioserver/Plug-In/testing/DeviceRef.h"
#include "platform/coreaudio/AudioDeviceProperties.h"
#include "platform/coreaudio/testing/PlugInHost.h"
#include "platform/corefoundation/CFData.h"
#include "platform/corefoundation/CFDictionary.h"
#include "platform/corefoundation/CFNumber.h"
#include "platform/corefoundation/CFString.h"
#include "platform/system/Log.h"
#include "sim/rig/FullStackRig.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

// A read hands the host a new reference for the Core Foundation values; the
// target does not keep the table of which selectors do, so the leak check
// would only count those.
extern "C" int __lsan_is_turned_off() { return 1; }

namespace {

using platform::coreaudio::test::PlugInHost;

constexpr AudioObjectPropertySelector Code(const char (&code)[5]) { return CoreAudioFourCC(code); }

// What the driver answers: the standard selectors of its objects and the
// private ones. A value taken past the table is any selector.
constexpr AudioObjectPropertySelector kSelectors[] = {
    Code("bcls"), Code("clas"), Code("stdv"), Code("ownd"), Code("ctrl"), Code("lnam"), Code("lmak"), Code("lchn"),
    Code("cust"), Code("dev#"), Code("rsrc"), Code("uidd"), Code("uid "), Code("muid"), Code("tran"), Code("clkd"),
    Code("livn"), Code("goin"), Code("dflt"), Code("sflt"), Code("ltnc"), Code("stm#"), Code("saft"), Code("nsrt"),
    Code("nsr#"), Code("csrc"), Code("csc#"), Code("lcsn"), Code("dch2"), Code("srnd"), Code("icon"), Code("hidn"),
    Code("akin"), Code("capp"), Code("ring"), Code("fsiz"), Code("fsz#"), Code("bsiz"), Code("sdir"), Code("term"),
    Code("schn"), Code("sfmt"), Code("sfma"), Code("pft "), Code("pfta"), Code("sact"), Code("cscp"), Code("celm"),
    Code("lcsv"), Code("lcdv"), Code("lcdr"), Code("lcsd"), Code("lcds"), Code("bcvl"), Code("scci"), Code("scai"),
    Code("scin"), Code("JvMM"), Code("JvMF"), Code("JvSV"), Code("JvIL"), Code("JvOL"), Code("JvPD"), Code("JvVD"),
    Code("JvDM"), Code("JvDV"), Code("JvFV"), Code("JvRo"), Code("JvSW"), Code("JvDS"), Code("JvFM"), Code("JvFP"),
    Code("JvMB"), Code("JvRB"), Code("JvRM"), Code("JvPC"), Code("JvCS"), Code("JvTy"), Code("JvU1"), Code("JvOS"),
    Code("JvSN"), Code("JvIO"), Code("DbSI"), Code("DbSO"), Code("DbLI"), Code("DbLO"), Code("DbWA"),
};
// Streaming suspended for good would change what later inputs reach.
constexpr AudioObjectPropertySelector kLeftOut = Code("JvSt");
constexpr AudioObjectPropertyScope kScopes[] = {Code("glob"), Code("inpt"), Code("outp"), Code("ptru")};

bool IsPrivate(AudioObjectPropertySelector selector)
{
    const char first = char(selector >> 24), second = char(selector >> 16);
    return (first == 'J' && second == 'v') || (first == 'D' && second == 'b');
}

// The driver loaded into its host with its device set up, once per process
// (never torn down: libFuzzer ends the process).
struct World {
    sim::rig::FullStackRig rig{sim::rig::RigOptions{.mode = sim::rig::ServiceMode::Manual}};
    PlugInHost host;
    AudioObjectID device = 0;

    World()
    {
        platform::log::SetSink(platform::log::Sink::None);
        if (host.Load(&JvASPlugInCreate) != 0 || host.DeviceList().size() != 1)
            return;
        device = host.DeviceList()[0];
        platform::test::Fuzzed(rig.RunUntil([&] { return audioserver::test::DeviceRef(device)->IsInitialized(); }, 3000));
        rig.Run(100);
    }
};

// A heap block of exactly `size` bytes: a read or write past it is caught.
std::unique_ptr<uint8_t[]> Exact(const std::vector<uint8_t>& bytes, size_t size)
{
    std::unique_ptr<uint8_t[]> block(new uint8_t[size]);
    for (size_t i = 0; i < size; ++i)
        block[i] = i < bytes.size() ? bytes[i] : 0;
    return block;
}

// A Core Foundation object of a kind chosen by the input, or null.
[[nodiscard]] CFTypeRef NewObject(FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange<int>(0, 4)) {
    case 0: {
        const SInt32 value = in.ConsumeIntegral<SInt32>();
        return CFNumberCreate(nullptr, kCFNumberSInt32Type, &value);
    }
    case 1: {
        const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 80));
        return CFDataCreate(nullptr, bytes.data(), CFIndex(bytes.size()));
    }
    case 2: {
        // A dictionary of numbers under the input's keys.
        const void* keys[3];
        const void* values[3];
        const int count = in.ConsumeIntegralInRange<int>(0, 3);
        for (int i = 0; i < count; ++i) {
            keys[i] = CFStringCreateWithCString(nullptr, in.ConsumeRandomLengthString(16).c_str(),
                                                kCFStringEncodingASCII);
            const SInt32 value = in.ConsumeIntegral<SInt32>();
            values[i] = CFNumberCreate(nullptr, kCFNumberSInt32Type, &value);
        }
        CFDictionaryRef dictionary = CFDictionaryCreate(nullptr, keys, values, count, &kCFTypeDictionaryKeyCallBacks,
                                                        &kCFTypeDictionaryValueCallBacks);
        for (int i = 0; i < count; ++i) {
            CFRelease(keys[i]);
            CFRelease(values[i]);
        }
        return dictionary;
    }
    case 3:
        return CFStringCreateWithCString(nullptr, in.ConsumeRandomLengthString(24).c_str(), kCFStringEncodingASCII);
    default: return nullptr;
    }
}

void Call(FuzzedDataProvider& in, World& world)
{
    AudioServerPlugInDriverInterface& calls = world.host.Calls();
    AudioServerPlugInDriverRef driver = world.host.Driver();
    static constexpr AudioObjectID kPlugIn = 1;
    AudioObjectID object = kPlugIn;
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: object = kPlugIn; break;
    case 1: object = world.device; break;
    case 2: object = world.device + in.ConsumeIntegralInRange<AudioObjectID>(1, 8); break;
    case 3: object = in.ConsumeIntegral<AudioObjectID>(); break;
    }
    const size_t pick = in.ConsumeIntegralInRange<size_t>(0, std::size(kSelectors));
    const AudioObjectPropertySelector selector =
        pick < std::size(kSelectors) ? kSelectors[pick] : in.ConsumeIntegral<AudioObjectPropertySelector>();
    if (selector == kLeftOut)
        return;
    const AudioObjectPropertyAddress address{
        selector, in.ConsumeBool() ? kScopes[in.ConsumeIntegralInRange<size_t>(0, 3)] : in.ConsumeIntegral<UInt32>(),
        in.ConsumeIntegralInRange<AudioObjectPropertyElement>(0, 3)};
    const pid_t client = 0;
    const UInt32 qualifierSize = in.ConsumeIntegralInRange<UInt32>(0, 16);
    const std::unique_ptr<uint8_t[]> qualifier = Exact(in.ConsumeBytes<uint8_t>(qualifierSize), qualifierSize);
    switch (in.ConsumeIntegralInRange<int>(0, 4)) {
    case 0: calls.HasProperty(driver, object, client, &address); break;
    case 1: {
        Boolean settable = 0;
        calls.IsPropertySettable(driver, object, client, &address, &settable);
        break;
    }
    case 2: {
        UInt32 size = 0;
        calls.GetPropertyDataSize(driver, object, client, &address, qualifierSize, qualifier.get(), &size);
        break;
    }
    case 3: {
        const UInt32 size = in.ConsumeIntegralInRange<UInt32>(0, 600);
        const std::unique_ptr<uint8_t[]> out = Exact({}, size);
        UInt32 written = 0;
        calls.GetPropertyData(driver, object, client, &address, qualifierSize, qualifier.get(), size, &written,
                              out.get());
        break;
    }
    case 4: {
        if (IsPrivate(selector)) {
            CFTypeRef value = NewObject(in);
            const UInt32 size = in.ConsumeBool() ? 8 : in.ConsumeIntegralInRange<UInt32>(0, 8);
            const std::unique_ptr<uint8_t[]> data = Exact({}, size);
            std::memcpy(data.get(), &value, std::min<size_t>(size, sizeof value));
            calls.SetPropertyData(driver, object, client, &address, qualifierSize, qualifier.get(), size,
                                  data.get());
            if (value)
                CFRelease(value);
        } else {
            const UInt32 size = in.ConsumeIntegralInRange<UInt32>(0, 64);
            const std::unique_ptr<uint8_t[]> data = Exact(in.ConsumeBytes<uint8_t>(size), size);
            calls.SetPropertyData(driver, object, client, &address, qualifierSize, qualifier.get(), size,
                                  data.get());
        }
        break;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World* world = new World();
    if (world->device == 0)
        return 0;
    FuzzedDataProvider in(data, size);
    for (int n = 0; n < 32 && in.remaining_bytes() > 0; ++n) {
        Call(in, *world);
        world->rig.Run(1);
    }
    return 0;
}
