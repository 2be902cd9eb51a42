#pragma once
// Starts a program with an argument vector: no shell sees the arguments, so a
// path with quotes or other shell characters reaches the program as it is.
// Tests can record the launches instead of running them.
#include <functional>
#include <string>
#include <vector>

namespace platform::launch {

// argv[0] is the program's path. Waits for the program and answers true when
// it ran and exited with status 0; a program that cannot be started is
// logged and answers false. With a recorder set, the recorder receives the
// vector and its answer is returned; nothing is started.
[[nodiscard]] bool Run(const std::vector<std::string>& argv);

using Recorder = std::function<bool(const std::vector<std::string>& argv)>;

// Sets the recorder for the life of the object (tests).
class ScopedRecorder {
public:
    explicit ScopedRecorder(Recorder recorder);
    ~ScopedRecorder();
    ScopedRecorder(const ScopedRecorder&) = delete;
    ScopedRecorder& operator=(const ScopedRecorder&) = delete;

private:
    Recorder mPrevious;
};

} // namespace platform::launch
