// Entry point of every test program. The log sink is quiet unless TALVO_LOG
// asks for it (the sink's own default), then GoogleTest runs.
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
