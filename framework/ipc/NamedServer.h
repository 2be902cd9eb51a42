#pragma once
// A rendezvous through which a client process opens a private two-way
// connection (two conduits) to a server process by name. The server listens
// on its own thread; each connection is named after the server, a '.', and
// the 32 upper-case hexadecimal digits of a new GUID.
#include "framework/ipc/MemoryConduit.h"
#include "framework/ipc/Mutex.h"
#include "framework/ipc/SharedMemory.h"
#include "framework/ipc/Signal.h"
#include "framework/text/FixedString.h"
#include "framework/threading/Lock.h"
#include "framework/threading/Thread.h"

#include <memory>
#include <vector>

namespace Morvex::Threading::IPC {

class NamedServer;

// The server's side of one connection: reads what the client writes
// (connection + ".TO") and writes what the client reads (connection + ".FROM").
class NamedServerClient {
public:
    NamedServerClient(const char* connection, NamedServer* server);
    // Closes and leaves its server's list.
    ~NamedServerClient();
    NamedServerClient(const NamedServerClient&) = delete;
    NamedServerClient& operator=(const NamedServerClient&) = delete;

    [[nodiscard]] size_t Read(void* buffer, size_t length);
    [[nodiscard]] bool Write(const void* bytes, size_t length);
    // Aborts both conduits and lets them go.
    void Close();
    const char* GetName() const { return mName; }

private:
    friend class NamedServer;
    NamedServer* mServer;
    std::unique_ptr<MemoryConduit> mFrom;
    std::unique_ptr<MemoryConduit> mTo;
    Char::FixedString<255> mName;
};

// Told of each new connection, on the listener thread with the server's
// client list locked. The handler owns the client it is given; a server
// without a handler deletes its clients when it is destroyed.
class INamedServerClient {
public:
    virtual void NewInstance(NamedServerClient* client) = 0;

protected:
    ~INamedServerClient() = default;
};

class NamedServer : public Thread {
public:
    explicit NamedServer(INamedServerClient* handler);
    ~NamedServer() override;

    // Opens the rendezvous and starts listening on a new thread.
    [[nodiscard]] bool Listen(const char* name);
    // Stops listening and closes every connection.
    void Close();
    void RemoveInstance(NamedServerClient* client);

    static constexpr size_t kRendezvousSize = 255;
    static constexpr size_t kConduitCapacity = 2048;

protected:
    int Run() override;

private:
    INamedServerClient* mHandler;
    Char::FixedString<255> mName;
    Lock mClientsLock;
    std::vector<NamedServerClient*> mClients;
    std::unique_ptr<Mutex> mMutex;
    std::unique_ptr<Signal> mC; // the connection name (then the connection) is ready
    std::unique_ptr<Signal> mS; // a client asks (then has read the name)
    std::unique_ptr<SharedMemory> mRendezvous;
    bool mListening = false;
};

// The client's side: Open connects to a listening server by name.
class NamedClient {
public:
    NamedClient() = default;
    virtual ~NamedClient();
    NamedClient(const NamedClient&) = delete;
    NamedClient& operator=(const NamedClient&) = delete;

    // False when no server listens under the name.
    [[nodiscard]] bool Open(const char* serverName);
    [[nodiscard]] size_t Read(void* buffer, size_t length);
    [[nodiscard]] bool Write(const void* bytes, size_t length);
    void Close();

private:
    std::unique_ptr<MemoryConduit> mFrom; // this side reads
    std::unique_ptr<MemoryConduit> mTo;   // this side writes
};

} // namespace Morvex::Threading::IPC
