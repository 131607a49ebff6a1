// The websocket server on a real socket, driven by a real client
// (python3-websockets through /usr/bin/python3).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <json/reader.h>

#include "CommonException.h"
#include "LwsServer.h"

using velto::common::CommonException;
using velto::ws::LwsMessageHandler;
using velto::ws::LwsRequestMessage;
using velto::ws::LwsResponse;
using velto::ws::LwsServer;
using velto::ws::LwsStringResponse;

namespace {

const char* const CLIENT = R"PY(
import asyncio, json, sys, websockets

async def connect(port, compression):
    for _ in range(100):
        try:
            return await websockets.connect(
                f"ws://127.0.0.1:{port}", subprotocols=["doraruverorud"], max_size=None,
                ping_interval=None, compression=compression)
        except OSError:
            await asyncio.sleep(0.1)
    raise SystemExit("no server")

async def main(port, compression, scenario):
    ws = await connect(port, "deflate" if compression == "deflate" else None)
    out = []
    if scenario == "order":
        for message in ["a", "b", ["x", "y", "z"], "silent", "empty", "c"]:
            await ws.send(message)
        for _ in range(4):
            out.append(await asyncio.wait_for(ws.recv(), 20))
    elif scenario.startswith("pipeline"):
        n = int(scenario[len("pipeline"):])
        for i in range(n):
            await ws.send(f"m{i}")
        for _ in range(n):
            out.append(await asyncio.wait_for(ws.recv(), 20))
    elif scenario == "close":
        # An idle client and one whose request stops the server: both get a close
        # frame, after every reply queued for them.
        idle = await connect(port, None)
        for message in ["a", "stop", "b"]:
            await ws.send(message)
        try:
            while True:
                out.append(await asyncio.wait_for(ws.recv(), 20))
        except websockets.ConnectionClosed:
            pass
        try:
            await asyncio.wait_for(idle.recv(), 20)
        except websockets.ConnectionClosed:
            pass
        for closed in (ws, idle):
            received = closed.close_rcvd
            out.append(f"{received.code} {received.reason}" if received else "no close frame")
    elif scenario == "big":
        await ws.send(["bi", "g"])
        reply = await asyncio.wait_for(ws.recv(), 20)
        out.append(f"{len(reply)}:{reply.count('b')}")
    else:
        await ws.send(scenario)
        out.append(await asyncio.wait_for(ws.recv(), 20))
    await ws.close()
    print(json.dumps(out))

asyncio.run(main(int(sys.argv[1]), sys.argv[2], sys.argv[3]))
)PY";

int freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// Runs the client; returns its printed list of received messages.
Json::Value runClient(int port, const std::string& compression, const std::string& scenario) {
    char script[] = "/tmp/vtmv-lws-client-XXXXXX";
    const int fd = mkstemp(script);
    EXPECT_GE(fd, 0);
    const std::string text = CLIENT;
    EXPECT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
    close(fd);
    const std::string command = "/usr/bin/python3 " + std::string(script) + " " +
                                std::to_string(port) + " " + compression + " " + scenario;
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0) {
        output.append(chunk, n);
    }
    const int status = pclose(pipe);
    unlink(script);
    EXPECT_EQ(status, 0) << output;
    Json::Value value;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(output, value)) << output;
    return value;
}

// A server on its own loop thread with a handler that joins pieces itself.
class ServerFixture {
public:
    explicit ServerFixture(unsigned ringSize)
        : port(freePort()), server("doraruverorud", port, ringSize) {
        server.registerMessageHandler(
            [this](LwsRequestMessage& buffer, const void* data, unsigned length, bool first,
                   bool final) -> std::shared_ptr<LwsResponse> {
                if (first) {
                    buffer.reset();
                }
                buffer.append(data, length);
                if (!final) {
                    return nullptr;
                }
                const std::string text(buffer.message(), buffer.length());
                if (text == "silent") {
                    return nullptr;
                }
                if (text == "empty") {
                    return std::make_shared<LwsStringResponse>("");
                }
                if (text == "big") {
                    return std::make_shared<LwsStringResponse>(std::string(3 << 20, 'b'));
                }
                if (text == "stop") {
                    server.stop();
                    return std::make_shared<LwsStringResponse>("stopping");
                }
                if (text == "restart") {
                    try {
                        server.start();
                        return std::make_shared<LwsStringResponse>("started again");
                    } catch (const CommonException& e) {
                        return std::make_shared<LwsStringResponse>(
                            std::to_string(e.getCode()) + " " + e.getMessage());
                    }
                }
                return std::make_shared<LwsStringResponse>("got:" + text);
            });
        loop = std::async(std::launch::async, [this] { server.start(); });
    }

