// Loaded by the tests from inside a bundle: answers the bundle that its own
// copy of the framework finds.
#include "framework/threading/System.h"

extern "C" __attribute__((visibility("default"))) CFBundleRef TestBundleRef()
{
    return Morvex::System::GetCurrentBundleRef();
}
