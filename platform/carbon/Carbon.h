#pragma once
// Everything of the Carbon stand-in.
#include "platform/carbon/CarbonEvents.h"
#include "platform/carbon/Dialogs.h"
#include "platform/carbon/Folders.h"
#include "platform/carbon/Gestalt.h"
#include "platform/carbon/MacWindows.h"
#include "platform/carbon/Menus.h"
#include "platform/carbon/Multiprocessing.h"
#include "platform/carbon/Power.h"
#include "platform/carbon/Resources.h"