    // stop() from another thread must wake the loop, which the library would
    // otherwise leave asleep for about half a minute.
    ~ServerFixture() {
        server.stop();
        EXPECT_EQ(loop.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        loop.get();
    }

    int port;
    LwsServer server;
    std::future<void> loop;
};

} // namespace

TEST(LwsServerTest, RepliesInOrderWithAndWithoutDeflate) {
    ServerFixture fixture(4096);
    for (const std::string compression : {"none", "deflate"}) {
        const Json::Value replies = runClient(fixture.port, compression, "order");
        // Fragments joined and answered once; "silent" (no response) and
        // "empty" (an empty response) send nothing.
        ASSERT_EQ(replies.size(), 4u) << compression;
        EXPECT_EQ(replies[0].asString(), "got:a");
        EXPECT_EQ(replies[1].asString(), "got:b");
        EXPECT_EQ(replies[2].asString(), "got:xyz");
        EXPECT_EQ(replies[3].asString(), "got:c");
    }
}

TEST(LwsServerTest, LargeReplyArrivesWhole) {
    ServerFixture fixture(4096);
    for (const std::string compression : {"none", "deflate"}) {
        const Json::Value replies = runClient(fixture.port, compression, "big");
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].asString(), "3145728:3145728") << compression;
    }
}

TEST(LwsServerTest, FlowControlWithASmallRingLosesNothing) {
    // A ring of 8 holds 7 responses: a client that sends 300 requests before
    // reading any makes the server pause and resume reading many times.
    ServerFixture fixture(8);
    for (const std::string compression : {"none", "deflate"}) {
        const Json::Value replies = runClient(fixture.port, compression, "pipeline300");
        ASSERT_EQ(replies.size(), 300u) << compression;
        for (Json::ArrayIndex i = 0; i < replies.size(); ++i) {
            ASSERT_EQ(replies[i].asString(), "got:m" + std::to_string(i)) << compression;
        }
    }
}

TEST(LwsServerTest, StartWhileRunningIsRefused) {
    ServerFixture fixture(16);
    const Json::Value replies = runClient(fixture.port, "none", "restart");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].asString(),
              "-1 The service at port[" + std::to_string(fixture.port) + "] is running!");
    // The running loop is untouched.
    EXPECT_EQ(runClient(fixture.port, "none", "still")[0].asString(), "got:still");
}

