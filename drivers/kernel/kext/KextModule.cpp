// TalvoUSBDriver: the kernel driver as the executable of its kernel
// extension bundle. It exports nothing: loading it registers the driver's
// classes with the object runtime (their static initialisers), and the
// personalities of the bundle's Info.plist name the driver's class.
#include "drivers/kernel/driver/QvKernelDeviceTalvo.h"

namespace {

// Keeps the driver's class, and everything it reaches, in the executable.
[[gnu::used]] const OSMetaClass* const kDriverClass = &QvKernelDeviceTalvo::gMetaClass;

} // namespace
