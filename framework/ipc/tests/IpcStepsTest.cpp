// Generated sequences of programs of one server name: clients opening (one
// or several at once) and exchanging a line, clients and servers killed at
// each step of the handshake, servers of the name started again and closed.
// The server holds every new connection on its listener until the test
// releases it, so each program stands at a known wait when the next step
// comes: a client in the handshake waits for the server's answer, the
// others for their turn. Every step's waits must end within the guard, every
// client must be connected over a connection of its own while a server
// listens (and told "not connected" otherwise), a second server of the name
// must be refused while one listens, and every program must end.
#include "EchoPrograms.h"
#include "IpcTestNames.h"
#include "platform/system/testing/GeneratedSequences.h"
#include "platform/system/testing/TempRoot.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using ipctest::Program;

enum class Kind {
    Open,
    Release,
    KillInHandshake,
    KillWaiting,
    KillIdle,
    KillServer,
    StartServer,
    CloseServer,
    StartClient
};

const char* const kKindNames[] = {"open",
                                  "release the held connection",
                                  "kill the client in the handshake",
                                  "kill a client waiting for its turn",
                                  "kill an idle client",
                                  "kill the server",
                                  "start a server of the name",
                                  "close the server",
                                  "start a client"};

// A step is drawn among those the state reached allows (each as often as
// its weight), so every step of a sequence does something.
struct Step {
    uint32_t roll;  // which step
    uint32_t which; // which programs it takes
};

std::string Describe(const Step& step)
{
    return "roll " + std::to_string(step.roll) + ", which " + std::to_string(step.which);
}

std::vector<Step> Generate(uint64_t seed)
{
    platform::test::SeededRandom random(seed);
    return platform::test::SeededRandom::Steps<Step>(
        10 + random.below(8), [&] { return Step{uint32_t(random.next()), uint32_t(random.next())}; });
}

constexpr int kClients = 3;

// One sequence: the programs, what the test knows of each, and the checks.
class Sequence {
public:
    Sequence() : mName(ipctest::Unique(mRoot, "steps")), mConnection(Pattern(mName))
    {
        StartServer();
        for (int i = 0; i < kClients; ++i)
            StartClient();
    }
    ~Sequence()
    {
        std::vector<pid_t> pids;
        for (const auto& program : mServers)
            pids.push_back(program->Pid());
        for (const auto& program : mClients)
            pids.push_back(program->Pid());
        mServers.clear();
        mClients.clear();
        ipctest::UnlinkSignals({mName + ".C", mName + ".S"});
        ipctest::UnlinkSignalsStartingWith(mName + ".");
        ipctest::RemoveSegmentsLeftBy(pids);
    }

    // Takes one of the steps the state allows; what went wrong (empty when
    // nothing did).
    std::string Run(const Step& step)
    {
        const bool handshake = mTurn >= 0 || !mWaiting.empty();
        const std::vector<int> idle = IdleClients();
        std::vector<std::pair<int, Kind>> allowed;
        const auto allow = [&](bool when, int weight, Kind kind) {
            if (when)
                allowed.emplace_back(weight, kind);
        };
        allow(!idle.empty(), 5, Kind::Open);
        allow(mHolding, 5, Kind::Release);
        allow(mTurn >= 0, 2, Kind::KillInHandshake);
        allow(!mWaiting.empty(), 2, Kind::KillWaiting);
        allow(!idle.empty(), 1, Kind::KillIdle);
        allow(mListener != nullptr, 1, Kind::KillServer);
        allow(!handshake, 2, Kind::StartServer);
        allow(mListener && !handshake, 1, Kind::CloseServer);
        allow(LiveClients() < kClients, 2, Kind::StartClient);
        int total = 0;
        for (const auto& [weight, kind] : allowed)
            total += weight;
        int roll = int(step.roll % uint32_t(total));
        Kind kind = allowed.front().second;
        for (const auto& [weight, candidate] : allowed) {
            if (roll < weight) {
                kind = candidate;
                break;
            }
            roll -= weight;
        }
        mHistory += std::string(mHistory.empty() ? "" : "; ") + kKindNames[int(kind)];
        switch (kind) {
        case Kind::Open:
            return Open(idle, step.which);
        case Kind::Release:
            return Release();
        case Kind::KillInHandshake:
            return KillInHandshake();
        case Kind::KillWaiting:
            return KillWaiting(step.which % mWaiting.size());
        case Kind::KillIdle:
            mClients[size_t(idle[step.which % idle.size()])]->Kill();
            return "";
        case Kind::KillServer:
            return KillServer();
        case Kind::StartServer:
            return StartServer();
        case Kind::CloseServer:
            return CloseServer();
        case Kind::StartClient:
            StartClient();
            return "";
        }
        return "";
    }
    // The steps taken so far.
    const std::string& History() const { return mHistory; }

