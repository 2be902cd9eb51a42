#pragma once
// The programs of the named-server tests: a server that answers each line a
// client writes with the line, its own tag and the connection's name, and a
// client that opens, writes one line and reads the answer. Each says what it
// did on its line to the test.
#include "framework/ipc/NamedServer.h"
#include "IpcProcesses.h"
#include "platform/system/Log.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ipctest {

using Morvex::Threading::IPC::INamedServerClient;
using Morvex::Threading::IPC::NamedClient;
using Morvex::Threading::IPC::NamedServer;
using Morvex::Threading::IPC::NamedServerClient;

// Answers every connection on a thread of its own until the connection ends.
// The first `held` NewInstances wait (on the listener thread) until each is
// released: a server that hangs while a client waits for its answer.
class EchoHandler : public INamedServerClient {
public:
    static constexpr int kHoldEach = 1 << 30;
    explicit EchoHandler(std::string tag, int held = 0) : mTag(std::move(tag)), mToHold(held) {}
    ~EchoHandler() { Join(); }

    void NewInstance(NamedServerClient* client) override
    {
        std::unique_lock lock(mMutex);
        const int me = mArrived++;
        if (me < mToHold) {
            ++mWaiting;
            mChanged.notify_all();
            mChanged.wait(lock, [&] { return mReleased > me || me >= mToHold; });
            --mWaiting;
        }
        mClients.emplace_back(client);
        mThreads.emplace_back([this, client] { Echo(*client); });
    }
    // Waits until a NewInstance holds (true), or the guard passed.
    bool Holds()
    {
        std::unique_lock lock(mMutex);
        return mChanged.wait_for(lock, std::chrono::seconds(kGuardSeconds), [&] { return mWaiting > 0; });
    }
    // Lets the NewInstance that holds go on.
    void Release()
    {
        std::lock_guard lock(mMutex);
        ++mReleased;
        mChanged.notify_all();
    }
    // Holds nothing any more.
    void ReleaseAll()
    {
        std::lock_guard lock(mMutex);
        mToHold = 0;
        mChanged.notify_all();
    }
    // The connections' threads end with their connections (the server's Close).
    void Join()
    {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mMutex);
            threads.swap(mThreads);
        }
        for (auto& thread : threads)
            thread.join();
    }

private:
    void Echo(NamedServerClient& client)
    {
        char buffer[512];
        while (size_t n = client.Read(buffer, sizeof buffer - 1)) {
            const std::string answer = std::string(buffer, n) + " via " + mTag + " " + client.GetName();
            if (!client.Write(answer.data(), answer.size()))
                break;
        }
    }

    std::string mTag;
    std::mutex mMutex;
    std::condition_variable mChanged;
    int mToHold;
    int mArrived = 0;
    int mReleased = 0;
    int mWaiting = 0;
    std::vector<std::unique_ptr<NamedServerClient>> mClients;
    std::vector<std::thread> mThreads;
};

// A server program: says "listening" or "refused: <why>", then takes commands:
// 'h' says "holding" once a held NewInstance holds, 'r' releases it, 'q'
// closes the server (saying "closed") and ends the program.
inline auto EchoServer(const std::string& name, const std::string& tag, int held = 0)
{
    return [=](const Program::Line& line) {
        EchoHandler handler(tag, held);
        NamedServer server(&handler);
        platform::log::Capture log;
        if (server.Listen(name.c_str())) {
            line.Say("listening");
        } else {
            // "refused: <why>", as the server said it.
            const std::string text = log.Text(), start = "NamedServer " + name + ": ";
            const size_t from = text.find(start), to = text.find(", not listening", from);
            line.Say(from == std::string::npos || to == std::string::npos
                         ? "refused"
                         : "refused: " + text.substr(from + start.size(), to - from - start.size()));
        }
        for (char command; (command = line.Await()) != 'q' && command != 0;) {
            if (command == 'h')
                line.Say(handler.Holds() ? "holding" : "not holding");
            if (command == 'r')
                handler.Release();
        }
        handler.ReleaseAll();
        server.Close();
        handler.Join();
        line.Say("closed");
        return 0;
    };
}

// What a client tells of one exchange: "connected <answer>", "no answer"
// or "not connected".
inline std::string Exchange(NamedClient& client, const std::string& text)
{
    if (!client.Write(text.data(), text.size()))
        return "no answer";
    char buffer[512];
    const size_t n = client.Read(buffer, sizeof buffer);
    return n ? "connected " + std::string(buffer, n) : "no answer";
}

// A client program: on each 'g' opens the server's name, exchanges `text`
// and says what came of it; ends at 'q'.
inline auto EchoClient(const std::string& name, const std::string& text)
{
    return [=](const Program::Line& line) {
        for (char command; (command = line.Await()) == 'g';) {
            NamedClient client;
            line.Say(client.Open(name.c_str()) ? Exchange(client, text) : "not connected");
        }
        return 0;
    };
}

} // namespace ipctest
