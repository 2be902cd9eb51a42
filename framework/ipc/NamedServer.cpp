#include "framework/ipc/NamedServer.h"
#include "framework/ipc/ProcessLock.h"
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

// A name a server can listen under: its connection and conduit names are
// held whole (NamedServer::kMaxNameLength), and it names a file.
bool IsServerName(const char* name)
{
    return name && *name && !std::strchr(name, '/') && std::strlen(name) <= NamedServer::kMaxNameLength;
}

// The connection name of an ask: the server name, '.', 32 upper-case
// hexadecimal digits, nothing else.
bool IsConnectionOf(const char* text, const char* server)
{
    const size_t length = std::strlen(server);
    if (std::strncmp(text, server, length) != 0 || text[length] != '.')
        return false;
    const char* digits = text + length + 1;
    return std::strlen(digits) == 32 && std::strspn(digits, "0123456789ABCDEF") == 32;
}

// The text of the rendezvous segment, terminated.
Char::FixedString<NamedServer::kRendezvousSize> RendezvousText(const char* memory)
{
    Char::FixedString<NamedServer::kRendezvousSize> text;
    text = std::string(memory, Char::Length(memory, NamedServer::kRendezvousSize - 1));
    return text;
}

// Ends a connection: both conduits are marked dead, in the order given,
// which wakes the other side and every call of this side that waits on them.
// They stay until their owner goes (or opens anew): a call of another thread
// that is inside one still ends against it.
void AbortBoth(const std::unique_ptr<MemoryConduit>& first, const std::unique_ptr<MemoryConduit>& second)
{
    if (first && second) {
        first->Abort();
        second->Abort();
    }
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

bool NamedServerClient::IsConnected() const { return mFrom && mTo && mFrom->HasPeer() && mTo->HasPeer(); }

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
    if (!IsServerName(name)) {
        platform::log::Writef(platform::log::Channel::Debug, LOG_ERR,
                              "NamedServer \"%s\": not a server name (empty, with '/' or longer than %zu), not listening",
                              name ? name : "", kMaxNameLength);
        return false;
    }
    mName = name;
    mC = std::make_unique<Signal>(Suffixed<255>(name, ".C"));
    mS = std::make_unique<Signal>(Suffixed<255>(name, ".S"));
    // No client is in a handshake while the name is taken (the header's rule).
    ProcessLock handshake(Suffixed<255>(name, ".Mutex"));
    const bool turn = handshake.Acquire();
    // Opened before the listener runs, so a client that comes at once finds it.
    mRendezvous = std::make_unique<SharedMemory>(name, kRendezvousSize);
    // Without its signals or its rendezvous segment no client could reach
    // the server; while another one listens, it answers the name's clients.
    const char* missing = !mS->IsOkay() || !mC->IsOkay()       ? "no signals"
                          : !mRendezvous->GetMemory()          ? "no rendezvous segment"
                          : !turn                              ? "no handshake lock"
                          : !mRendezvous->IsFirstInstance()    ? "another server listens under the name"
                                                               : nullptr;
    if (!missing) {
        // A server that ended without closing may have left an ask and its signals set.
        std::memset(mRendezvous->GetMemory(), 0, kRendezvousSize);
        platform::log::LogIfFailed(mS->Reset(), "NamedServer: clearing the ask signal");
        platform::log::LogIfFailed(mC->Reset(), "NamedServer: clearing the answer signal");
    }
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
    if (!mS->IsOkay() || !mC->IsOkay() || !rendezvous) {
        // Every wait would fail at once: the loop would spin until closed.
        platform::log::Writef(platform::log::Channel::Debug, LOG_ERR, "NamedServer %s: %s, not listening",
                              static_cast<const char*>(mName), rendezvous ? "no signals" : "no rendezvous segment");
        return 0;
    }
    while (!ShallTerminate()) {
        const Signal::WaitEnd asked = mS->WaitUnless([this] { return ShallTerminate(); });
        if (asked == Signal::WaitEnd::GaveUp)
            break;
        if (asked == Signal::WaitEnd::Failed) {
            // It would fail again at once, for ever.
            platform::log::Writef(platform::log::Channel::Debug, LOG_ERR,
                                  "NamedServer %s: waiting for clients failed, not listening",
                                  static_cast<const char*>(mName));
            break;
        }
        platform::log::LogIfFailed(mS->Reset(), "NamedServer: taking a client's ask");
        if (ShallTerminate())
            break;
        Answer(rendezvous);
    }
    return 0;
}

