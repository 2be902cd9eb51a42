// The sanitizer build's removal tool skips the leak check at its exit: it is
// started once per removed path, and the check would cost each start more
// than the removal. Its code is leak-checked where the uninstaller's test
// program runs it in its own process.
extern "C" int __lsan_is_turned_off() { return 1; }
