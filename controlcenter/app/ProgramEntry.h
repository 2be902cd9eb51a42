#pragma once
// The program's entry: the debug log's hooks around one run of the
// application; answers the application's exit code (0 also when boot-up
// failed).
int RunControlCenter();
