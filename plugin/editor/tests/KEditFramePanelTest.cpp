#include "plugin/editor/tests/EditFrameFixture.h"
