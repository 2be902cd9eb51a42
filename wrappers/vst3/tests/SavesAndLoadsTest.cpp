// The wrapper on the real core: the component state saved and loaded on
// two of the host's threads at once. Every save hands the host one whole
// state, whatever the host's other threads save or load meanwhile (also
// under ThreadSanitizer).
#include "wrappers/common/testing/SaveLoadSequences.h"
#include "wrappers/vst3/testing/WrapperVst3Fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace vst3wrapper::test;
using wrappers::test::StateBytes;

namespace {

// A host's stream whose write first runs some of the host's own code.
class StreamRunningHostCode : public vst3test::MemoryStream {
public:
    std::function<void()> beforeWrite;
    tresult write(void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        if (std::function<void()> code = std::exchange(beforeWrite, {}))
            code();
        return MemoryStream::write(buffer, numBytes, numBytesWritten);
    }
};

class Vst3SavesAndLoads : public WrapperFixture {
protected:
    Vst3SavesAndLoads() : WrapperFixture(wrappers::test::CoreKind::Real) {}
    void SetUp() override
    {
        WrapperFixture::SetUp();
        mInstance = initialized();
        ASSERT_TRUE(mInstance);
    }
    void TearDown() override
    {
        mInstance.reset();
        WrapperFixture::TearDown();
    }
    // The host's save and load on the calling thread.
    StateBytes Save()
    {
        vst3test::MemoryStream stream;
        EXPECT_EQ(mInstance->component()->getState(&stream), kResultOk);
        return stream.bytes();
    }
    void Load(const StateBytes& bytes)
    {
        vst3test::MemoryStream stream(bytes);
        EXPECT_EQ(mInstance->component()->setState(&stream), kResultOk);
    }
    // Three states: the starting one, and two with core parameters changed.
    std::vector<StateBytes> States()
    {
        std::vector<StateBytes> states{Save()};
        for (const double value : {0.25, 0.75}) {
            for (ParamID id : {ParamID(0), ParamID(1), ParamID(2)}) {
                EXPECT_EQ(mInstance->controller()->setParamNormalized(id, value), Steinberg::kResultOk);
            }
            states.push_back(Save());
        }
        return states;
    }

    std::unique_ptr<vst3test::Vst3Instance> mInstance;
};

// The host writes the first save's bytes to its stream while another of its
// threads saves (the host's code inside its stream's write): the first save
// writes its whole state, and so does the second (before, the second save
// freed the core's block the first was writing from: all of it read from
// freed memory, a heap use after free under the address sanitizer).
TEST_F(Vst3SavesAndLoads, ASaveWritesItsWholeStateWhileTheHostSavesAgainInItsWrite)
{
    const StateBytes state = Save();
    ASSERT_FALSE(state.empty());
    StreamRunningHostCode stream;
    StateBytes second;
    stream.beforeWrite = [&] {
        std::thread other([&] { second = Save(); });
        other.join();
    };
    ASSERT_EQ(mInstance->component()->getState(&stream), kResultOk);
    EXPECT_EQ(stream.bytes(), state);
    EXPECT_EQ(second, state);
}

// Seeded sequences of saves and loads of three states on two of the host's
// threads at once: every save is one of the states, whole (TALVO_VST3_STATE_
// SEQUENCES and _SEED for a soak).
TEST_F(Vst3SavesAndLoads, EverySaveIsAStateWholeAcrossSavesAndLoadsOnTwoThreads)
{
    const std::vector<StateBytes> states = States();
    EXPECT_EQ(wrappers::test::FirstWrongSave("VST3_STATE", 3, states,
                                             {[this] { return Save(); }, [this](const StateBytes& b) { Load(b); }}),
              "");
}

} // namespace