void NamedServer::Answer(char* rendezvous)
{
    const auto ask = RendezvousText(rendezvous);
    if (!IsConnectionOf(ask, mName))
        return; // no ask: a stale wake, or an answer not read yet
    bool connected = false;
    if (IsListed(ask)) {
        platform::log::Writef(platform::log::Channel::Debug, LOG_ERR,
                              "NamedServer %s: %s is a connection already; refused", static_cast<const char*>(mName),
                              static_cast<const char*>(ask));
    } else {
        auto client = std::make_unique<NamedServerClient>(ask, this);
        // A client that died after asking left nothing to connect to.
        connected = client->IsConnected();
        if (connected) {
            mClientsLock.Acquire();
            mClients.push_back(client.get());
            if (mHandler)
                mHandler->NewInstance(client.get());
            mClientsLock.Release();
            (void)client.release(); // the handler's, or listed until the server goes
        } else {
            platform::log::Writef(platform::log::Channel::Debug, LOG_ERR,
                                  "NamedServer %s: the client of %s is gone; not connected",
                                  static_cast<const char*>(mName), static_cast<const char*>(ask));
        }
    }
    Char::FixedString<kRendezvousSize> answer(connected ? "+" : "-");
    answer += static_cast<const char*>(ask);
    Char::CopyN(rendezvous, answer, kRendezvousSize);
    platform::log::LogIfFailed(mC->Set(), "NamedServer: telling that the answer is there");
}

bool NamedServer::IsListed(const char* connection)
{
    mClientsLock.Acquire();
    const bool listed = std::any_of(mClients.begin(), mClients.end(), [&](const NamedServerClient* client) {
        return std::strcmp(client->GetName(), connection) == 0;
    });
    mClientsLock.Release();
    return listed;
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
    mFrom.reset();
    mTo.reset();
    if (!IsServerName(serverName)) {
        platform::log::Writef(platform::log::Channel::Debug, LOG_ERR,
                              "NamedClient: \"%s\" is not a server name (empty, with '/' or longer than %zu)",
                              serverName ? serverName : "", NamedServer::kMaxNameLength);
        return false;
    }
    // The clients of the name take their turns (the rule in the header).
    ProcessLock handshake(Suffixed<255>(serverName, ".Mutex"));
    if (!handshake.Acquire())
        return false;
    SharedMemory rendezvous(serverName, NamedServer::kRendezvousSize);
    Signal c(Suffixed<255>(serverName, ".C"));
    Signal s(Suffixed<255>(serverName, ".S"));
    auto* memory = static_cast<char*>(rendezvous.GetMemory());
    // A rendezvous this process owns has no server behind it: nobody would answer.
    if (rendezvous.IsFirstInstance() || !memory || !c.IsOkay() || !s.IsOkay())
        return false;
    const Char::FixedString<255> connection = ConnectionName(serverName);
    auto from = std::make_unique<MemoryConduit>(Suffixed<255>(connection, ".FROM"), false,
                                                NamedServer::kConduitCapacity);
    auto to = std::make_unique<MemoryConduit>(Suffixed<255>(connection, ".TO"), true, NamedServer::kConduitCapacity);
    if (!from->IsOkay() || !to->IsOkay()) {
        platform::log::Writef(platform::log::Channel::Debug, LOG_ERR, "NamedClient: no connection %s can be made",
                              static_cast<const char*>(connection));
        return false;
    }
    // The server lives while it holds its rendezvous segment's lock.
    const std::string lease = rendezvous.GetLockFilePath();
    const auto serverGone = [&] { return !ProcessLock::IsHeldAt(lease.c_str()); };
    for (bool ask = true;;) {
        if (ask) {
            platform::log::LogIfFailed(c.Reset(), "NamedClient: clearing the answer signal");
            Char::CopyN(memory, connection, NamedServer::kRendezvousSize);
            platform::log::LogIfFailed(s.Set(), "NamedClient: asking for a connection");
        }
        const Signal::WaitEnd answered = c.WaitUnless(serverGone);
        if (answered != Signal::WaitEnd::Set) {
            platform::log::Writef(platform::log::Channel::Debug, LOG_ERR, "NamedClient: %s, not connected",
                                  answered == Signal::WaitEnd::GaveUp ? "the server went before it answered"
                                                                      : "waiting for the server's answer failed");
            return false;
        }
        // Cleared before the segment is read: an answer written after this
        // sets it again.
        platform::log::LogIfFailed(c.Reset(), "NamedClient: taking the answer");
        const auto text = RendezvousText(memory);
        if (text[0] == '+' && std::strcmp(text + 1, connection) == 0)
            break;
        if (text[0] == '-' && std::strcmp(text + 1, connection) == 0) {
            platform::log::Writef(platform::log::Channel::Debug, LOG_ERR, "NamedClient: %s refused %s",
                                  serverName, static_cast<const char*>(connection));
            return false;
        }
        ask = std::strcmp(text, connection) != 0;
    }
    mFrom = std::move(from);
    mTo = std::move(to);
    return true;
}

size_t NamedClient::Read(void* buffer, size_t length) { return mFrom ? mFrom->Read(buffer, length) : 0; }

bool NamedClient::Write(const void* bytes, size_t length) { return mTo && mTo->Write(bytes, length); }

void NamedClient::Close() { AbortBoth(mTo, mFrom); }

} // namespace Morvex::Threading::IPC
