#pragma once
// Raises a single dump written by older firmware to the current patch level
// (byte 9), widening a short dump to the long format on the way, and
// recomputes its checksums. Dumps of other lengths than 267 or 524 bytes are
// left alone. True when the patch was raised from level 8 or below.
#include <vector>

[[nodiscard]] bool DoPatchUpdateInMemory(std::vector<unsigned char>& dump);
