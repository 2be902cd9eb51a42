#pragma once
// Names unique to one test process, and removal of the named semaphores a
// test made (the system keeps them otherwise).
#include "framework/ipc/IpcNames.h"
#include "platform/system/testing/TempRoot.h"

#include <filesystem>
#include <initializer_list>
#include <semaphore.h>
#include <string>
#include <unistd.h>

namespace ipctest {

inline std::string Unique(const platform::test::TempRoot& root, const char* what)
{
    return std::string("TalvoTest.") + what + "." + root.Tag() + "." + std::to_string(::getpid());
}

inline void UnlinkSignals(std::initializer_list<std::string> names)
{
    for (const auto& n : names)
        ::sem_unlink(Morvex::Threading::IPC::SemaphoreName(n).c_str());
}

inline void UnlinkConduit(const std::string& name) { UnlinkSignals({name + ".Source", name + ".Sink"}); }

// Removes every named semaphore whose name begins with `prefix` (for names
// a test cannot know, such as connections).
inline void UnlinkSignalsStartingWith(const std::string& prefix)
{
    const std::string start = "sem." + Morvex::Threading::IPC::SemaphoreName(prefix).substr(1);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error)) {
        const std::string file = entry.path().filename().string();
        if (file.rfind(start, 0) == 0)
            ::sem_unlink(("/" + file.substr(4)).c_str());
    }
}

} // namespace ipctest
