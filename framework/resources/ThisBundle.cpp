/*
 * Initialises the bundle pointer that BundleFolder reads for each resource lookup.
 */
#include "framework/resources/Resource.h"
#include "framework/threading/System.h"

namespace Morvex::IO {

CFBundleRef gThisBundle = Morvex::System::GetCurrentBundleRef();

} // namespace Morvex::IO
