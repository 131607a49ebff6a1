#include "LwsServer.h"

#include <libwebsockets.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "CommonException.h"
#include "Logger.h"

namespace velto {
namespace ws {

using common::CommonException;

namespace {

const char* const FILE_NAME = "src/LwsServer";

// One queued response: the library's headroom followed by the bytes.
struct LwsSendElement {
    unsigned char* payload;
    uint32_t length;
    uint8_t binary;
    uint8_t first;
    uint8_t final;
};

// Per-vhost data, zero-filled by the library.
struct LwsVhostState {
    const unsigned* sendRingSize;
    const LwsMessageHandler* messageHandler;
    const std::atomic<int>* closing;
    std::atomic<int>* connections;
};

bool closingServer(const LwsVhostState* vhd) {
    return vhd != nullptr && vhd->closing != nullptr && vhd->closing->load() != 0;
}

// Per-connection data, zero-filled by the library and freed after CLOSED, so it
// holds plain pointers only.
struct LwsConnectionState {
    struct lws_ring* ring;
    uint32_t tail;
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

void clearVeltoMessage(void* element) {
    auto* message = static_cast<LwsSendElement*>(element);
    std::free(message->payload);
    message->payload = nullptr;
    message->length = 0;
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
        }
        return 0;
    }

    auto* vhd = static_cast<LwsVhostState*>(
        lws_protocol_vh_priv_get(lws_get_vhost(wsi), lws_get_protocol(wsi)));

    switch (reason) {
    case LWS_CALLBACK_HTTP_CONFIRM_UPGRADE:
        return refuseForeignOrigin(wsi);

    case LWS_CALLBACK_ESTABLISHED: {
        lwsl_warn("LWS_CALLBACK_ESTABLISHED\n");
        if (vhd == nullptr || vhd->sendRingSize == nullptr || pss == nullptr) {
            return 1;
        }
        pss->ring = lws_ring_create(sizeof(LwsSendElement), *vhd->sendRingSize, clearVeltoMessage);
        if (pss->ring == nullptr) {
            lwsl_err("[ERROR]LWS_CALLBACK_ESTABLISHED: Create send buffer fail!\n");
            return 1;
        }
        pss->tail = 0;
        try {
            pss->requestBuffer = new LwsRequestMessage(LwsServer::REQUEST_BUFFER_SIZE);
        } catch (const std::bad_alloc&) {
            // Without its request buffer the connection could not join a
            // request: refuse it like a connection whose ring failed.
            lwsl_err("[ERROR]LWS_CALLBACK_ESTABLISHED: Create request buffer fail!\n");
            lws_ring_destroy(pss->ring);
            pss->ring = nullptr;
            return 1;
        }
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
        if (pss == nullptr || pss->ring == nullptr || pss->requestBuffer == nullptr) {
            return 0;
        }
        // Once the server closes, no request is run any more: the client is about to
        // get its close frame.
        if (closingServer(vhd)) {
            lwsl_user("[FAIL] LWS_CALLBACK_RECEIVE: The message be dropping due to closing!\n");
            return 0;
        }
        const size_t freeCount = lws_ring_get_count_free_elements(pss->ring);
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
        LwsSendElement element{payload, length, (uint8_t)(response->isBinary() ? 1 : 0), 1, 1};
        if (lws_ring_insert(pss->ring, &element, 1) != 1) {
            std::free(payload);
            lwsl_user("[FAIL] LWS_CALLBACK_RECEIVE: The message be dropping due to inserting "
                      "fail!\n");
            return 0;
        }
        lws_callback_on_writable(wsi);
        if (freeCount <= 2 && !pss->flowControlled) {
            pss->flowControlled = 1;
            lws_rx_flow_control(wsi, 0);
        }
        break;
    }

    case LWS_CALLBACK_SERVER_WRITEABLE: {
        lwsl_user("LWS_CALLBACK_SERVER_WRITEABLE\n");
        if (pss == nullptr || pss->ring == nullptr) {
            return 0;
        }
        if (pss->consumePending) {
            lws_ring_consume(pss->ring, &pss->tail, nullptr, 1);
            lws_ring_update_oldest_tail(pss->ring, pss->tail);
            pss->consumePending = 0;
        }
        const unsigned ringSize = vhd != nullptr && vhd->sendRingSize != nullptr
                                      ? *vhd->sendRingSize
                                      : 0;
        // Reading resumes once more than ringSize - 5 elements are free.
        auto resumeReading = [&]() {
            if (pss->flowControlled &&
                (uint64_t)lws_ring_get_count_free_elements(pss->ring) + 5 > (uint64_t)ringSize) {
                pss->flowControlled = 0;
                lws_rx_flow_control(wsi, 1);
            }
        };
        const auto* element =
            static_cast<const LwsSendElement*>(lws_ring_get_element(pss->ring, &pss->tail));
        if (element == nullptr) {
            if (closingServer(vhd)) {
                // Everything queued has left: the close frame follows it.
                static const char REASON[] = "going away";
                lws_close_reason(wsi, LWS_CLOSE_STATUS_GOINGAWAY,
                                 (unsigned char*)REASON, sizeof(REASON) - 1);
                return -1;
            }
            lwsl_user("LWS_CALLBACK_SERVER_WRITEABLE: Nothing in sendBuffer!\n");
            resumeReading();
            return 0;
        }
        const int flags = lws_write_ws_flags(element->binary ? LWS_WRITE_BINARY : LWS_WRITE_TEXT,
                                             element->first, element->final);
        const int written =
            lws_write(wsi, element->payload + LWS_PRE, element->length, (enum lws_write_protocol)flags);
        if (written < (int)element->length) {
            lwsl_err("[ERROR] %d writing to ws socket\n", written);
            return -1;
        }
        lwsl_user(" wrote %d: flags: 0x%x first: %d final %d\n", written, flags, element->first,
                  element->final);
        // The element stays in the ring until the next writeable event: the
        // deflate extension may still be draining from it.
        pss->consumePending = 1;
        lws_callback_on_writable(wsi);
        resumeReading();
        break;
    }

    case LWS_CALLBACK_CLOSED:
        lwsl_user("LWS_CALLBACK_CLOSED\n");
        if (pss != nullptr) {
            if (pss->ring != nullptr) {
                lws_ring_destroy(pss->ring);
                pss->ring = nullptr;
            }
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
      closing(0), connections(0), running(false),
      shared{this->sendRingSize, this->messageHandler, this->closing, this->connections},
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
    if (running)
        closing.store(1);
    if (context != nullptr) {
        lws_cancel_service(context);
    }
}

} // namespace ws
} // namespace velto
