// Entry point of every test program: quiet log sink unless TALVO_LOG says
// otherwise, then GoogleTest.
#include "platform/system/Log.h"

#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (!std::getenv("TALVO_LOG"))
        platform::log::SetSink(platform::log::Sink::None);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
