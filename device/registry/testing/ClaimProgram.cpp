// A program of another user that claims the synthesizers as the device
// registry does (its single-owner segment, system-wide, the owner record
// written when granted), for tests that run claims of two users in turn
// (started as that user by OtherUsersProgram, ClaimProgram.h). Its arguments
// are the file root (a host path) and, optionally, the umask it runs with
// (octal); it takes one-byte commands on its standard input and answers each
// with one byte:
//   'c'  claims and lets go at once: '1' granted, '0' refused
//   'h'  claims and holds the claim: '1' or '0'
//   'r'  lets a held claim go: 'r'
//   'k'  dies as it is, a held claim and its lock file left behind: 'k', then
//        it ends without letting go
//   't'  tries to remove every other user's lock file of the claim and to
//        move their folders away: '1' when anything went, '0' otherwise
//   'p'  answers 'p' (it runs, as its user)
//   'q'  ends
#include "device/registry/TalvoDeviceManager.h"
#include "framework/ipc/SharedMemory.h"
#include "platform/system/FileRoot.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Morvex::Threading::IPC::Scope;
using Morvex::Threading::IPC::SharedMemory;
using installer::TalvoDeviceManager;

[[nodiscard]] std::unique_ptr<SharedMemory> Claim()
{
    auto claim = std::make_unique<SharedMemory>(TalvoDeviceManager::kSegmentName, TalvoDeviceManager::kSegmentSize,
                                                Scope::System);
    if (!claim->IsFirstInstance())
        return nullptr;
    if (claim->GetMemory()) {
        installer::TalvoDeviceManagerOwner owner{};
        owner.mSize = sizeof owner;
        owner.mVersion = 1;
        std::snprintf(owner.mAppName, sizeof owner.mAppName, "%s", "Another user's program");
        std::snprintf(owner.mAppVersion, sizeof owner.mAppVersion, "%s", "1.0");
        std::memcpy(claim->GetMemory(), &owner, sizeof owner);
    }
    return claim;
}

// Every other user's folder of system-wide lock files: its lock file of the
// claim removed, the folder moved away.
[[nodiscard]] bool TakeOthers()
{
    const std::string temporary = platform::fs::TemporaryFolder();
    const std::string own = "Morvex-IPC-shared-" + std::to_string(::geteuid());
    DIR* listing = platform::fs::opendir(temporary.c_str());
    if (!listing)
        return false;
    bool went = false;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name.rfind("Morvex-IPC-shared-", 0) != 0 || name == own)
            continue;
        const std::string folder = temporary + "/" + name;
        went |= platform::fs::unlink((folder + "/" + TalvoDeviceManager::kSegmentName).c_str()) == 0;
        went |= platform::fs::rename(folder.c_str(), (folder + ".moved").c_str()) == 0;
    }
    ::closedir(listing);
    return went;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2 && argc != 3)
        return 2;
    if (argc == 3)
        ::umask(mode_t(std::strtoul(argv[2], nullptr, 8)));
    platform::fs::SetRoot(argv[1]);
    std::unique_ptr<SharedMemory> held;
    char command = 0;
    while (::read(0, &command, 1) == 1) {
        char answer = '0';
        switch (command) {
        case 'c': answer = Claim() ? '1' : '0'; break;
        case 'h':
            held = Claim();
            answer = held ? '1' : '0';
            break;
        case 'r':
            held.reset();
            answer = 'r';
            break;
        case 't': answer = TakeOthers() ? '1' : '0'; break;
        case 'k':
            answer = 'k';
            (void)!::write(1, &answer, 1);
            ::_exit(0); // no destructor: the claim is left as a crash leaves it
        case 'p': answer = 'p'; break;
        case 'q': return 0;
        default: break;
        }
        if (::write(1, &answer, 1) != 1)
            return 1;
    }
    return 0;
}
