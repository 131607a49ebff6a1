// Program entry of the recovery service: command line, rights, logs, and the
// websocket server with the request dispatcher until the server's loop ends.
#include <atomic>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "CommandArgues.h"
#include "CommonException.h"
#include "CommonFacility.h"
#include "LwsServer.h"
#include "Logger.h"
#include "ReturnCaller.h"
#include "VtJsonSerializer.h"
#include "core/log.h"
#include "core/not_whole.h"
#include "core/velto_session.h"
#include "vtmvserver_dispatch.h"
#include "vtmvserver_handlers.h"
#include "winapi.h"

using velto::common::CommandArgues;
using velto::common::CommonException;
using velto::common::CommonFacility;
using velto::common::CommonLogger;
using velto::common::ReturnCaller;
using velto::common::gLogger;
using velto::marvolin::VtJsonSerializer;
using velto::ws::LwsServer;

namespace {

// Each file that a copy could not write whole gets its line in the service log.
void logNotWhole(const char *line) {
    const std::shared_ptr<CommonLogger> logger = gLogger;
    if (logger)
        logger->writeln(std::string(line));
}

// Elements in each connection's send ring. Reading from a connection pauses
// while its ring is nearly full, so this bounds the responses queued for a
// client that does not read without refusing any request.
const unsigned SEND_RING_ELEMENTS = 4096;

const char *const PROTOCOL_NAME = "doraruverorud";

const char *const SERVICE_LOG = "vtmvserver.log";

// Exit status when the machine description cannot be read or names a missing file.
const int EXIT_BAD_MACHINE = 5;

// How long a stop waits for the running task to end before the clients are sent away,
// and how long the end of the program waits for it once more after that.
const std::chrono::milliseconds TASK_STOP_WAIT(4000);
const std::chrono::milliseconds TASK_END_WAIT(1000);
// How long the end of the program waits for the requests still at work on their lanes.
const unsigned LANE_END_WAIT_MS = 1000;

// The service log of the previous run is kept beside the new one as "<name>.1" (the one
// before it goes), so that a restart never erases the last run's record of which files
// not to trust. When it cannot be moved aside, the new run appends to it instead.
CommonLogger::LogMode keepPreviousLog(const std::string &name) {
    // Nothing there, or no file (which then cannot be opened as the log, and is said so).
    const DWORD attributes = GetFileAttributesA(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return CommonLogger::LOGMODE_TRUNCATE;
    const std::string kept = name + ".1";
    DeleteFileA(kept.c_str());
    if (MoveFileA(name.c_str(), kept.c_str())) {
        // Kept as the owner's alone, as the new one is, when an earlier run left it open.
        if (FILE *previous = vtmv_fopen_private(kept.c_str(), "a"))
            std::fclose(previous);
        return CommonLogger::LOGMODE_TRUNCATE;
    }
    return CommonLogger::LOGMODE_APPEND;
}

void displayUsage(const char *programPath) {
    std::cout << "Usage: " << programPath
              << " [-wsport <wsport>] [-httpport <httpport>] [-mvlog] [-h]" << std::endl;
}

// Reads one port option; a value that is no decimal number is refused like
// one out of range.
void checkPort(const CommandArgues &args, const std::string &key, const std::string &name,
               int defaultValue, int &port) {
    try {
        args.checkInteger(key, name, defaultValue, 1, 65535, port);
    } catch (const std::logic_error &) {
        throw CommonException(CommonException::WARN_GENERAL,
                              "The " + name + "[" + args.getOptionValue(key) + "] illegal!",
                              "main/vtmvserver", "main", __LINE__);
    }
}

// Turns SIGINT and SIGTERM into a stop of the service. The signals are blocked
// in every thread and taken by this thread, which only sets marks that the others
// read: it first asks the running task, and the request the service thread is running
// (a copy in the foreground), to stop and waits for them (TASK_STOP_WAIT at most) while
// the server goes on serving, then asks the server to stop (its clients get their close
// frames) until its loop has ended (a stop asked before the loop started is repeated).
// Both asks are repeated at every turn, so a request that the server ran after the first
// is stopped as well.
class StopOnSignal {
public:
    explicit StopOnSignal(LwsServer &server) : server(server), finished(false) {
        thread = std::thread([this] { run(); });
    }
    StopOnSignal(const StopOnSignal &) = delete;
    StopOnSignal &operator=(const StopOnSignal &) = delete;
    ~StopOnSignal() {
        {
            std::lock_guard<std::mutex> guard(wakeLock);
            finished.store(true);
        }
        // A stop under way waits between its turns on wake: the program's end does not
        // wait for the turn's end.
        wake.notify_all();
        thread.join();
    }

    static void blockSignals() {
        sigset_t set = stopSignals();
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
    }

private:
    static sigset_t stopSignals() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        return set;
    }

    void run() {
        const sigset_t set = stopSignals();
        const struct timespec wait = {0, 100 * 1000 * 1000};
        bool stopping = false;
        while (!finished.load()) {
            if (stopping) {
                velto::marvolin::VtMarvolinSpyImpl::stopTasks(std::chrono::milliseconds(0));
                server.stop();
                std::unique_lock<std::mutex> guard(wakeLock);
                wake.wait_for(guard, std::chrono::milliseconds(100),
                              [this] { return finished.load(); });
            } else if (sigtimedwait(&set, nullptr, &wait) > 0) {
                velto::marvolin::VtMarvolinSpyImpl::stopTasks(TASK_STOP_WAIT);
                stopping = true;
            }
        }
    }

    LwsServer &server;
    std::atomic<bool> finished;
    std::mutex wakeLock;
    std::condition_variable wake;
    std::thread thread;
};

// Serves the port held by port until the server's loop ends, then ends the tasks.
int serve(velto::ws::LwsPortReservation &port, int wsport) {
    bool lanesEnded = true;
    gVtMarvolin = velto::marvolin::VtMarvolinSpyImpl::getInstance();
    gVtJsonSerializer = new VtJsonSerializer();
    {
        LwsServer server(PROTOCOL_NAME, wsport, SEND_RING_ELEMENTS);
        server.listen();
        port.release();
        // Each request runs off the service thread, on its lane (requestLane), in its
        // connection's turn; on the engine's lane as foreground work, which a stop of the
        // service or a terminate asks to stop as it asks the tasks.
        server.registerLanes({true, false});
        server.registerMessageHandler([](velto::ws::LwsRequestMessage &requestBuffer,
                                         const void *data, unsigned length, bool first,
                                         bool final) -> std::shared_ptr<velto::ws::LwsResponse> {
            static const VtServiceMap services = makeServices();
            VtReceived received = receivePiece(requestBuffer, data, length, first, final);
            if (!received.request)
                return received.answer;
            const std::shared_ptr<const velto::marvolin::VtRequest> request = received.request;
            const VtRequestLane lane = requestLane(services, request->getInstruction());
            // A stop reaches the running request at once, whatever is queued before it on
            // this connection; the terminate answers in its turn (and stops again there).
            if (request->getInstruction() ==
                velto::marvolin::VtRequest::INSTRUCTION_TERMINATE_CURRENT_TASK)
                gVtMarvolin->terminateCurrentTask();
            auto text = [](const std::string &answer) {
                return std::make_shared<velto::ws::LwsStringResponse>(answer);
            };
            return std::make_shared<velto::ws::LwsDeferredResponse>(
                lane, received.textBytes,
                [request, lane, text]() -> std::shared_ptr<velto::ws::LwsResponse> {
                    if (lane == LANE_ENGINE) {
                        const velto::marvolin::VtMarvolinSpyImpl::ForegroundWork work;
                        return text(runRequest(services, *request));
                    }
                    return text(runRequest(services, *request));
                },
                [request, text]() -> std::shared_ptr<velto::ws::LwsResponse> {
                    return text(engineBusyResponse(*request));
                });
        });
        server.registerListeningHandler([wsport] {
            std::cout << "vtmvserver: serving websocket port " << wsport << std::endl;
        });
        StopOnSignal stopper(server);
        server.start();
        lanesEnded = server.lanesEnded(LANE_END_WAIT_MS);
    }
    // A request still at work on its lane keeps using the serializer and the facade.
    if (lanesEnded) {
        delete gVtJsonSerializer;
        gVtJsonSerializer = nullptr;
    }
    if (!velto::marvolin::VtMarvolinSpyImpl::endTasks(TASK_END_WAIT) || !lanesEnded) {
        // A task that does not stop keeps its worker reading the disks and writing its
        // file: the program ends without destroying what that worker still uses. What the
        // worker has written stays a part of its file from the start.
        if (gLogger)
            gLogger->writeln("main/vtmvserver", "serve", __LINE__,
                             "A running task did not stop in time; the program ends without "
                             "waiting for it.");
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr); // the worker's file too: what it wrote reaches the file
        std::_Exit(0);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    // Before any thread starts: one allocator pool for every thread.
    vtmv_bound_memory_pools();
    int wsport = 7681;
    int httpport = 7682;
    bool mvlog = false;
    bool help = false;
    try {
        const std::map<std::string, int> declared = {
            {"-wsport", 1}, {"-httpport", 1}, {"-mvlog", 0}, {"-h", 0}};
        auto args = std::make_unique<CommandArgues>();
        args->parse(argc, argv, declared);
        checkPort(*args, "-wsport", "websocket port", 7681, wsport);
        checkPort(*args, "-httpport", "http port", 7682, httpport);
        mvlog = args->existOptionKey("-mvlog");
        help = args->existOptionKey("-h");
    } catch (const CommonException &e) {
        std::cout << "Syntax error: " << e.getMessage() << std::endl;
        displayUsage(argv[0]);
        return 3;
    }
    (void)httpport;

    if (help) {
        displayUsage(argv[0]);
        return 0;
    }
    if (!CommonFacility::runningAsSuperUser()) {
        std::cerr << "FAIL: This application need to run as Administrator!" << std::endl;
        return 1;
    }
    std::setlocale(LC_ALL, "");
    StopOnSignal::blockSignals();

    try {
        // The port is held, or found taken, before any file of the working folder is
        // opened for writing: a second start on the port of a running service leaves that
        // service's log and files alone.
        velto::ws::LwsPortReservation port(wsport);

        gLogger = std::make_shared<CommonLogger>();
        gLogger->open(SERVICE_LOG, keepPreviousLog(SERVICE_LOG));
        set_not_whole_reporter(logNotWhole);
        ReturnCaller dropNotWhole([] { set_not_whole_reporter(nullptr); });

        // A machine description that cannot be used stops the program here, before any
        // client can ask for its disks.
        std::string machineError;
        if (!vtmv_machine_check(machineError)) {
            std::cerr << machineError << std::endl;
            gLogger->writeln("main/vtmvserver", "main", __LINE__, machineError);
            return EXIT_BAD_MACHINE;
        }

        FILE *engineLog = nullptr;
        ReturnCaller closeEngineLog([&engineLog] {
            if (engineLog != nullptr) {
                log_close();
                engineLog = nullptr;
            }
        });
        if (mvlog) {
            int error = 0;
            // The engine's log is its owner's alone too: made (or set) 0600 before the
            // engine appends to it.
            if (FILE *made = vtmv_fopen_private("marvolin.log", "a"))
                std::fclose(made);
            engineLog = log_open("marvolin.log", 0, &error);
            if (engineLog == nullptr) {
                std::cerr << "Open marvolin log FAIL: " << error << std::endl;
                return 4;
            }
        }
        return serve(port, wsport);
    } catch (const CommonException &e) {
        std::cerr << e.getMessage() << std::endl;
        return 2;
    } catch (const std::exception &e) {
        std::cerr << e.what() << std::endl;
        return 2;
    }
}