    // Every held connection released, every program told to end: each must.
    std::string Finish()
    {
        while (mHolding)
            if (std::string wrong = Release(); !wrong.empty())
                return wrong;
        for (auto& client : mClients)
            if (client->Running()) {
                client->Send('q');
                if (const int code = client->End(); code != 0)
                    return client->Name() + " did not end (" + std::to_string(code) + ")";
            }
        for (auto& server : mServers)
            if (server->Running()) {
                server->Send('q');
                if (const auto told = server->Next(); told != "closed")
                    return server->Name() + " did not close: " + told.value_or(Silent(*server));
                if (const int code = server->End(); code != 0)
                    return server->Name() + " did not end (" + std::to_string(code) + ")";
            }
        return "";
    }

private:
    static std::regex Pattern(const std::string& name)
    {
        return std::regex(std::regex_replace(name, std::regex("\\."), "\\.") + "\\.[0-9A-F]{32}");
    }
    static std::string Silent(const Program& program)
    {
        return program.Waited() ? "nothing within " + std::to_string(ipctest::kGuardSeconds) + " s" : "it ended";
    }
    std::vector<int> IdleClients() const
    {
        std::vector<int> idle;
        for (int i = 0; i < int(mClients.size()); ++i)
            if (mClients[size_t(i)]->Running() && i != mTurn &&
                std::find(mWaiting.begin(), mWaiting.end(), i) == mWaiting.end())
                idle.push_back(i);
        return idle;
    }
    int LiveClients() const
    {
        return int(std::count_if(mClients.begin(), mClients.end(), [](const auto& c) { return c->Running(); }));
    }
    void StartClient()
    {
        const std::string id = "client " + std::to_string(mClients.size());
        mClients.push_back(std::make_unique<Program>(id, ipctest::EchoClient(mName, id)));
    }

    std::string StartServer()
    {
        const std::string tag = "S" + std::to_string(mServers.size());
        mServers.push_back(std::make_unique<Program>("server " + tag, ipctest::EchoServer(mName, tag, ipctest::EchoHandler::kHoldEach)));
        const auto told = mServers.back()->Next();
        const char* expected = mListener ? "refused: another server listens under the name" : "listening";
        if (told != expected)
            return "server " + tag + " said " + told.value_or(Silent(*mServers.back())) + ", not " + expected;
        if (!mListener) {
            mListener = mServers.back().get();
            mTag = tag;
        }
        return "";
    }

    // The clients go at once. Without a server each is told so; with one,
    // one of them takes the turn (and waits for the answer, the server
    // holding its connection) unless a client has it, and the others wait.
    std::string Open(const std::vector<int>& idle, uint32_t which)
    {
        // A non-empty subset of the idle clients.
        const uint32_t subsets = (1u << idle.size()) - 1;
        const uint32_t mask = 1 + which % subsets;
        std::vector<int> going;
        for (size_t n = 0; n < idle.size(); ++n)
            if (mask & (1u << n))
                going.push_back(idle[n]);
        mHistory += " (" + std::to_string(going.size()) + " at once)";
        for (int i : going)
            Client(i).Send('g');
        if (!mListener) {
            for (int i : going)
                if (std::string wrong = Expect(i, "not connected"); !wrong.empty())
                    return wrong;
            return "";
        }
        mWaiting.insert(mWaiting.end(), going.begin(), going.end());
        return mTurn < 0 ? NextTurn() : AllWaitForTheirTurn();
    }

