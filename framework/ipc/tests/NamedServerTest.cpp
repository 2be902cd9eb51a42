#include "framework/ipc/NamedServer.h"
#include "EchoPrograms.h"
#include "IpcTestNames.h"
#include "platform/system/FileRoot.h"
#include "platform/system/Log.h"

#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <unistd.h>

namespace {

using namespace Morvex::Threading::IPC;

class Handler : public INamedServerClient {
public:
    void NewInstance(NamedServerClient* client) override
    {
        std::lock_guard lock(mMutex);
        mClients.emplace_back(client);
    }
    std::vector<std::unique_ptr<NamedServerClient>>& Clients() { return mClients; }

private:
    std::mutex mMutex;
    std::vector<std::unique_ptr<NamedServerClient>> mClients;
};

std::string Exchange(auto& writer, auto& reader, const std::string& text)
{
    std::thread sending([&] { EXPECT_TRUE(writer.Write(text.data(), text.size())); });
    char buffer[64] = {};
    size_t n = reader.Read(buffer, sizeof buffer);
    sending.join();
    return std::string(buffer, n);
}

TEST(NamedServer, ClientConnectsUnderAGuidNamedConnection)
{
    platform::test::TempRoot root;
    std::string server = ipctest::Unique(root, "server");
    std::string connection;
    {
        Handler handler;
        NamedServer listener(&handler);
        ASSERT_TRUE(listener.Listen(server.c_str()));
        NamedClient client;
        ASSERT_TRUE(client.Open(server.c_str()));
        ASSERT_EQ(handler.Clients().size(), 1u);
        NamedServerClient& serverSide = *handler.Clients().front();
        connection = serverSide.GetName();
        EXPECT_TRUE(std::regex_match(connection, std::regex(std::regex_replace(server, std::regex("\\."), "\\.") +
                                                            "\\.[0-9A-F]{32}")))
            << connection;

        EXPECT_EQ(Exchange(client, serverSide, "hello"), "hello");
        EXPECT_EQ(Exchange(serverSide, client, "world"), "world");

        client.Close();
        handler.Clients().clear(); // leaves the server's list
        listener.Close();
    }
    ipctest::UnlinkSignals({server + ".C", server + ".S"});
    for (const char* side : {".FROM", ".TO"})
        ipctest::UnlinkConduit(connection + side);
}

TEST(NamedServer, WithoutAHandlerItsClientsGoWithIt)
{
    // The leak check at the end of the test program catches clients left behind.
    platform::test::TempRoot root;
    std::string server = ipctest::Unique(root, "nohandler");
    {
        NamedServer listener(nullptr);
        ASSERT_TRUE(listener.Listen(server.c_str()));
        NamedClient client;
        EXPECT_TRUE(client.Open(server.c_str()));
    }
    ipctest::UnlinkSignals({server + ".C", server + ".S"});
    ipctest::UnlinkSignalsStartingWith(server + ".");
}

// A server no client can reach says so: here a file stands where the user's
// lock folder belongs, so no rendezvous segment can be had.
TEST(NamedServer, AServerWithoutItsRendezvousSegmentIsNotListening)
{
    platform::test::TempRoot root;
    std::string server = ipctest::Unique(root, "unreachable");
    const std::string folder = platform::fs::TemporaryFolder() + "/Morvex-IPC-" + std::to_string(::geteuid());
    const int fd = platform::fs::open(folder.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    {
        platform::log::Capture log;
        NamedServer listener(nullptr);
        EXPECT_FALSE(listener.Listen(server.c_str()));
        EXPECT_TRUE(log.Contains("NamedServer " + server + ": no rendezvous segment, not listening")) << log.Text();
        NamedClient client;
        EXPECT_FALSE(client.Open(server.c_str()));
    }
    ipctest::UnlinkSignals({server + ".C", server + ".S"});
}

TEST(NamedServer, OpenWithoutAServerFailsAtOnce)
{
    platform::test::TempRoot root;
    std::string server = ipctest::Unique(root, "nobody");
    {
        NamedClient client;
        EXPECT_FALSE(client.Open(server.c_str()));
        EXPECT_FALSE(client.Write("x", 1));
    }
    ipctest::UnlinkSignals({server + ".C", server + ".S"});
}

// The names a test's programs made: the server's signals, the lock files'
// segments, and every connection's.
void CleanUp(const std::string& server, const std::vector<const ipctest::Program*>& programs)
{
    ipctest::UnlinkSignals({server + ".C", server + ".S"});
    ipctest::UnlinkSignalsStartingWith(server + ".");
    std::vector<pid_t> pids;
    for (const auto* program : programs)
        pids.push_back(program->Pid());
    ipctest::RemoveSegmentsLeftBy(pids);
}

// The connection a client's answer names ("... via <tag> <connection>").
std::string ConnectionOf(const std::string& told) { return told.substr(told.rfind(' ') + 1); }

// Several programs open one server at once: each ends connected to the
// server over a connection of its own.
TEST(NamedServer, ProgramsOpeningAtOnceEachGetTheirOwnConnection)
{
    platform::test::TempRoot root;
    const std::string name = ipctest::Unique(root, "atonce");
    ipctest::Program server("server", ipctest::EchoServer(name, "A"));
    ASSERT_EQ(server.Next(), "listening");
    std::vector<std::unique_ptr<ipctest::Program>> clients;
    for (int i = 0; i < 4; ++i)
        clients.push_back(std::make_unique<ipctest::Program>(
            "client " + std::to_string(i), ipctest::EchoClient(name, "client " + std::to_string(i))));
    for (auto& client : clients)
        client->Send('g');
    std::set<std::string> connections;
    const std::regex connection(std::regex_replace(name, std::regex("\\."), "\\.") + "\\.[0-9A-F]{32}");
    for (size_t i = 0; i < clients.size(); ++i) {
        const auto told = clients[i]->Next();
        ASSERT_TRUE(told) << clients[i]->Name() << "'s Open and exchange still waited after "
                          << ipctest::kGuardSeconds << " s";
        EXPECT_EQ(told->rfind("connected client " + std::to_string(i) + " via A ", 0), 0u) << *told;
        EXPECT_TRUE(std::regex_match(ConnectionOf(*told), connection)) << *told;
        connections.insert(ConnectionOf(*told));
        clients[i]->Send('q');
        EXPECT_EQ(clients[i]->End(), 0);
    }
    EXPECT_EQ(connections.size(), clients.size()) << "a connection was shared";
    server.Send('q');
    EXPECT_EQ(server.Next(), "closed");
    EXPECT_EQ(server.End(), 0);
    CleanUp(name, {&server});
}

// A second server of a name that is listened on is refused, and the first
// answers every client and closes; once the first has closed or was killed,
// a second one listens.
TEST(NamedServer, ASecondServerOfANameIsRefused)
{
    enum class First { Listens, Closed, Killed };
    struct Case {
        const char* what;
        First first;
        const char* second;
        const char* answers; // the tag of the server that answers
    } cases[] = {
        {"while the first listens", First::Listens, "refused: another server listens under the name", "A"},
        {"after the first closed", First::Closed, "listening", "B"},
        {"after the first was killed", First::Killed, "listening", "B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::test::TempRoot root;
        const std::string name = ipctest::Unique(root, "twice");
        ipctest::Program first("first server", ipctest::EchoServer(name, "A"));
        ASSERT_EQ(first.Next(), "listening");
        if (c.first == First::Closed) {
            first.Send('q');
            EXPECT_EQ(first.Next(), "closed");
            EXPECT_EQ(first.End(), 0);
        } else if (c.first == First::Killed) {
            first.Kill();
        }
        ipctest::Program second("second server", ipctest::EchoServer(name, "B"));
        EXPECT_EQ(second.Next(), c.second);
        ipctest::Program client("client", ipctest::EchoClient(name, "hello"));
        for (int i = 0; i < 3; ++i) {
            client.Send('g');
            const auto told = client.Next();
            EXPECT_EQ(told.value_or("still waiting").rfind(std::string("connected hello via ") + c.answers, 0), 0u)
                << told.value_or("still waiting");
        }
        client.Send('q');
        EXPECT_EQ(client.End(), 0);
        for (ipctest::Program* server : {&first, &second}) {
            if (!server->Running())
                continue;
            server->Send('q');
            EXPECT_EQ(server->Next(), "closed") << server->Name() << " did not close";
            EXPECT_EQ(server->End(), 0) << server->Name();
        }
        CleanUp(name, {&first, &second});
    }
}

// A server that holds the first connection it is given on its listener, a
// client in the handshake waiting for the server's answer, and the next
// client waiting for its turn.
class HeldHandshake {
public:
    explicit HeldHandshake(const std::string& name)
        : mName(name), server("server", ipctest::EchoServer(name, "A", 1)),
          inHandshake("client in the handshake", ipctest::EchoClient(name, "one")),
          next("next client", ipctest::EchoClient(name, "two"))
    {
    }
    ~HeldHandshake()
    {
        for (ipctest::Program* program : {&server, &inHandshake, &next})
            program->Kill(); // (those still there: what they hold goes with them)
        CleanUp(mName, {&server, &inHandshake, &next});
    }
    // Brings the programs to their waits; what went wrong (empty: nothing).
    std::string Start()
    {
        if (server.Next() != "listening")
            return "the server does not listen";
        inHandshake.Send('g');
        server.Send('h');
        if (server.Next() != "holding")
            return "the server never held the first connection";
        next.Send('g');
        return next.Sleeps("lock") ? "" : "the next client never waited for its turn";
    }

private:
    std::string mName;

public:
    ipctest::Program server, inHandshake, next;
};

// The server is killed while clients wait: one for its answer, another for
// its turn. Both Opens end, not connected.
TEST(NamedServer, AnOpenEndsWhenItsServerIsKilled)
{
    platform::test::TempRoot root;
    HeldHandshake programs(ipctest::Unique(root, "serverkilled"));
    ASSERT_EQ(programs.Start(), "");
    programs.server.Kill();
    for (ipctest::Program* client : {&programs.inHandshake, &programs.next}) {
        EXPECT_EQ(client->Next().value_or("still waiting " + std::to_string(ipctest::kGuardSeconds) +
                                          " s after the server was killed"),
                  "not connected")
            << client->Name();
        client->Send('q');
        EXPECT_EQ(client->End(), 0);
    }
}

// A client is killed while it holds the handshake and waits for the
// server's answer, with the next client waiting for its turn. The server's
// late answer to the dead client is written over the next one's ask: that
// one asks again and is connected over its own connection.
TEST(NamedServer, AClientKilledInItsHandshakeLeavesTheNextItsOwnConnection)
{
    platform::test::TempRoot root;
    const std::string name = ipctest::Unique(root, "clientkilled");
    HeldHandshake programs(name);
    ASSERT_EQ(programs.Start(), "");
    programs.inHandshake.Kill();
    ASSERT_TRUE(programs.next.Sleeps("futex")) << "the next client never asked";
    programs.server.Send('r'); // the answer to the dead client
    const auto told = programs.next.Next();
    ASSERT_TRUE(told) << "the next client still waited after " << ipctest::kGuardSeconds << " s";
    EXPECT_EQ(told->rfind("connected two via A " + name + ".", 0), 0u) << *told;
    programs.next.Send('q');
    EXPECT_EQ(programs.next.End(), 0);
    programs.server.Send('q');
    EXPECT_EQ(programs.server.Next(), "closed");
    EXPECT_EQ(programs.server.End(), 0);
}

// Closing a connection ends the calls other threads make on it, on either
// side: a read that waits returns nothing, and the connection stays usable
// as an object until its owner lets it go. (In a program of its own: a
// call that never ended would hold the test.)
TEST(NamedServer, ClosingAConnectionEndsTheCallsOfOtherThreads)
{
    for (bool serverSide : {true, false}) {
        SCOPED_TRACE(serverSide ? "the server's side" : "the client's side");
        platform::test::TempRoot root;
        const std::string name = ipctest::Unique(root, "closing");
        ipctest::Program program("closing", [&](const ipctest::Program::Line& line) {
            Handler handler;
            NamedServer listener(&handler);
            NamedClient client;
            if (!listener.Listen(name.c_str()) || !client.Open(name.c_str()) || handler.Clients().size() != 1)
                return 1;
            NamedServerClient& other = *handler.Clients().front();
            size_t read = 1;
            std::atomic<pid_t> task{0};
            std::thread reading([&] {
                task = ::gettid();
                char buffer[16];
                read = serverSide ? other.Read(buffer, sizeof buffer) : client.Read(buffer, sizeof buffer);
            });
            while (!task) // (the thread starts)
                std::this_thread::yield();
            if (!ipctest::ThreadSleeps(task, "futex"))
                return 2; // the read never waited
            if (serverSide)
                listener.Close();
            else
                client.Close();
            reading.join();
            const bool wrote = serverSide ? other.Write("x", 1) : client.Write("x", 1);
            line.Say("read " + std::to_string(read) + (wrote ? ", wrote" : ", did not write"));
            handler.Clients().clear();
            return 0;
        });
        EXPECT_EQ(program.Next().value_or("nothing: the read still waited after the close"), "read 0, did not write");
        EXPECT_EQ(program.End(), 0);
        CleanUp(name, {&program});
    }
}

// A name too long for whole connection names is no server's: every
// connection would get the same cut name.
TEST(NamedServer, ANameTooLongForItsConnectionsIsRefused)
{
    platform::test::TempRoot root;
    const std::string base = ipctest::Unique(root, "long");
    const std::string longest = base + std::string(NamedServer::kMaxNameLength - base.size(), 'x');
    const std::string longer = longest + "x";
    {
        platform::log::Capture log;
        NamedServer tooLong(nullptr);
        EXPECT_FALSE(tooLong.Listen(longer.c_str()));
        EXPECT_TRUE(log.Contains("not a server name")) << log.Text();
        NamedClient refused;
        EXPECT_FALSE(refused.Open(longer.c_str()));

        Handler handler;
        NamedServer listener(&handler);
        ASSERT_TRUE(listener.Listen(longest.c_str()));
        NamedClient first, second;
        ASSERT_TRUE(first.Open(longest.c_str()));
        ASSERT_TRUE(second.Open(longest.c_str()));
        ASSERT_EQ(handler.Clients().size(), 2u);
        EXPECT_NE(std::string(handler.Clients()[0]->GetName()), handler.Clients()[1]->GetName());
        EXPECT_EQ(Exchange(second, *handler.Clients()[1], "two"), "two");
        EXPECT_EQ(Exchange(first, *handler.Clients()[0], "one"), "one");
        first.Close();
        second.Close();
        handler.Clients().clear();
        listener.Close();
    }
    for (const std::string& n : {longest, longer}) {
        ipctest::UnlinkSignals({n + ".C", n + ".S"});
        ipctest::UnlinkSignalsStartingWith(n + ".");
    }
}

} // namespace
