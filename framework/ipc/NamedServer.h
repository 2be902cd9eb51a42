#pragma once
// A rendezvous through which a client process opens a private two-way
// connection (two conduits) to a server process by name. The server listens
// on its own thread; each connection is named after the server, a '.', and
// the 32 upper-case hexadecimal digits of a new GUID.
//
// The handshake. A client holds the lock name + ".Mutex" (ProcessLock) from
// before it looks for the server until it is connected or refused, so the
// clients of a name, in any processes and threads, take their turns; Listen
// holds it while it takes the name, so a client never takes a starting
// server for none, nor a server a client's look for a second server. The
// server holds its rendezvous segment (the first instance of the name) while
// it listens: that lock is its lease, and a second server of a listened-on
// name is refused. In turn:
//   client    makes the connection's conduits (it reads + ".FROM", writes
//             + ".TO"), clears C, writes the connection's name into the
//             rendezvous segment (its ask), sets S, and waits for C;
//   listener  takes S, reads the ask, opens the server's sides and, when the
//             client's sides are there, lists the connection and hands it to
//             the handler; writes "+" and the name (else "-" and the name)
//             in place of the ask and sets C;
//   client    takes C, clears it, reads the segment: "+" and its name
//             connects it, "-" and its name refuses it; its own ask still
//             there: C was not yet for it, it waits again; anything else is
//             the answer to a client that died before reading it, written
//             over its ask: it asks again.
// The listener never waits for a client; what it finds in the segment is
// only ever an ask of a client whose conduits it checks, so stale signals and
// dead clients' asks pass harmlessly.
//
// Every wait of the inter-process layer, how it ends, and its tests
// (ConduitTest: MemoryConduit.*, NamedServerTest: NamedServer.*,
// IpcStepsTest: IpcSteps.EveryWaitEndsAndNoConnectionIsShared, which takes
// every row below but the conduits' in generated sequences). A peer "dies"
// when its process ends without closing (killed); it "hangs" when it lives
// and does not answer. No wait ends on a timer.
//
//   wait                  | ends when              | the peer dies            | the peer hangs     | a second instance    | tests
//   writer: the reader's  | the reader's first     | Write false, logged      | waits while it     | a second writer or   | AWaitEndsWhenItsPeerIsKilled,
//     start (Source)      | Read; its end; Abort   | (once the reader came)   | lives              | reader is refused at | ASecondSideOfAKindIsRefused
//   writer: room for a    | the reader took the    | Write false, logged      | waits while it     | opening (IsOkay      | AWaitEndsWhenItsPeerIsKilled,
//     chunk (Source)      | chunk; its end; Abort  |                          | lives              | false), its end      | AbortWakesAWaitingWriter
//   reader: a chunk       | a chunk handed over;   | the chunks handed over   | waits while it     | leaves the pair's    | AWaitEndsWhenItsPeerIsKilled,
//     (Sink)              | the writer's end; an   | whole are read, then 0,  | lives              | conduit alone        | LongWriteArrivesInChunksOf-
//                         | Abort of either side   | logged                   |                    |                      |   TheCapacity
//   either: a peer that   | it comes; this side's  | -                        | -                  |                      | EmptyReadWaitsForAChunkAndKeepsIt
//     never came          | Abort or end           |                          |                    |                      |
//   a call on a           | the close (any thread) | -                        | -                  | -                    | ClosingAConnectionEndsTheCalls-
//     connection closed   |                        |                          |                    |                      |   OfOtherThreads
//   the handshake lock    | the holder is          | its turn passes at once  | waits while the    | -                    | AClientKilledInItsHandshake-
//     (Open; Listen)      | connected or refused   | (the system lets go)     | holder's handshake |                      |   LeavesTheNextItsOwnConnection,
//                         |                        |                          | lasts              |                      |   ProgramsOpeningAtOnce...
//   client: the server's  | the listener answered  | Open false, logged (the  | waits while the    | refused at Listen:   | AnOpenEndsWhenItsServerIsKilled,
//     answer (C)          | its ask                | server's rendezvous lock | server lives       | one listener answers | ASecondServerOfANameIsRefused
//                         |                        | is its lease)            |                    |                      |
//   listener: an ask (S)  | a client asks; Close   | - (it waits for no peer) | -                  | -                    | ClientConnectsUnderAGuidNamed-
//                         |                        |                          |                    |                      |   Connection
//   Close: the listener's | the listener sees the  | -                        | the handler's      | no second listener   | ASecondServerOfANameIsRefused
//     end                 | stop (Close's S, or    |                          | NewInstance, which | takes Close's S      |
//                         | its next probe)        |                          | runs on it         |                      |
//   Listen: the handshake | as the handshake lock  | as the handshake lock    | as the handshake   | refused, logged      | ASecondServerOfANameIsRefused
//     lock                |                        |                          | lock               |                      |
#include "framework/ipc/MemoryConduit.h"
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
    // Aborts both conduits: every call on them, of any thread, ends (a read
    // takes what was handed over, then nothing; a write answers false). They
    // go with the object.
    void Close();
    const char* GetName() const { return mName; }
    // Both conduits are open and the client's sides of both are there.
    bool IsConnected() const;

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

    // Opens the rendezvous and starts listening on a new thread. False
    // (logged) when another server listens under the name, or no client
    // could reach this one.
    [[nodiscard]] bool Listen(const char* name);
    // Stops listening and closes every connection.
    void Close();
    void RemoveInstance(NamedServerClient* client);

    static constexpr size_t kRendezvousSize = 255;
    static constexpr size_t kConduitCapacity = 2048;
    // The longest server name whose connection names (the name, '.', 32
    // digits) and conduit names (+ ".FROM") are held whole in 254 characters;
    // a longer one would give every connection one cut name.
    static constexpr size_t kMaxNameLength = 254 - 33 - 5;

protected:
    int Run() override;

private:
    // Answers the ask in the rendezvous segment, if it holds one.
    void Answer(char* rendezvous);
    [[nodiscard]] bool IsListed(const char* connection);

    INamedServerClient* mHandler;
    Char::FixedString<255> mName;
    Lock mClientsLock;
    std::vector<NamedServerClient*> mClients;
    std::unique_ptr<Signal> mC; // an answer is in the rendezvous segment
    std::unique_ptr<Signal> mS; // a client asks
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

    // Connected to the server listening under the name, or false (logged)
    // when none listens, it refused, or it went before it answered.
    [[nodiscard]] bool Open(const char* serverName);
    [[nodiscard]] size_t Read(void* buffer, size_t length);
    [[nodiscard]] bool Write(const void* bytes, size_t length);
    // As NamedServerClient::Close; the conduits go with the object or the
    // next Open.
    void Close();

private:
    std::unique_ptr<MemoryConduit> mFrom; // this side reads
    std::unique_ptr<MemoryConduit> mTo;   // this side writes
};

} // namespace Morvex::Threading::IPC
