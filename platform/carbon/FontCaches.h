#pragma once
// cairo's text goes through fontconfig, whose caches live until they are
// released: whoever draws text first calls this, which arranges their
// release at exit, so leak checking sees only the system's own allocations.
namespace platform::carbon {
void ReleaseFontCachesAtExit();
} // namespace platform::carbon
