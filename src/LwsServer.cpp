#include "LwsServer.h"

#include <libwebsockets.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "CommonException.h"
#include "Logger.h"

namespace velto {
namespace ws {

using common::CommonException;

// One answer in a connection's queue: the library's headroom followed by the bytes.
// Entries are queued in the order the requests came; a deferred request's entry is
// filled (ready) when its lane has made the answer. A ready entry without payload
// sends nothing.
struct LwsOutgoing {
    unsigned char* payload = nullptr;
    uint32_t length = 0;
    bool binary = false;
    bool ready = false;
};

// What one connection has queued, shared by the service thread and the lanes: it lives
// as long as either holds it, so a lane that ends a request after its connection closed
// drops the answer into a queue no one reads any more.
struct LwsChannel {
    std::mutex lock;
    std::deque<LwsOutgoing> out;
    // The deferred requests not yet answered, in order; the first runs when running.
    std::deque<std::shared_ptr<LwsDeferredResponse>> jobs;
    bool running = false;
    bool closed = false;
    size_t answerBytes = 0;
    size_t requestBytes = 0;
    // The service thread's alone; null once the connection closed.
    struct lws* wsi = nullptr;

    LwsChannel() = default;
    LwsChannel(const LwsChannel&) = delete;
    LwsChannel& operator=(const LwsChannel&) = delete;
    ~LwsChannel() {
        for (LwsOutgoing& o : out)
            std::free(o.payload);
    }
    size_t queuedBytes() const { return answerBytes + requestBytes; }
};

// The lanes: one thread each, running the deferred requests handed to it, and the
// mailbox of the connections whose answers they have made, which wakes the service
// loop (lws_cancel_service) for them.
class LwsWork : public std::enable_shared_from_this<LwsWork> {
public:
    LwsWork(const std::vector<bool>& refuseWhenBusy, size_t byteLimit)
        : limit(byteLimit), closing(false), context(nullptr) {
        for (bool refuse : refuseWhenBusy) {
            lanes.emplace_back(new Lane());
            lanes.back()->refuse = refuse;
        }
    }

    void begin(lws_context* loopContext) {
        {
            std::lock_guard<std::mutex> guard(mailboxLock);
            context = loopContext;
        }
        std::shared_ptr<LwsWork> self = shared_from_this();
        for (size_t n = 0; n < lanes.size(); n++)
            lanes[n]->thread = std::thread([self, n] { self->laneLoop(n); });
    }

    // The service loop's context is going: no wake is sent to it any more.
    void endLoop() {
        std::lock_guard<std::mutex> guard(mailboxLock);
        context = nullptr;
        woken.clear();
    }

    void setClosing() { closing.store(true); }

    // Hands the channel's waiting requests to their lanes in turn: one at a time per
    // channel, none while its answers hold more than the byte bound. A request that
    // finds its refusing lane busy is answered at once with its refusal.
    void pump(const std::shared_ptr<LwsChannel>& channel) {
        bool answered = false;
        {
            std::lock_guard<std::mutex> guard(channel->lock);
            while (!channel->running && !channel->jobs.empty() &&
                   channel->answerBytes <= limit) {
                const std::shared_ptr<LwsDeferredResponse> job = channel->jobs.front();
                if (closing.load() || channel->closed) {
                    finishLocked(*channel, nullptr);
                    answered = true;
                    continue;
                }
                Lane& lane = *lanes[job->lane() < lanes.size() ? job->lane() : lanes.size() - 1];
                std::unique_lock<std::mutex> laneGuard(lane.lock);
                if (lane.refuse && lane.active > 0) {
                    laneGuard.unlock();
                    std::shared_ptr<LwsResponse> refusal;
                    try {
                        refusal = job->refusal();
                    } catch (...) {
                        refusal.reset();
                    }
                    finishLocked(*channel, refusal);
                    answered = true;
                    continue;
                }
                lane.active++;
                lane.queue.push_back(channel);
                channel->running = true;
                lane.wake.notify_one();
            }
        }
        if (answered)
            notify(channel);
    }

    // The channels answered since the last call (service thread).
    std::vector<std::shared_ptr<LwsChannel>> takeWoken() {
        std::lock_guard<std::mutex> guard(mailboxLock);
        std::vector<std::shared_ptr<LwsChannel>> taken;
        taken.swap(woken);
        return taken;
    }

