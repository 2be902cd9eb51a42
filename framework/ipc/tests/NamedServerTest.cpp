#include "framework/ipc/NamedServer.h"
#include "IpcTestNames.h"
#include "platform/system/FileRoot.h"
#include "platform/system/Log.h"

#include <condition_variable>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <regex>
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

} // namespace
