#pragma once
// The service mode's information that no sound banks will be installed.
// Its window belongs to the dialogs; until they stand it goes to the log.
void DisplaySuperSecretText();