TEST(LwsServerTest, AStopSendsEveryClientAwayWithACloseFrame) {
    for (const std::string compression : {"none", "deflate"}) {
        ServerFixture fixture(4096);
        const auto started = std::chrono::steady_clock::now();
        const Json::Value replies = runClient(fixture.port, compression, "close");
        // What was queued before the stop leaves first; a request read after it is not
        // run. Each client then gets 1001, going away, and the loop ends once they have
        // answered, well before the close's deadline.
        ASSERT_EQ(replies.size(), 4u) << compression;
        EXPECT_EQ(replies[0].asString(), "got:a");
        EXPECT_EQ(replies[1].asString(), "stopping");
        EXPECT_EQ(replies[2].asString(), "1001 going away");
        EXPECT_EQ(replies[3].asString(), "1001 going away");
        EXPECT_EQ(fixture.loop.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    }
}

TEST(LwsServerTest, APortInUseIsSaidSo) {
    ServerFixture fixture(16);
    // The loop thread binds the port: wait until it accepts.
    for (int i = 0; i < 200; i++) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons((uint16_t)fixture.port);
        const bool accepted =
            connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        close(fd);
        if (accepted)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(LwsServer::portInUse(fixture.port));
    LwsServer second("doraruverorud", fixture.port, 16);
    try {
        second.listen();
        ADD_FAILURE() << "a second server listened on the same port";
    } catch (const CommonException& e) {
        EXPECT_EQ(e.getMessage(), "port " + std::to_string(fixture.port) + " is in use");
    }
    try {
        second.start();
        ADD_FAILURE() << "a second server started on the same port";
    } catch (const CommonException& e) {
        EXPECT_EQ(e.getMessage(), "port " + std::to_string(fixture.port) + " is in use");
    }
    // The first still serves; once it has ended, the port is free for the second.
    EXPECT_EQ(runClient(fixture.port, "none", "still")[0].asString(), "got:still");
    fixture.server.stop();
    ASSERT_EQ(fixture.loop.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(LwsServer::portInUse(fixture.port));
    second.listen();
}

// Two reservations of one port, as two starts at the same instant make them before either
// server listens: the second is refused as a port in use, for as long as the first lives,
// its port let go for its server included; then the port can be reserved again.
TEST(LwsServerTest, OnlyOneReservationOfAPortAtATime) {
    const int port = freePort();
    const std::string inUse = "port " + std::to_string(port) + " is in use";
    {
        velto::ws::LwsPortReservation first(port);
        for (int round = 0; round < 2; round++) {
            try {
                velto::ws::LwsPortReservation second(port);
                ADD_FAILURE() << "a second reservation of the port, round " << round;
            } catch (const CommonException& e) {
                EXPECT_EQ(e.getMessage(), inUse);
            }
            first.release();
        }
        // Another port is reserved beside it.
        velto::ws::LwsPortReservation other(freePort());
    }
    velto::ws::LwsPortReservation again(port);
}

// The lock folder and file of a reservation: only a folder that no other user can write
// holds the lock, and nothing in it is followed through a symbolic link.
TEST(LwsServerTest, TheReservationsLockLivesWhereOnlyThisUserWrites) {
    char pattern[] = "/tmp/vtmv-lock-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    const int port = freePort();
    const std::string lockName = "wsport-" + std::to_string(port) + ".lock";
    const auto reserve = [&](const std::string& folder) -> std::string {
        try {
            velto::ws::LwsPortReservation reservation(port, folder);
        } catch (const CommonException& e) {
            return e.getMessage();
        }
        return "";
    };
    const std::string refused = "port " + std::to_string(port) + " cannot be reserved: ";

    // A missing folder is made, owned by this user and written by it alone; the lock file
    // in it is this user's alone, and is removed when the reservation ends.
    const std::string made = root + "/made";
    const std::string lock = made + "/" + lockName;
    struct stat state {};
    {
        velto::ws::LwsPortReservation held(port, made);
        ASSERT_EQ(stat(made.c_str(), &state), 0);
        EXPECT_TRUE(S_ISDIR(state.st_mode));
        EXPECT_EQ(state.st_uid, geteuid());
        EXPECT_EQ(state.st_mode & 022, 0u);
        ASSERT_EQ(lstat(lock.c_str(), &state), 0);
        EXPECT_TRUE(S_ISREG(state.st_mode));
        EXPECT_EQ(state.st_mode & 0777, 0600u);
    }
    EXPECT_NE(access(lock.c_str(), F_OK), 0);
    // A lock file left behind (its holder was killed), readable by others: it is locked
    // again, made this user's alone first.
    FILE* plain = std::fopen(lock.c_str(), "w");
    ASSERT_NE(plain, nullptr);
    std::fclose(plain);
    ASSERT_EQ(chmod(lock.c_str(), 0644), 0);
    {
        velto::ws::LwsPortReservation held(port, made);
        ASSERT_EQ(stat(lock.c_str(), &state), 0);
        EXPECT_EQ(state.st_mode & 0777, 0600u);
    }

    // Folders that another user could write, or that are no folder of their own.
    const std::string open = root + "/open", group = root + "/group", link = root + "/link",
                      file = root + "/file";
    ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    ASSERT_EQ(mkdir(group.c_str(), 0700), 0);
    ASSERT_EQ(chmod(group.c_str(), 0770), 0);
    ASSERT_EQ(symlink(made.c_str(), link.c_str()), 0);
    plain = std::fopen(file.c_str(), "w");
    ASSERT_NE(plain, nullptr);
    std::fclose(plain);
    EXPECT_EQ(reserve(open), refused + open + " may be written by another user than this one");
    EXPECT_EQ(reserve(group), refused + group + " may be written by another user than this one");
    EXPECT_EQ(reserve(link), refused + link + " is not a folder");
    EXPECT_EQ(reserve(file), refused + file + " is not a folder");
    EXPECT_EQ(reserve(root + "/no/such"),
              refused + root + "/no/such: " + std::strerror(ENOENT));
    if (geteuid() == 0) {
        const std::string foreign = root + "/foreign";
        ASSERT_EQ(mkdir(foreign.c_str(), 0755), 0);
        ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
        EXPECT_EQ(reserve(foreign),
                  refused + foreign + " may be written by another user than this one");
    }
    EXPECT_EQ(reserve(""), refused + "no folder for its lock (not root, and XDG_RUNTIME_DIR "
                                     "names none)");
    // Nothing was made in the refused folders, and nothing where the link points.
    for (const std::string& folder : {open, group})
        EXPECT_NE(access((folder + "/" + lockName).c_str(), F_OK), 0) << folder;

    // A lock file that is a symbolic link, another kind of file, or another user's.
    const std::string odd = root + "/odd";
    ASSERT_EQ(mkdir(odd.c_str(), 0755), 0);
    const std::string target = root + "/target";
    ASSERT_EQ(symlink(target.c_str(), (odd + "/" + lockName).c_str()), 0);
    EXPECT_EQ(reserve(odd), refused + odd + "/" + lockName + " is a symbolic link");
    EXPECT_NE(access(target.c_str(), F_OK), 0) << "the link was followed";
    ASSERT_EQ(unlink((odd + "/" + lockName).c_str()), 0);
    ASSERT_EQ(mkfifo((odd + "/" + lockName).c_str(), 0600), 0);
    EXPECT_EQ(reserve(odd), refused + odd + "/" + lockName + " is no plain file of this user");
    ASSERT_EQ(unlink((odd + "/" + lockName).c_str()), 0);
    if (geteuid() == 0) {
        plain = std::fopen((odd + "/" + lockName).c_str(), "w");
        ASSERT_NE(plain, nullptr);
        std::fclose(plain);
        ASSERT_EQ(chown((odd + "/" + lockName).c_str(), 65534, 65534), 0);
        EXPECT_EQ(reserve(odd), refused + odd + "/" + lockName + " is no plain file of this user");
    }

    // One lock per folder and port: a second reservation in the same folder is refused as
    // a port in use, until the first ends.
    {
        velto::ws::LwsPortReservation first(port, made);
        EXPECT_EQ(reserve(made), "port " + std::to_string(port) + " is in use");
    }
    EXPECT_EQ(reserve(made), "");
    std::filesystem::remove_all(root);
}

// Without root the lock folder is the user's own runtime folder; root's is /run/vtmvserver.
TEST(LwsServerTest, TheLockFolderOfRootAndOfOtherUsers) {
    if (geteuid() != 0) {
        EXPECT_NE(velto::ws::LwsPortReservation::lockFolder(), "/run/vtmvserver");
        GTEST_SKIP() << "needs root to run as another user";
    }
    EXPECT_EQ(velto::ws::LwsPortReservation::lockFolder(), "/run/vtmvserver");
    char pattern[] = "/tmp/vtmv-runtime-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string runtime = pattern;
    ASSERT_EQ(chown(runtime.c_str(), 65534, 65534), 0);
    const int port = freePort();
    // In a child that runs as nobody: 0 when every check holds, else the failed check.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int failed = 0;
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(9);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        if (velto::ws::LwsPortReservation::lockFolder() != runtime + "/vtmvserver")
            failed = 1;
        try {
            velto::ws::LwsPortReservation reservation(port);
            struct stat state {};
            if (stat((runtime + "/vtmvserver/wsport-" + std::to_string(port) + ".lock").c_str(),
                     &state) != 0 ||
                state.st_uid != 65534)
                failed = 2;
        } catch (const CommonException&) {
            failed = 3;
        }
        unsetenv("XDG_RUNTIME_DIR");
        if (!velto::ws::LwsPortReservation::lockFolder().empty())
            failed = 4;
        setenv("XDG_RUNTIME_DIR", "relative/path", 1);
        if (!velto::ws::LwsPortReservation::lockFolder().empty())
            failed = 5;
        _exit(failed);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::filesystem::remove_all(runtime);
}

TEST(LwsServerTest, APieceDroppedForAFullRingDropsItsWholeMessage) {
    struct Step {
        bool first;
        bool final;
        size_t freeElements;
        bool admitted;
    };
    // A three-piece message whose middle piece meets a full ring: the final
    // piece is dropped too, though the ring has room again, so the handler never
    // sees a message with a hole; the next message goes through.
    const Step steps[] = {
        {true, false, 5, true},  {false, false, 0, false}, {false, true, 5, false},
        {true, true, 5, true},   {true, false, 0, false},  {false, false, 3, false},
        {false, true, 3, false}, {true, false, 3, true},   {false, true, 3, true},
        {true, true, 0, false},  {true, true, 1, true},
    };
    bool dropping = false;
    int index = 0;
    for (const Step& step : steps) {
        EXPECT_EQ(LwsServer::admitPiece(dropping, step.first, step.final, step.freeElements),
                  step.admitted)
            << "step " << index;
        ++index;
    }
    EXPECT_FALSE(dropping);
}

TEST(LwsServerTest, OnlyPagesOfThisMachineMayConnect) {
    const struct {
        const char* origin;
        bool accepted;
    } cases[] = {
        {nullptr, true},
        {"file://", false},
        {"http://localhost", true},
        {"http://LocalHost:8080", true},
        {"https://127.0.0.1", true},
        {"http://127.255.3.4:65535", true},
        {"http://[::1]:7681", true},
        {"null", false},
        {"", false},
        {"file:///home/user/page.html", false},
        {"https://example.com", false},
        {"http://localhost.example.com", false},
        {"http://127.0.0.1.example.com", false},
        {"http://128.0.0.1", false},
        {"http://10.0.0.2:7681", false},
        {"http://127.0.0", false},
        {"http://127.0.0.256", false},
        {"http://[::2]", false},
        {"http://[::1", false},
        {"http://localhost:", false},
        {"http://localhost:65536", false},
        {"http://localhost:80/", false},
        {"http://user@localhost", false},
        {"ftp://localhost", false},
        {"ws://localhost", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LwsServer::acceptsOrigin(c.origin), c.accepted)
            << (c.origin != nullptr ? c.origin : "(none)");
}