    // Waits up to waitMs for every lane to end its work, then lets the lane threads go:
    // joined when they ended, left to end on their own otherwise.
    bool finish(unsigned waitMs) {
        closing.store(true);
        for (auto& lane : lanes) {
            std::lock_guard<std::mutex> guard(lane->lock);
            lane->stopping = true;
            lane->wake.notify_all();
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        bool ended = true;
        for (auto& lane : lanes) {
            std::unique_lock<std::mutex> guard(lane->lock);
            if (!lane->idle.wait_until(guard, deadline, [&] { return lane->exited; }))
                ended = false;
        }
        for (auto& lane : lanes) {
            if (!lane->thread.joinable())
                continue;
            bool exited = false;
            {
                std::lock_guard<std::mutex> guard(lane->lock);
                exited = lane->exited;
            }
            if (exited)
                lane->thread.join();
            else
                lane->thread.detach();
        }
        return ended;
    }

private:
    struct Lane {
        std::mutex lock;
        std::condition_variable wake;
        std::condition_variable idle;
        std::deque<std::shared_ptr<LwsChannel>> queue;
        unsigned active = 0; // queued or running
        bool refuse = false;
        bool stopping = false;
        bool exited = false;
        std::thread thread;
    };

    // The channel's first request is answered with response (null: nothing to send):
    // its entry is filled, unless the connection has closed (channel lock held).
    static void finishLocked(LwsChannel& channel, const std::shared_ptr<LwsResponse>& response) {
        const std::shared_ptr<LwsDeferredResponse> job = channel.jobs.front();
        channel.jobs.pop_front();
        channel.requestBytes -= std::min(channel.requestBytes, job->heldBytes());
        if (channel.closed)
            return;
        for (LwsOutgoing& entry : channel.out) {
            if (entry.ready)
                continue;
            entry.ready = true;
            if (response && response->data() != nullptr && response->length() != 0) {
                const unsigned length = response->length();
                auto* payload = static_cast<unsigned char*>(std::malloc(LWS_PRE + (size_t)length));
                if (payload == nullptr) {
                    lwsl_user("[FAIL] LWS_CALLBACK_RECEIVE: The message be dropping due to "
                              "memory!\n");
                    return;
                }
                std::memcpy(payload + LWS_PRE, response->data(), length);
                entry.payload = payload;
                entry.length = length;
                entry.binary = response->isBinary();
                channel.answerBytes += length;
            }
            return;
        }
    }

    void notify(const std::shared_ptr<LwsChannel>& channel) {
        std::lock_guard<std::mutex> guard(mailboxLock);
        if (context == nullptr)
            return;
        woken.push_back(channel);
        lws_cancel_service(context);
    }

    void laneLoop(size_t n) {
        Lane& lane = *lanes[n];
        std::unique_lock<std::mutex> guard(lane.lock);
        while (true) {
            lane.wake.wait(guard, [&] { return !lane.queue.empty() || lane.stopping; });
            if (lane.queue.empty())
                break;
            const std::shared_ptr<LwsChannel> channel = lane.queue.front();
            lane.queue.pop_front();
            guard.unlock();
            std::shared_ptr<LwsDeferredResponse> job;
            bool closed = false;
            {
                std::lock_guard<std::mutex> channelGuard(channel->lock);
                job = channel->jobs.front();
                closed = channel->closed;
            }
            std::shared_ptr<LwsResponse> response;
            if (!closed && !closing.load()) {
                try {
                    response = job->run();
                } catch (...) {
                    response.reset();
                }
            }
            {
                std::lock_guard<std::mutex> channelGuard(channel->lock);
                finishLocked(*channel, response);
                channel->running = false;
            }
            guard.lock();
            lane.active--;
            guard.unlock();
            notify(channel);
            pump(channel);
            guard.lock();
        }
        lane.exited = true;
        lane.idle.notify_all();
    }

    std::vector<std::unique_ptr<Lane>> lanes;
    const size_t limit;
    std::atomic<bool> closing;
    std::mutex mailboxLock;
    lws_context* context;
    std::vector<std::shared_ptr<LwsChannel>> woken;
};

namespace {

const char* const FILE_NAME = "src/LwsServer";

// Per-vhost data, zero-filled by the library.
struct LwsVhostState {
    const unsigned* sendRingSize;
    const LwsMessageHandler* messageHandler;
    const std::atomic<int>* closing;
    std::atomic<int>* connections;
    const size_t* queueByteLimit;
    std::shared_ptr<LwsWork>* work;
};

bool closingServer(const LwsVhostState* vhd) {
    return vhd != nullptr && vhd->closing != nullptr && vhd->closing->load() != 0;
}

// Per-connection data, zero-filled by the library and freed after CLOSED, so it
// holds plain pointers only.
struct LwsConnectionState {
    std::shared_ptr<LwsChannel>* channel;
    LwsRequestMessage* requestBuffer;
    unsigned flowControlled : 1;
    unsigned consumePending : 1;
    // A piece of the current message was dropped for a full ring: the rest of
    // that message is dropped too, so no request with a hole is ever joined.
    unsigned droppingMessage : 1;
    // Counted among the server's open connections.
    unsigned counted : 1;
};

// Wakes the service loop every WAKE_US while the server is closing: the library's
// service call would otherwise sleep far beyond the deadline of the close.
const lws_usec_t WAKE_US = 50 * LWS_US_PER_MS;

struct LoopWaker {
    lws_sorted_usec_list_t sul; // first, so the timer's callback finds its waker
    lws_context* context;
};

void wakeLoop(lws_sorted_usec_list_t* sul) {
    LoopWaker* waker = reinterpret_cast<LoopWaker*>(sul);
    lws_sul_schedule(waker->context, 0, &waker->sul, wakeLoop, WAKE_US);
}

// A decimal number of 1 to digits digits, at most maxValue.
bool isDecimal(const std::string& text, size_t digits, unsigned long maxValue) {
    if (text.empty() || text.size() > digits)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return std::stoul(text) <= maxValue;
}

// Four dotted decimal numbers of 0 to 255, the first 127.
bool isLoopbackIpv4(const std::string& host) {
    std::string parts[4];
    size_t at = 0;
    for (int i = 0; i < 4; i++) {
        const size_t dot = i < 3 ? host.find('.', at) : host.size();
        if (dot == std::string::npos)
            return false;
        parts[i] = host.substr(at, dot - at);
        if (!isDecimal(parts[i], 3, 255))
            return false;
        at = dot + 1;
    }
    return std::stoul(parts[0]) == 127;
}

// Answers the handshake "403 Forbidden", without a body, and has the connection closed.
void answerForbidden(struct lws* wsi) {
    static const char STATUS[] = "HTTP/1.1 403 Forbidden\r\n";
    static const char CLOSE[] = "close";
    unsigned char buffer[LWS_PRE + 256];
    unsigned char* start = buffer + LWS_PRE;
    unsigned char* p = start;
    unsigned char* end = buffer + sizeof(buffer) - 1;
    std::memcpy(p, STATUS, sizeof(STATUS) - 1);
    p += sizeof(STATUS) - 1;
    if (lws_add_http_header_by_token(wsi, WSI_TOKEN_CONNECTION,
                                     reinterpret_cast<const unsigned char*>(CLOSE),
                                     (int)sizeof(CLOSE) - 1, &p, end) != 0 ||
        lws_add_http_header_content_length(wsi, 0, &p, end) != 0 ||
        lws_finalize_http_header(wsi, &p, end) != 0)
        return;
    lws_write(wsi, start, (size_t)(p - start), LWS_WRITE_HTTP_HEADERS);
}

// The Origin header of a websocket handshake checked; a refused one is answered 403 and
// logged. Non-zero: the library must not upgrade the connection.
int refuseForeignOrigin(struct lws* wsi) {
    const int length = lws_hdr_total_length(wsi, WSI_TOKEN_ORIGIN);
    if (length <= 0)
        return 0;
    char origin[256];
    std::string shown = "(" + std::to_string(length) + " bytes)";
    bool accepted = false;
    if (length < (int)sizeof(origin) &&
        lws_hdr_copy(wsi, origin, sizeof(origin), WSI_TOKEN_ORIGIN) == length) {
        accepted = LwsServer::acceptsOrigin(origin);
        shown = origin;
        for (char& c : shown)
            if ((unsigned char)c < 0x20 || c == 0x7F)
                c = '?';
    }
    if (accepted)
        return 0;
    char peer[64] = "";
    lws_get_peer_simple(wsi, peer, sizeof(peer));
    const std::string message = std::string("Refused the websocket handshake from ") + peer +
                                " with Origin[" + shown +
                                "]: only pages of this machine may connect!";
    lwsl_warn("%s\n", message.c_str());
    if (common::gLogger)
        common::gLogger->writeln(FILE_NAME, "refuseForeignOrigin", __LINE__, message);
    answerForbidden(wsi);
    return 1;
}

std::shared_ptr<LwsWork> workOf(const LwsVhostState* vhd) {
    return vhd != nullptr && vhd->work != nullptr ? *vhd->work : nullptr;
}

size_t byteLimitOf(const LwsVhostState* vhd) {
    return vhd != nullptr && vhd->queueByteLimit != nullptr ? *vhd->queueByteLimit
                                                             : LwsServer::QUEUE_BYTE_LIMIT;
}

// The entries a connection's queue holds at most, as a library ring of ringSize would.
size_t queueCapacity(const LwsVhostState* vhd) {
    const unsigned ringSize =
        vhd != nullptr && vhd->sendRingSize != nullptr ? *vhd->sendRingSize : 0;
    return ringSize > 1 ? ringSize - 1 : 1;
}

// Reading resumes once the queue has all but drained: fewer than 4 entries (more than
// the ring size minus 5 free) and no more than half the byte bound.
void resumeReadingWhenDrained(struct lws* wsi, LwsConnectionState* pss, const LwsVhostState* vhd,
                              size_t entries, size_t bytes) {
    if (pss->flowControlled && entries < 4 && bytes <= byteLimitOf(vhd) / 2) {
        pss->flowControlled = 0;
        lws_rx_flow_control(wsi, 1);
    }
}

int veltoProtocolCallback(struct lws* wsi, enum lws_callback_reasons reason, void* user, void* in,
                          size_t len) {
    auto* pss = static_cast<LwsConnectionState*>(user);

    if (reason == LWS_CALLBACK_PROTOCOL_INIT) {
        lwsl_warn("LWS_CALLBACK_PROTOCOL_INIT\n");
        auto* vhd = static_cast<LwsVhostState*>(lws_protocol_vh_priv_zalloc(
            lws_get_vhost(wsi), lws_get_protocol(wsi), sizeof(LwsVhostState)));
        if (vhd == nullptr) {
            lwsl_err("[ERROR]LWS_CALLBACK_PROTOCOL_INIT: Create PVS fail!\n");
            return -1;
        }
        const struct lws_protocol_vhost_options* option =
            lws_pvo_search(static_cast<const struct lws_protocol_vhost_options*>(in),
                           "velto_options");
        if (option != nullptr) {
            const auto* shared = reinterpret_cast<const LwsServerShared*>(option->value);
            vhd->sendRingSize = &shared->sendRingSize;
            vhd->messageHandler = &shared->messageHandler;
            vhd->closing = &shared->closing;
            vhd->connections = &shared->connections;
            vhd->queueByteLimit = &shared->queueByteLimit;
            vhd->work = &shared->work;
        }
        return 0;
    }

    auto* vhd = static_cast<LwsVhostState*>(
        lws_protocol_vh_priv_get(lws_get_vhost(wsi), lws_get_protocol(wsi)));

    switch (reason) {
    case LWS_CALLBACK_HTTP_CONFIRM_UPGRADE:
        return refuseForeignOrigin(wsi);

    case LWS_CALLBACK_EVENT_WAIT_CANCELLED: {
        // A lane has made answers: their connections send them.
        const std::shared_ptr<LwsWork> work = workOf(vhd);
        if (!work)
            break;
        for (const std::shared_ptr<LwsChannel>& channel : work->takeWoken())
            if (channel->wsi != nullptr)
                lws_callback_on_writable(channel->wsi);
        break;
    }

    case LWS_CALLBACK_ESTABLISHED: {
        lwsl_warn("LWS_CALLBACK_ESTABLISHED\n");
        if (vhd == nullptr || vhd->sendRingSize == nullptr || pss == nullptr) {
            return 1;
        }
        try {
            pss->channel = new std::shared_ptr<LwsChannel>(std::make_shared<LwsChannel>());
            pss->requestBuffer = new LwsRequestMessage(LwsServer::REQUEST_BUFFER_SIZE);
        } catch (const std::bad_alloc&) {
            // Without its queue or its request buffer the connection could not be
            // served: it is refused.
            lwsl_err("[ERROR]LWS_CALLBACK_ESTABLISHED: Create send buffer fail!\n");
            delete pss->channel;
            pss->channel = nullptr;
            return 1;
        }
        (*pss->channel)->wsi = wsi;
        if (vhd->connections != nullptr) {
            vhd->connections->fetch_add(1);
            pss->counted = 1;
        }
        // A client that comes in while the server closes is sent away at once.
        if (closingServer(vhd))
            lws_callback_on_writable(wsi);
        break;
    }

    case LWS_CALLBACK_RECEIVE: {
        const int first = lws_is_first_fragment(wsi) ? 1 : 0;
        const int final = lws_is_final_fragment(wsi) ? 1 : 0;
        const int binary = lws_frame_is_binary(wsi) ? 1 : 0;
        lwsl_user("LWS_CALLBACK_RECEIVE: %4d (rpp %5d, first %d, last %d, bin %d, msglen %d "
                  "(+ %d = %d))\n",
                  (int)len, (int)lws_remaining_packet_payload(wsi), first, final, binary, 0,
                  (int)len, (int)len);
        if (pss == nullptr || pss->channel == nullptr || pss->requestBuffer == nullptr) {
            return 0;
        }
        // Once the server closes, no request is run any more: the client is about to
        // get its close frame.
        if (closingServer(vhd)) {
            lwsl_user("[FAIL] LWS_CALLBACK_RECEIVE: The message be dropping due to closing!\n");
            return 0;
        }
        const std::shared_ptr<LwsChannel> channel = *pss->channel;
        const size_t capacity = queueCapacity(vhd);
        size_t used = 0;
        {
            std::lock_guard<std::mutex> guard(channel->lock);
            used = channel->out.size();
        }
        const size_t freeCount = used < capacity ? capacity - used : 0;
        bool dropping = pss->droppingMessage != 0;
        const bool admitted = LwsServer::admitPiece(dropping, first != 0, final != 0, freeCount);
        pss->droppingMessage = dropping ? 1 : 0;
        if (!admitted) {
            lwsl_user("[FAIL] LWS_CALLBACK_RECEIVE: The message be dropping due to send "
                      "buffer!\n");
            return 0;
        }
        if (vhd == nullptr || vhd->messageHandler == nullptr || !*vhd->messageHandler) {
            lwsl_user("[FAIL] LWS_CALLBACK_RECEIVE: The message be dropping due to message "
                      "handler!\n");
            return 0;
        }
        std::shared_ptr<LwsResponse> response;
        try {
            response = (*vhd->messageHandler)(*pss->requestBuffer, in, (unsigned)len, first != 0,
                                              final != 0);
        } catch (...) {
            // The handler answers its own failures; nothing may unwind
            // through the library.
            response.reset();
        }
        std::shared_ptr<LwsDeferredResponse> deferred =
            std::dynamic_pointer_cast<LwsDeferredResponse>(response);
        const std::shared_ptr<LwsWork> work = workOf(vhd);
        if (deferred && !work) {
            // No lanes: the request runs here.
            try {
                response = deferred->run();
            } catch (...) {
                response.reset();
            }
            deferred.reset();
        }
        size_t bytes = 0;
        if (deferred) {
            std::lock_guard<std::mutex> guard(channel->lock);
            channel->out.emplace_back();
            channel->jobs.push_back(deferred);
            channel->requestBytes += deferred->heldBytes();
            bytes = channel->queuedBytes();
        } else {
            if (!response || response->data() == nullptr) {
                return 0;
            }
            const unsigned length = response->length();
            if (length == 0) {
                // libwebsockets 4.1 aborts on an empty message through permessage-
                // deflate; an empty response carries nothing, so it is not sent.
                lwsl_user("[FAIL] LWS_CALLBACK_RECEIVE: The message be dropping due to empty "
                          "response!\n");
                return 0;
            }
            auto* payload = static_cast<unsigned char*>(std::malloc(LWS_PRE + (size_t)length));
            if (payload == nullptr) {
                lwsl_user("[FAIL] LWS_CALLBACK_RECEIVE: The message be dropping due to memory!\n");
                return 0;
            }
            std::memcpy(payload + LWS_PRE, response->data(), length);
            std::lock_guard<std::mutex> guard(channel->lock);
            LwsOutgoing entry;
            entry.payload = payload;
            entry.length = length;
            entry.binary = response->isBinary();
            entry.ready = true;
            channel->out.push_back(entry);
            channel->answerBytes += length;
            bytes = channel->queuedBytes();
        }
        if (deferred)
            work->pump(channel);
        lws_callback_on_writable(wsi);
        if ((freeCount <= 2 || bytes > byteLimitOf(vhd)) && !pss->flowControlled) {
            pss->flowControlled = 1;
            lws_rx_flow_control(wsi, 0);
        }
        break;
    }

    case LWS_CALLBACK_SERVER_WRITEABLE: {
        lwsl_user("LWS_CALLBACK_SERVER_WRITEABLE\n");
        if (pss == nullptr || pss->channel == nullptr) {
            return 0;
        }
        const std::shared_ptr<LwsChannel> channel = *pss->channel;
        unsigned char* payload = nullptr;
        uint32_t length = 0;
        bool binaryElement = false;
        bool waiting = false;
        bool heldBack = false;
        size_t entries = 0;
        size_t bytes = 0;
        {
            std::lock_guard<std::mutex> guard(channel->lock);
            // The answer written last stays until this event: the deflate extension
            // may still have been draining from it.
            if (pss->consumePending && !channel->out.empty()) {
                LwsOutgoing& sent = channel->out.front();
                channel->answerBytes -= std::min<size_t>(channel->answerBytes, sent.length);
                std::free(sent.payload);
                channel->out.pop_front();
            }
            pss->consumePending = 0;
            while (!channel->out.empty() && channel->out.front().ready &&
                   channel->out.front().payload == nullptr)
                channel->out.pop_front();
            if (!channel->out.empty() && channel->out.front().ready) {
                payload = channel->out.front().payload;
                length = channel->out.front().length;
                binaryElement = channel->out.front().binary;
            }
            waiting = !channel->out.empty();
            heldBack = !channel->running && !channel->jobs.empty();
            entries = channel->out.size();
            bytes = channel->queuedBytes();
        }
        const std::shared_ptr<LwsWork> work = workOf(vhd);
        // Answers have drained below the bound: the connection's next request may run.
        if (heldBack && work)
            work->pump(channel);
        if (payload == nullptr) {
            if (!waiting && closingServer(vhd)) {
                // Everything queued has left: the close frame follows it.
                static const char REASON[] = "going away";
                lws_close_reason(wsi, LWS_CLOSE_STATUS_GOINGAWAY,
                                 (unsigned char*)REASON, sizeof(REASON) - 1);
                return -1;
            }
            if (!waiting)
                lwsl_user("LWS_CALLBACK_SERVER_WRITEABLE: Nothing in sendBuffer!\n");
            resumeReadingWhenDrained(wsi, pss, vhd, entries, bytes);
            return 0;
        }
        const int flags =
            lws_write_ws_flags(binaryElement ? LWS_WRITE_BINARY : LWS_WRITE_TEXT, 1, 1);
        const int written =
            lws_write(wsi, payload + LWS_PRE, length, (enum lws_write_protocol)flags);
        if (written < (int)length) {
            lwsl_err("[ERROR] %d writing to ws socket\n", written);
            return -1;
        }
        lwsl_user(" wrote %d: flags: 0x%x first: %d final %d\n", written, flags, 1, 1);
        pss->consumePending = 1;
        lws_callback_on_writable(wsi);
        resumeReadingWhenDrained(wsi, pss, vhd, entries, bytes);
        break;
    }

    case LWS_CALLBACK_CLOSED:
        lwsl_user("LWS_CALLBACK_CLOSED\n");
        if (pss != nullptr) {
            if (pss->channel != nullptr) {
                // Queued answers are never sent; a request still running on a lane
                // ends there and its answer is dropped, the ones waiting are not run.
                const std::shared_ptr<LwsChannel> channel = *pss->channel;
                std::lock_guard<std::mutex> guard(channel->lock);
                channel->closed = true;
                channel->wsi = nullptr;
                for (LwsOutgoing& o : channel->out)
                    std::free(o.payload);
                channel->out.clear();
                channel->answerBytes = 0;
                if (channel->running) {
                    channel->jobs.erase(channel->jobs.begin() + 1, channel->jobs.end());
                } else {
                    channel->jobs.clear();
                }
                channel->requestBytes = channel->jobs.empty() ? 0 : channel->jobs.front()->heldBytes();
            }
            delete pss->channel;
            pss->channel = nullptr;
            delete pss->requestBuffer;
            pss->requestBuffer = nullptr;
            if (pss->counted && vhd != nullptr && vhd->connections != nullptr)
                vhd->connections->fetch_sub(1);
            pss->counted = 0;
        }
        break;

    default:
        break;
    }
    return 0;
}

} // namespace

// The library's records, built once with the server and kept until it is destroyed.
struct _LwsNativeRecords {
    struct lws_protocols protocols[2];
    struct lws_extension extensions[2];
    struct lws_protocol_vhost_options sharedOption;
    struct lws_protocol_vhost_options vhostOptions;
    struct lws_context_creation_info info;
};

const unsigned LwsServer::REQUEST_BUFFER_SIZE = 4194304;
const unsigned LwsServer::CLOSE_WAIT_MS = 2000;
const size_t LwsServer::QUEUE_BYTE_LIMIT = (size_t)64 << 20;

LwsDeferredResponse::LwsDeferredResponse(unsigned lane, size_t heldBytes, Maker run,
                                         Maker refusal)
    : laneNo(lane), held(heldBytes), runner(std::move(run)), refuser(std::move(refusal)) {}

bool LwsDeferredResponse::isBinary() const { return false; }

const void* LwsDeferredResponse::data() const { return nullptr; }

unsigned LwsDeferredResponse::length() const { return 0; }

unsigned LwsDeferredResponse::lane() const { return laneNo; }

size_t LwsDeferredResponse::heldBytes() const { return held; }

std::shared_ptr<LwsResponse> LwsDeferredResponse::run() const {
    return runner ? runner() : nullptr;
}

std::shared_ptr<LwsResponse> LwsDeferredResponse::refusal() const {
    return refuser ? refuser() : nullptr;
}

LwsStringResponse::LwsStringResponse() {}

LwsStringResponse::LwsStringResponse(const std::string& text) : text(text) {}

bool LwsStringResponse::isBinary() const { return false; }

const void* LwsStringResponse::data() const { return text.data(); }

unsigned LwsStringResponse::length() const { return (unsigned)text.size(); }

void LwsStringResponse::setResponse(const std::string& text) { this->text = text; }

LwsRequestMessage::LwsRequestMessage(unsigned capacity)
    : bufferCapacity(capacity), bufferLength(0), discarding(false),
      bytes(new char[capacity == 0 ? 1 : capacity]) {}

LwsRequestMessage::~LwsRequestMessage() { delete[] bytes; }

void LwsRequestMessage::append(const void* data, unsigned length) {
    const uint64_t reached = (uint64_t)bufferLength + length;
    if (reached > bufferCapacity) {
        throw CommonException(CommonException::FAIL_GENERAL,
                              "Request Message [>=" + std::to_string(reached) + "]  overflow!",
                              FILE_NAME, "append", __LINE__);
    }
    if (length != 0) {
        std::memcpy(bytes + bufferLength, data, length);
    }
    bufferLength += length;
}

void LwsRequestMessage::reset() {
    bufferLength = 0;
    discarding = false;
}

const char* LwsRequestMessage::message() const { return bytes; }

unsigned LwsRequestMessage::length() const { return bufferLength; }

bool LwsRequestMessage::empty() const { return bufferLength == 0; }

unsigned LwsRequestMessage::capacity() const { return bufferCapacity; }

void LwsRequestMessage::setDiscarding(bool value) { discarding = value; }

bool LwsRequestMessage::isDiscarding() const { return discarding; }

LwsServer::LwsServer(const std::string& protocolName, int port, unsigned sendRingSize)
    : protocolName(protocolName), port(port), sendRingSize(sendRingSize), stopFlag(0),
      closing(0), connections(0), queueByteLimit(QUEUE_BYTE_LIMIT), running(false),
      shared{this->sendRingSize, this->messageHandler, this->closing, this->connections,
             this->queueByteLimit, this->work},
      records(new _LwsNativeRecords()), context(nullptr) {
    lws_set_log_level(0x407, nullptr);
    lwsl_user("LWS minimal ws client echo + permessage-deflate + multifragment bulk message\n");
    lwsl_user("   lws-minimal-ws-client-echo [-n (no exts)] [-p port] [-o (once)]\n");

    std::memset(records, 0, sizeof(*records));
    records->protocols[0].name = this->protocolName.c_str();
    records->protocols[0].callback = veltoProtocolCallback;
    records->protocols[0].per_session_data_size = sizeof(LwsConnectionState);
    records->protocols[0].rx_buffer_size = 1024;

    records->extensions[0].name = "permessage-deflate";
    records->extensions[0].callback = lws_extension_callback_pm_deflate;
    records->extensions[0].client_offer =
        "permessage-deflate; client_no_context_takeover; client_max_window_bits";

    records->sharedOption.name = "velto_options";
    records->sharedOption.value = reinterpret_cast<const char*>(&shared);
    records->vhostOptions.name = this->protocolName.c_str();
    records->vhostOptions.value = "";
    records->vhostOptions.options = &records->sharedOption;

    records->info.port = port;
    records->info.protocols = records->protocols;
    records->info.extensions = records->extensions;
    records->info.pvo = &records->vhostOptions;
    records->info.options =
        LWS_SERVER_OPTION_VALIDATE_UTF8 | LWS_SERVER_OPTION_HTTP_HEADERS_SECURITY_BEST_PRACTICES_ENFORCE;
    records->info.pt_serv_buf_size = 32768;
}

LwsServer::~LwsServer() {
    if (work) {
        work->finish(0);
        work.reset();
    }
    {
        std::lock_guard<std::mutex> guard(contextLock);
        if (context != nullptr) {
            lws_context_destroy(context);
            context = nullptr;
        }
    }
    delete records;
}

bool LwsServer::admitPiece(bool& dropping, bool first, bool final, size_t freeElements) {
    if (first) {
        dropping = false;
    }
    if (!dropping && freeElements != 0) {
        return true;
    }
    dropping = !final;
    return false;
}

bool LwsServer::acceptsOrigin(const char* origin) {
    if (origin == nullptr)
        return true;
    std::string text(origin);
    for (char& c : text)
        c = (char)std::tolower((unsigned char)c);
    size_t at = 0;
    if (text.rfind("http://", 0) == 0)
        at = 7;
    else if (text.rfind("https://", 0) == 0)
        at = 8;
    else
        return false;
    std::string host;
    std::string rest;
    if (text.compare(at, 1, "[") == 0) {
        const size_t close = text.find(']', at);
        if (close == std::string::npos)
            return false;
        host = text.substr(at, close + 1 - at);
        rest = text.substr(close + 1);
    } else {
        const size_t colon = text.find(':', at);
        host = text.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
        rest = colon == std::string::npos ? "" : text.substr(colon);
    }
    if (!rest.empty() && (rest[0] != ':' || !isDecimal(rest.substr(1), 5, 65535)))
        return false;
    return host == "localhost" || host == "[::1]" || isLoopbackIpv4(host);
}

void LwsServer::registerListeningHandler(std::function<void()> handler) {
    listeningHandler = std::move(handler);
}

void LwsServer::registerMessageHandler(LwsMessageHandler handler) {
    messageHandler = std::move(handler);
}

void LwsServer::registerLanes(const std::vector<bool>& refuseWhenBusy) {
    laneKinds = refuseWhenBusy;
}

void LwsServer::setQueueByteLimit(size_t bytes) { queueByteLimit = bytes; }

bool LwsServer::lanesEnded(unsigned waitMs) {
    std::shared_ptr<LwsWork> ending;
    {
        std::lock_guard<std::mutex> guard(contextLock);
        if (running)
            return false;
        ending.swap(work);
    }
    return !ending || ending->finish(waitMs);
}

namespace {

std::string inUse(int port) {
    return "port " + std::to_string(port) + " is in use";
}

// A socket bound to port on every interface, set up as the library sets up its own;
// -1 with errno when that fails. It does not listen: connections are refused until the
// library listens, and the library binds beside it (both allow the address's reuse, and a
// socket that does not listen does not keep another from binding). A socket that listens
// on the port keeps it from binding.
int bindReserving(int port) {
    int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1, zero = 0;
    int result = -1;
    if (fd >= 0) {
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof(zero));
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        address.sin6_port = htons((uint16_t)port);
        result = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    } else {
        // No IPv6 on this machine: the library listens on IPv4 alone.
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons((uint16_t)port);
        result = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    }
    if (result != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

} // namespace

std::string LwsPortReservation::lockFolder() {
    if (geteuid() == 0)
        return "/run/vtmvserver";
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/')
        return std::string();
    return std::string(runtime) + "/vtmvserver";
}

namespace {

std::string cannotReserve(int port, const std::string& why) {
    return "port " + std::to_string(port) + " cannot be reserved: " + why;
}

[[noreturn]] void failReservation(const std::string& message) {
    throw CommonException(CommonException::FAIL_GENERAL, message, FILE_NAME,
                          "LwsPortReservation", __LINE__);
}

// Closes a descriptor when it goes out of scope.
struct ClosedAtEnd {
    int fd;
    ~ClosedAtEnd() {
        if (fd >= 0)
            close(fd);
    }
};

// The port's lock file in folder, locked for this process alone: the folder's descriptor
// in folderFd, the lock file's in lockFd.
void holdPortLock(int port, const std::string& folder, const std::string& name, int& folderFd,
                  int& lockFd) {
    if (folder.empty())
        failReservation(cannotReserve(
            port, "no folder for its lock (not root, and XDG_RUNTIME_DIR names none)"));
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
        failReservation(cannotReserve(port, folder + ": " + std::strerror(errno)));
    // The folder as it is now, a symbolic link refused: the checks below and the lock file
    // then concern this one folder, whatever its name comes to name later.
    ClosedAtEnd directory{
        open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (directory.fd < 0) {
        const bool noFolder = errno == ELOOP || errno == ENOTDIR;
        failReservation(cannotReserve(
            port, folder + (noFolder ? std::string(" is not a folder")
                                     : ": " + std::string(std::strerror(errno)))));
    }
    struct stat folderState {};
    if (fstat(directory.fd, &folderState) != 0)
        failReservation(cannotReserve(port, folder + ": " + std::strerror(errno)));
    if (folderState.st_uid != geteuid() || (folderState.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        failReservation(cannotReserve(
            port, folder + " may be written by another user than this one"));
    const std::string path = folder + "/" + name;
    // The holder that ends removes the file while it still holds the lock, so a lock taken
    // on a file that is then no longer the one of that name is no reservation: the file of
    // that name is opened and locked again.
    for (int attempt = 0; attempt < 16; attempt++) {
        ClosedAtEnd lock{openat(directory.fd, name.c_str(),
                                O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC,
                                0600)};
        if (lock.fd < 0)
            failReservation(cannotReserve(
                port, path + (errno == ELOOP ? std::string(" is a symbolic link")
                                             : ": " + std::string(std::strerror(errno)))));
        struct stat lockState {};
        if (fstat(lock.fd, &lockState) != 0)
            failReservation(cannotReserve(port, path + ": " + std::strerror(errno)));
        if (!S_ISREG(lockState.st_mode) || lockState.st_uid != geteuid())
            failReservation(cannotReserve(port, path + " is no plain file of this user"));
        // A file of another name linked here would have its mode changed below and be
        // locked and removed as this port's: only a file of the one name is the lock.
        if (lockState.st_nlink > 1)
            failReservation(cannotReserve(port, path + " has more than one hard link"));
        if ((lockState.st_mode & 077) != 0 && fchmod(lock.fd, 0600) != 0)
            failReservation(cannotReserve(port, path + ": " + std::strerror(errno)));
        if (flock(lock.fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK)
                failReservation(inUse(port));
            failReservation(cannotReserve(port, path + ": " + std::strerror(errno)));
        }
        struct stat named {};
        if (fstatat(directory.fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            named.st_dev != lockState.st_dev || named.st_ino != lockState.st_ino)
            continue;
        folderFd = directory.fd;
        directory.fd = -1;
        lockFd = lock.fd;
        lock.fd = -1;
        return;
    }
    failReservation(inUse(port));
}

} // namespace

LwsPortReservation::LwsPortReservation(int port) : LwsPortReservation(port, lockFolder()) {}

LwsPortReservation::LwsPortReservation(int port, const std::string& folder)
    : fd(-1), folderFd(-1), lockFd(-1), lockName("wsport-" + std::to_string(port) + ".lock") {
    holdPortLock(port, folder, lockName, folderFd, lockFd);
    fd = bindReserving(port);
    if (fd < 0) {
        const int error = errno;
        unlock();
        throw CommonException(CommonException::FAIL_GENERAL,
                              error == EADDRINUSE ? inUse(port)
                                                  : "port " + std::to_string(port) +
                                                        " cannot be bound: " +
                                                        std::strerror(error),
                              FILE_NAME, "LwsPortReservation", __LINE__);
    }
}

LwsPortReservation::~LwsPortReservation() {
    release();
    unlock();
}

void LwsPortReservation::release() {
    if (fd >= 0)
        close(fd);
    fd = -1;
}

void LwsPortReservation::unlock() {
    if (lockFd >= 0) {
        // Removed while the lock is held: whoever locks this file later finds it gone.
        unlinkat(folderFd, lockName.c_str(), 0);
        close(lockFd);
    }
    if (folderFd >= 0)
        close(folderFd);
    lockFd = -1;
    folderFd = -1;
}

bool LwsServer::portInUse(int port) {
    const int fd = bindReserving(port);
    if (fd < 0)
        return errno == EADDRINUSE;
    close(fd);
    return false;
}

void LwsServer::listen() {
    std::lock_guard<std::mutex> guard(contextLock);
    if (context != nullptr) {
        throw CommonException(CommonException::FAIL_GENERAL,
                              "The service at port[" + std::to_string(port) + "] is running!",
                              FILE_NAME, "listen", __LINE__);
    }
    // Looked at first, so that a port in use is told as such and the library's
    // own lines about its failed bind are not written.
    if (portInUse(port)) {
        throw CommonException(CommonException::FAIL_GENERAL, inUse(port), FILE_NAME,
                              "listen", __LINE__);
    }
    closing.store(0);
    connections.store(0);
    context = lws_create_context(&records->info);
    if (context == nullptr) {
        throw CommonException(CommonException::FAIL_GENERAL,
                              portInUse(port) ? inUse(port) : std::string("Create context fail!"),
                              FILE_NAME, "listen", __LINE__);
    }
}

void LwsServer::start() {
    {
        std::unique_lock<std::mutex> guard(contextLock);
        if (running) {
            throw CommonException(CommonException::FAIL_GENERAL,
                                  "The service at port[" + std::to_string(port) + "] is running!",
                                  FILE_NAME, "start", __LINE__);
        }
        if (context == nullptr) {
            guard.unlock();
            listen();
            guard.lock();
        }
        running = true;
        stopFlag.store(0);
        closing.store(0);
        if (work) {
            work->finish(0);
            work.reset();
        }
        if (!laneKinds.empty()) {
            work = std::make_shared<LwsWork>(laneKinds, queueByteLimit);
            work->begin(context);
        }
    }
    // The context has bound and opened the listening socket.
    if (listeningHandler)
        listeningHandler();
    // The library may sleep far longer than the timeout given here; stop()
    // wakes it with lws_cancel_service, and while the server closes a timer wakes
    // it until the deadline.
    LoopWaker waker{};
    waker.context = context;
    bool waking = false;
    std::chrono::steady_clock::time_point closeDeadline;
    while (lws_service(context, 3000) >= 0) {
        if (stopFlag.load() == 0) {
            continue;
        }
        if (!waking) {
            // Every connection is made writeable: it sends what is queued for it,
            // then its close frame.
            closing.store(1);
            if (work)
                work->setClosing();
            closeDeadline =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(CLOSE_WAIT_MS);
            lws_callback_on_writable_all_protocol(context, &records->protocols[0]);
            lws_sul_schedule(context, 0, &waker.sul, wakeLoop, WAKE_US);
            waking = true;
        }
        if (connections.load() <= 0 || std::chrono::steady_clock::now() >= closeDeadline) {
            break;
        }
    }
    if (waking)
        lws_sul_cancel(&waker.sul);
    if (work) {
        work->setClosing();
        work->endLoop();
    }
    std::lock_guard<std::mutex> guard(contextLock);
    lws_context_destroy(context);
    context = nullptr;
    running = false;
    closing.store(0);
    connections.store(0);
}

void LwsServer::stop() {
    std::lock_guard<std::mutex> guard(contextLock);
    stopFlag.store(1);
    // From here on no request is run; the loop sends the clients away.
    if (running) {
        closing.store(1);
        if (work)
            work->setClosing();
    }
    if (context != nullptr) {
        lws_cancel_service(context);
    }
}

} // namespace ws
} // namespace velto
