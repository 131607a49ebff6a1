#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The library's records stay out of this header: its configuration header
// changes build macros and is included by LwsServer.cpp alone.
struct lws_context;

namespace velto {
namespace ws {

// A response handed from the message handler to the server.
class LwsResponse {
public:
    virtual ~LwsResponse() = default;
    virtual bool isBinary() const = 0;
    // Null: nothing to send.
    virtual const void* data() const = 0;
    virtual unsigned length() const = 0;
};

// A response made later, off the thread that serves the connections. The server hands
// it to one of its lanes (registerLanes) in its connection's turn: the connection's
// requests run one after another, and their answers leave in the order they came in,
// whichever lane made them. run() makes the response (null: none is sent); on a lane
// that refuses work while busy, refusal() makes the answer of a request that found it
// busy, at once. Both are called on a lane's thread or the server's, never together.
class LwsDeferredResponse : public LwsResponse {
public:
    typedef std::function<std::shared_ptr<LwsResponse>()> Maker;
    // heldBytes: what the request holds while it waits (counted in its connection's
    // queued bytes).
    LwsDeferredResponse(unsigned lane, size_t heldBytes, Maker run, Maker refusal);
    bool isBinary() const override;
    const void* data() const override;
    unsigned length() const override;

    unsigned lane() const;
    size_t heldBytes() const;
    std::shared_ptr<LwsResponse> run() const;
    std::shared_ptr<LwsResponse> refusal() const;

private:
    unsigned laneNo;
    size_t held;
    Maker runner;
    Maker refuser;
};

// A text response held as one string.
class LwsStringResponse : public LwsResponse {
public:
    LwsStringResponse();
    explicit LwsStringResponse(const std::string& text);

    bool isBinary() const override;
    const void* data() const override;
    unsigned length() const override;

    void setResponse(const std::string& text);

private:
    std::string text;
};

// Fixed-capacity buffer in which the pieces of one message are joined.
// After a piece did not fit, the rest of that message is discarded: the
// discarding mark stays until the message's final piece or the next reset().
class LwsRequestMessage {
public:
    explicit LwsRequestMessage(unsigned capacity);
    LwsRequestMessage(const LwsRequestMessage&) = delete;
    LwsRequestMessage& operator=(const LwsRequestMessage&) = delete;
    ~LwsRequestMessage();

    // Throws the overflow error and leaves the buffer unchanged when the
    // bytes do not fit.
    void append(const void* data, unsigned length);
    void reset();
    const char* message() const;
    unsigned length() const;
    bool empty() const;
    unsigned capacity() const;

    void setDiscarding(bool discarding);
    bool isDiscarding() const;

private:
    unsigned bufferCapacity;
    unsigned bufferLength;
    bool discarding;
    char* bytes;
};

typedef std::function<std::shared_ptr<LwsResponse>(LwsRequestMessage& requestBuffer,
                                                   const void* data, unsigned length, bool first,
                                                   bool final)>
    LwsMessageHandler;

class LwsWork;

// What the protocol callback reaches of its server: references to the send-ring
// size and to the handler field, so the handler registered last is used; the
// closing mark, set once the server is stopping; the count of open
// connections, which the callback keeps; the bound of bytes queued per
// connection; and the lanes that run deferred responses.
struct LwsServerShared {
    const unsigned& sendRingSize;
    const LwsMessageHandler& messageHandler;
    const std::atomic<int>& closing;
    std::atomic<int>& connections;
    const size_t& queueByteLimit;
    std::shared_ptr<LwsWork>& work;
};

struct _LwsNativeRecords;

// A socket bound to a port on every interface until the server listens on it: taken
// before the program opens any file, so that a second start on the port of a running
// service fails before it touches that service's files. It does not listen, so clients
// are refused until the server does, and the server binds beside it.
// Two sockets that allow the address's reuse and do not listen can both bind one port,
// so two starts at the same instant would both get that far: each reservation first
// takes an exclusive lock (flock) on the port's lock file, "wsport-<port>.lock" in the
// lock folder, which only one process can hold, for the whole life of the reservation.
// The folder is one only the running user can write (for root /run/vtmvserver), so no
// other user can hold the lock first: the folder is made (0755) when missing and refused
// when it is a symbolic link, is owned by another user or can be written by its group or
// by others; the lock file is opened without following a symbolic link, must be a plain
// file of the running user with no other name (no hard link) and is kept readable by that
// user alone (a lock can be taken through a file opened only for reading). The reservation
// that ends removes its file while it still holds the lock; one that does not end so (the
// process killed) leaves it, and the next reservation locks it again.
class LwsPortReservation {
public:
    // The lock folder: /run/vtmvserver when running as root, otherwise
    // $XDG_RUNTIME_DIR/vtmvserver (the user's own runtime folder); "" when not root and
    // XDG_RUNTIME_DIR is unset or no absolute path.
    static std::string lockFolder();
    // Throws "port <port> is in use" when another socket holds the port or another
    // reservation of this port lives, "port <port> cannot be reserved: ..." naming the
    // folder or file and the fault when the lock cannot be taken, and the system's reason
    // for any other failed bind.
    explicit LwsPortReservation(int port);
    // The same with the lock file in folder.
    LwsPortReservation(int port, const std::string& folder);
    LwsPortReservation(const LwsPortReservation&) = delete;
    LwsPortReservation& operator=(const LwsPortReservation&) = delete;
    ~LwsPortReservation();
    // Lets the port go, once the server listens on it; the lock is held until the
    // reservation is destroyed.
    void release();

private:
    void unlock();

