#include "framework/ipc/NamedServer.h"
#include "framework/text/Char.h"
#include "framework/threading/Guid.h"
#include "platform/system/Log.h"

#include <algorithm>
#include <cstring>
#include <syslog.h>

namespace Morvex::Threading::IPC {
namespace {

template <size_t N>
Char::FixedString<N> Suffixed(const char* name, const char* suffix)
{
    Char::FixedString<N> text(name);
    text += suffix;
    return text;
}

// Server name, '.', and the 32 hexadecimal digits of a new GUID.
Char::FixedString<255> ConnectionName(const char* server)
{
    System::Guid guid = System::Guid::Create();
    Char::FixedString<255> name(server);
    name += ".";
    char hex[3];
    for (int i = 0; i < 16; ++i) {
        Char::ByteToHex(hex, guid.GetBytes()[i]);
        hex[2] = 0;
        name += hex;
    }
    return name;
}

// Ends a connection: both conduits are marked dead (waking the other side)
// in the order given, then let go.
void AbortBoth(std::unique_ptr<MemoryConduit>& first, std::unique_ptr<MemoryConduit>& second)
{
    if (first && second) {
        first->Abort();
        second->Abort();
    }
    first.reset();
    second.reset();
}

} // namespace

NamedServerClient::NamedServerClient(const char* connection, NamedServer* server)
    : mServer(server),
      mFrom(std::make_unique<MemoryConduit>(Suffixed<255>(connection, ".FROM"), true, NamedServer::kConduitCapacity)),
      mTo(std::make_unique<MemoryConduit>(Suffixed<255>(connection, ".TO"), false, NamedServer::kConduitCapacity)),
      mName(connection)
{
}

NamedServerClient::~NamedServerClient()
{
    Close();
    if (mServer)
        mServer->RemoveInstance(this);
}

size_t NamedServerClient::Read(void* buffer, size_t length) { return mTo ? mTo->Read(buffer, length) : 0; }

bool NamedServerClient::Write(const void* bytes, size_t length) { return mFrom && mFrom->Write(bytes, length); }

void NamedServerClient::Close() { AbortBoth(mTo, mFrom); }

NamedServer::NamedServer(INamedServerClient* handler) : mHandler(handler) {}

NamedServer::~NamedServer()
{
    Close();
    // Clients the handler still holds must not reach back into a dead server.
    mClientsLock.Acquire();
    std::vector<NamedServerClient*> clients;
    clients.swap(mClients);
    for (auto* client : clients)
        client->mServer = nullptr;
    mClientsLock.Release();
    // Without a handler nobody took the clients: they go with the server.
    if (!mHandler)
        for (auto* client : clients)
            delete client;
}

bool NamedServer::Listen(const char* name)
{
    mName = name;
    mMutex = std::make_unique<Mutex>(Suffixed<255>(name, ".Mutex"), false);
    mC = std::make_unique<Signal>(Suffixed<255>(name, ".C"));
    mS = std::make_unique<Signal>(Suffixed<255>(name, ".S"));
    // Opened before the listener runs, so a client that comes at once finds it.
    mRendezvous = std::make_unique<SharedMemory>(name, kRendezvousSize);
    // Without its signals or its rendezvous segment no client could reach
    // the server: it does not listen and says so.
    const char* missing = !mS->IsOkay() || !mC->IsOkay() ? "no signals"
                          : !mRendezvous->GetMemory()    ? "no rendezvous segment"
                                                         : nullptr;
    if (missing || !Start(true)) {
        platform::log::Writef(platform::log::Channel::Debug, LOG_ERR, "NamedServer %s: %s, not listening", name,
                              missing ? missing : "no listener thread");
        mRendezvous.reset();
        mName.Clear();
        return false;
    }
    mListening = true;
    return true;
}

int NamedServer::Run()
{
    auto* rendezvous = static_cast<char*>(mRendezvous->GetMemory());
    if (!mS->IsOkay() || !mC->IsOkay()) {
        // Every wait would fail at once: the loop would spin until closed.
        platform::log::Writef(platform::log::Channel::Debug, LOG_ERR, "NamedServer %s: no signals, not listening",
                              static_cast<const char*>(mName));
        return 0;
    }
    while (!ShallTerminate()) {
        Char::FixedString<255> connection = ConnectionName(mName);
        if (!mS->Wait())
            continue;
        platform::log::LogIfFailed(mS->Reset(), "NamedServer: taking a client's request");
        if (ShallTerminate())
            break;
        if (!rendezvous) {
            platform::log::Writef(platform::log::Channel::Debug, LOG_ERR, "NamedServer %s: no rendezvous segment",
                                  static_cast<const char*>(mName));
            continue;
        }
        Char::CopyN(rendezvous, connection, kRendezvousSize);
        platform::log::LogIfFailed(mC->Set(), "NamedServer: telling that the name is ready");
        platform::log::LogIfFailed(mS->Wait(), "NamedServer: waiting for the client to read the name");
        platform::log::LogIfFailed(mS->Reset(), "NamedServer: taking the client's answer");
        auto* client = new NamedServerClient(connection, this);
        mClientsLock.Acquire();
        mClients.push_back(client);
        if (mHandler)
            mHandler->NewInstance(client);
        mClientsLock.Release();
        platform::log::LogIfFailed(mC->Set(), "NamedServer: telling that the connection is ready");
    }
    return 0;
}

void NamedServer::Close()
{
    if (mListening) {
        Terminate();
        platform::log::LogIfFailed(mS->Set(), "NamedServer: waking the listener");
        platform::log::LogIfFailed(Wait(), "waiting for the listener to end");
        mName.Clear(); // only now: the listener reads the name until it ends
        mRendezvous.reset();
        mListening = false;
    }
    mClientsLock.Acquire();
    for (auto* client : mClients)
        client->Close();
    mClientsLock.Release();
}

void NamedServer::RemoveInstance(NamedServerClient* client)
{
    mClientsLock.Acquire();
    mClients.erase(std::remove(mClients.begin(), mClients.end(), client), mClients.end());
    mClientsLock.Release();
}

NamedClient::~NamedClient() { Close(); }

bool NamedClient::Open(const char* serverName)
{
    Close();
    auto mutex = std::make_unique<Mutex>(Suffixed<255>(serverName, ".Mutex"), false);
    if (!mutex->Acquire())
        return false;
    auto rendezvous = std::make_unique<SharedMemory>(serverName, NamedServer::kRendezvousSize);
    auto c = std::make_unique<Signal>(Suffixed<255>(serverName, ".C"));
    auto s = std::make_unique<Signal>(Suffixed<255>(serverName, ".S"));
    auto* memory = static_cast<char*>(rendezvous->GetMemory());
    // A rendezvous this process owns has no server behind it: nobody would answer.
    if (rendezvous->IsFirstInstance() || !memory || !c->IsOkay() || !s->IsOkay()) {
        mutex->Release();
        return false;
    }
    platform::log::LogIfFailed(c->Reset(), "NamedClient: clearing the server's signal");
    platform::log::LogIfFailed(s->Set(), "NamedClient: asking for a connection");
    if (c->Wait()) {
        platform::log::LogIfFailed(c->Reset(), "NamedClient: taking the connection's name");
        Char::FixedString<255> connection;
        connection = std::string(memory, Char::Length(memory, NamedServer::kRendezvousSize - 1));
        std::memset(memory, 0, NamedServer::kRendezvousSize);
        platform::log::LogIfFailed(s->Set(), "NamedClient: telling that the name was read");
        platform::log::LogIfFailed(c->Wait(), "NamedClient: waiting for the server to open its side");
        platform::log::LogIfFailed(c->Reset(), "NamedClient: taking the server's answer");
        mFrom = std::make_unique<MemoryConduit>(Suffixed<255>(connection, ".FROM"), false,
                                                NamedServer::kConduitCapacity);
        mTo = std::make_unique<MemoryConduit>(Suffixed<255>(connection, ".TO"), true, NamedServer::kConduitCapacity);
    } else {
        platform::log::LogIfFailed(c->Reset(), "NamedClient: clearing the server's signal");
    }
    mutex->Release();
    return mFrom != nullptr;
}

size_t NamedClient::Read(void* buffer, size_t length) { return mFrom ? mFrom->Read(buffer, length) : 0; }

bool NamedClient::Write(const void* bytes, size_t length) { return mTo && mTo->Write(bytes, length); }

void NamedClient::Close() { AbortBoth(mTo, mFrom); }

} // namespace Morvex::Threading::IPC