    // One of the waiting clients takes the turn, asks, and waits for the
    // server's answer (which the server holds, for it or for a dead client).
    std::string NextTurn()
    {
        if (mWaiting.empty())
            return "";
        const bool forIt = !mHolding; // else it holds a dead client's still
        if (forIt) {
            mListener->Send('h');
            if (const auto told = mListener->Next(); told != "holding")
                return "the server did not hold the connection: " + told.value_or(Silent(*mListener));
            mHolding = true;
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(ipctest::kGuardSeconds);
        while (std::chrono::steady_clock::now() < until) {
            for (size_t n = 0; n < mWaiting.size(); ++n)
                if (Where(mWaiting[n]).find("futex") != std::string::npos) {
                    mTurn = mWaiting[n];
                    mWaiting.erase(mWaiting.begin() + long(n));
                    if (forIt)
                        mHeldFor = mTurn;
                    return AllWaitForTheirTurn();
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return "no waiting client took the turn and asked within the guard";
    }

    std::string AllWaitForTheirTurn()
    {
        for (int i : mWaiting)
            if (!Client(i).Sleeps("lock"))
                return Client(i).Name() + " does not wait for its turn";
        return "";
    }

    Program& Client(int client) const { return *mClients[size_t(client)]; }

    std::string Where(int client) const
    {
        std::ifstream file("/proc/" + std::to_string(Client(client).Pid()) + "/wchan");
        std::string where;
        std::getline(file, where);
        return where;
    }

    // The server answers the connection it holds: the client in the
    // handshake is connected (unless it was killed; then the one that took
    // the turn since asks again), and the next one takes the turn.
    std::string Release()
    {
        mListener->Send('r');
        mHolding = false;
        const bool answered = mTurn >= 0 && mHeldFor == mTurn;
        mHeldFor = -1;
        if (answered) {
            const int client = mTurn;
            mTurn = -1;
            const auto told = Client(client).Next();
            if (!told)
                return Client(client).Name() + "'s Open and exchange: " + Silent(Client(client));
            if (std::string wrong = CheckConnected(client, *told); !wrong.empty())
                return wrong;
        }
        if (mTurn >= 0) {
            // It asked while the server held a dead client's connection: the
            // answer to that one is written over its ask, and it asks again.
            mListener->Send('h');
            if (const auto told = mListener->Next(); told != "holding")
                return "the server did not hold the asking client's connection: " +
                       told.value_or(Silent(*mListener));
            mHolding = true;
            mHeldFor = mTurn;
            return "";
        }
        return NextTurn();
    }

    std::string CheckConnected(int client, const std::string& told)
    {
        const std::string expected = "connected client " + std::to_string(client) + " via " + mTag + " ";
        if (told.rfind(expected, 0) != 0)
            return Client(client).Name() + " was told \"" + told + "\", not \"" + expected + "...\"";
        const std::string connection = told.substr(expected.size());
        if (!std::regex_match(connection, mConnection))
            return Client(client).Name() + " was connected over \"" + connection + "\"";
        if (!mConnections.insert(connection).second)
            return Client(client).Name() + " shares the connection " + connection;
        return "";
    }

    std::string Expect(int client, const std::string& expected)
    {
        const auto told = Client(client).Next();
        if (told != expected)
            return Client(client).Name() + " was told " + told.value_or(Silent(Client(client))) + ", not " + expected;
        return "";
    }

    std::string KillInHandshake()
    {
        Client(mTurn).Kill();
        mTurn = -1; // a held connection stays held, for a dead client
        return NextTurn();
    }

    std::string KillWaiting(size_t n)
    {
        Client(mWaiting[n]).Kill();
        mWaiting.erase(mWaiting.begin() + long(n));
        return "";
    }

    // Every client in or waiting for the handshake is told "not connected".
    std::string KillServer()
    {
        mListener->Kill();
        mListener = nullptr;
        mHolding = false;
        mHeldFor = -1;
        std::vector<int> told = mWaiting;
        if (mTurn >= 0)
            told.push_back(mTurn);
        mTurn = -1;
        mWaiting.clear();
        for (int i : told)
            if (std::string wrong = Expect(i, "not connected"); !wrong.empty())
                return wrong + " after the server was killed";
        return "";
    }

    std::string CloseServer()
    {
        mListener->Send('q');
        const auto told = mListener->Next();
        if (told != "closed")
            return "the server did not close: " + told.value_or(Silent(*mListener));
        if (const int code = mListener->End(); code != 0)
            return "the server did not end (" + std::to_string(code) + ")";
        mListener = nullptr;
        mHolding = false;
        mHeldFor = -1;
        return "";
    }

    platform::test::TempRoot mRoot;
    std::string mName;
    std::regex mConnection;
    std::vector<std::unique_ptr<Program>> mServers;
    std::vector<std::unique_ptr<Program>> mClients;
    Program* mListener = nullptr; // the server that listens
    std::string mTag;             // its tag
    bool mHolding = false;        // it holds a connection on its listener
    int mHeldFor = -1;            // the client whose connection it holds (-1: none, or a dead one's)
    int mTurn = -1;               // the client in the handshake, waiting for the answer
    std::vector<int> mWaiting;    // the clients waiting for their turn
    std::set<std::string> mConnections;
    std::string mHistory;
};

TEST(IpcSteps, EveryWaitEndsAndNoConnectionIsShared)
{
    // Every program is a fork, which costs about twice as much under
    // ThreadSanitizer, whose build runs the first seeds only (its threads
    // are the server programs' listener and connections).
#if defined(__SANITIZE_THREAD__)
    constexpr int kSequences = 4;
#else
    constexpr int kSequences = 10;
#endif
    const auto range = platform::test::SequenceRange::FromEnvironment("IPC_STEPS", kSequences);
    platform::log::SetSink(platform::log::Sink::None);
    const std::function<std::string(const std::vector<Step>&)> run = [](const std::vector<Step>& steps) {
        Sequence sequence;
        for (size_t n = 0; n < steps.size(); ++n)
            if (std::string wrong = sequence.Run(steps[n]); !wrong.empty())
                return "step " + std::to_string(n) + ": " + wrong + "\n  steps taken: " + sequence.History();
        if (std::string wrong = sequence.Finish(); !wrong.empty())
            return "at the end: " + wrong + "\n  steps taken: " + sequence.History();
        return std::string();
    };
    const std::string failure =
        platform::test::FirstFailingSequence<Step>(range.count, range.first, Generate, run, Describe);
    EXPECT_TRUE(failure.empty()) << failure;
}

} // namespace