    int fd;
    int folderFd;
    int lockFd;
    std::string lockName;
};

// A websocket server for one protocol on one port. Every piece of a received
// message goes to the registered handler with the connection's own request
// buffer; what it returns is queued on that connection and sent in order, one
// frame per writeable event. listen() binds the port; start() runs the loop on
// the calling thread (binding first when listen() was not called); stop() may be
// called from any thread: every client then gets what was queued for it and a
// close frame (1001, going away), and the loop ends once they have gone, or
// after CLOSE_WAIT_MS at most.
// What is queued for one connection is bounded twice: in count (the send-ring
// size) and in bytes (answers and waiting requests, QUEUE_BYTE_LIMIT). Reading from
// a connection pauses past either, and its next request does not run while its
// answers hold more than the byte bound, so a client that never reads holds no
// more than about twice the bound and one answer.
class LwsServer {
public:
    static const unsigned REQUEST_BUFFER_SIZE;
    // How long a stop waits for the clients to answer their close frames.
    static const unsigned CLOSE_WAIT_MS;
    static const size_t QUEUE_BYTE_LIMIT;

    LwsServer(const std::string& protocolName, int port, unsigned sendRingSize);
    LwsServer(const LwsServer&) = delete;
    LwsServer& operator=(const LwsServer&) = delete;
    ~LwsServer();

    // Whether a received piece reaches the handler, given the free elements of
    // its connection's send ring. A piece that finds the ring full is dropped,
    // and so is the rest of its message (dropping marks that state), so no
    // message with a hole in it is ever joined.
    static bool admitPiece(bool& dropping, bool first, bool final, size_t freeElements);

    // Whether a websocket handshake with this Origin header (nullptr: none sent) is
    // served. A browser names in it the page whose script opens the websocket, and any
    // page could otherwise drive this service: only pages served from this machine are,
    // http or https origins on a loopback host (localhost, 127.0.0.0/8, [::1]). A page
    // opened from a local file names no origin ("null") and is refused. Clients that
    // send no Origin (those that are no browser page) are served.
    static bool acceptsOrigin(const char* origin);

    void registerMessageHandler(LwsMessageHandler handler);
    // The lanes that run deferred responses, one thread each: lane n refuses work
    // while it runs some when refuseWhenBusy[n], and queues it otherwise. Without
    // lanes a deferred response is run on the server's thread.
    void registerLanes(const std::vector<bool>& refuseWhenBusy);
    // The bound of bytes queued per connection (QUEUE_BYTE_LIMIT unless set).
    void setQueueByteLimit(size_t bytes);
    // After start() has returned: whether every lane ended its work within
    // waitMs (a lane still at work is left to end on its own).
    bool lanesEnded(unsigned waitMs);
    // Called by start() on its thread once the port accepts connections.
    void registerListeningHandler(std::function<void()> handler);
    // Creates the library context, which binds the websocket port, without
    // serving it. A port another socket holds: "port <port> is in use"; any
    // other failure: "Create context fail!".
    void listen();
    void start();
    void stop();

    // Whether a listening socket of this machine holds the port, so that a bind
    // to it on every interface fails with EADDRINUSE.
    static bool portInUse(int port);

private:
    std::string protocolName;
    int port;
    unsigned sendRingSize;
    LwsMessageHandler messageHandler;
    std::function<void()> listeningHandler;
    std::atomic<int> stopFlag;
    std::atomic<int> closing;
    std::atomic<int> connections;
    size_t queueByteLimit;
    std::vector<bool> laneKinds;
    std::shared_ptr<LwsWork> work;
    bool running;
    LwsServerShared shared;
    _LwsNativeRecords* records;
    std::mutex contextLock;
    lws_context* context;
};

} // namespace ws
} // namespace velto
