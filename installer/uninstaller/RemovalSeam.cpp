/*
 * Holds one process-wide callback with its context and hands reached removal points to it.
 */
#include "installer/uninstaller/RemovalSeam.h"

namespace {

RemovalSeam gSeam = nullptr;
// Not owned: the setter keeps it alive until the seam is replaced.
void* gSeamContext = nullptr;

} // namespace

void SetRemovalSeam(RemovalSeam seam, void* context)
{
    gSeam = seam;
    gSeamContext = context;
}

bool RemovalSeamIsSet() { return gSeam != nullptr; }

void ReachRemovalPoint(RemovalPoint point, const std::string& path)
{
    if (gSeam)
        gSeam(gSeamContext, point, path);
}
