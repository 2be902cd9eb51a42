/*
 * Registers one exit handler, however often it is called, that resets cairo first and then shuts
 * fontconfig down.
 */
#include "platform/carbon/FontCaches.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <cstdlib>

namespace platform::carbon {

void ReleaseFontCachesAtExit()
{
    static const bool registered = [] {
        std::atexit([] {
            cairo_debug_reset_static_data();
            FcFini();
        });
        return true;
    }();
    (void)registered;
}

} // namespace platform::carbon
