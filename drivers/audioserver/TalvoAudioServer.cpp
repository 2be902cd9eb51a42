// The driver's binary: the factory is its one entry point; everything else
// comes with it from the driver's libraries.
#include "drivers/audioserver/Plug-In/JvASPlugInDriverInterface.h"

// Keeps the factory (and with it the whole driver) in the binary.
[[gnu::used]] static void* (*const kFactory)(CFAllocatorRef, CFUUIDRef) = &JvASPlugInCreate;
