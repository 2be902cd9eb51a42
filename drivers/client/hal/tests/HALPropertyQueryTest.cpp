#include "drivers/client/hal/tests/HALRig.h"
