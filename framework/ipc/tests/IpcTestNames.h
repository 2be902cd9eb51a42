#pragma once
// Names unique to one test process, and removal of the named semaphores a
// test made (the system keeps them otherwise).
#include "framework/ipc/IpcNames.h"
#include "platform/system/testing/TempRoot.h"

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

} // namespace ipctest
