// Fuzz target: the engine description reader (tokenizer, loader, and the
// evaluations and notifications that loading runs) on arbitrary bytes.
#include "controlcenter/engine/Core.h"
#include "controlcenter/engine/Parameter.h"
#include "platform/system/Log.h"

#include <cstddef>
#include <cstdint>
#include "platform/system/testing/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    platform::log::SetSink(platform::log::Sink::None);
    Morvex::LogicEngine::Core core;
    core.Init(65536);
    platform::test::Fuzzed(core.LoadFromText(reinterpret_cast<const char*>(data), size));
    // Changes after loading run the expressions that the description built.
    for (const char* path : {"D/S/A", "D/S/B", "D/S/P"})
        if (auto* p = core.GetParameter(path))
            for (int k = 0; k < p->GetInstanceCount() && k < 4; ++k)
                p->SetValue(k, p->GetValue(k) + 1, 0);
    return 0;
}
