// The engine facade: the engine session, the engine lock, the worker threads of the long
// operations with their progress, stop, join and error hand-over, and the disk and
// partition operations. The other operations of the class live beside it, one file per
// group: VtMarvolinSpyImplNtfs (NTFS scan and undelete), VtMarvolinSpyImplFat (the FAT
// current directory and the partition-wide undelete), VtMarvolinSpyImplPathWalk (the FAT
// path walk and its database), VtMarvolinSpyImplQuarnelo (carving) and
// VtMarvolinSpyImplSuit (the combined search).
//
// Locks:
// - staticLock serialises engine work. Workers hold it for their whole run; synchronous
//   operations try it and are refused at once while a task holds it, so the service loop
//   keeps answering progress queries and stop requests.
// - resultLock guards the session result against the readers that take no engine lock
//   (listings and content readers). Workers that replace or free the result hold it
//   exclusively for their whole run, synchronous operations that do so while they run;
//   readers try it shared and are refused at once while it is held exclusively.
//   Order: staticLock, then resultLock.
// - staticExtensionsLock guards the carving format table; never held with staticLock.
// - taskEndLock makes a worker's marking of its end one step for a start that looks at
//   every worker; it is taken last, for a few stores, and nothing is waited for under it.
//   It also guards what the progress queries answer of tasks that no longer hold the
//   session (their final figures, refused starts) and which task holds it.
#include "VtMarvolinSpyImpl.h"
#include "VtMarvolinSpyImplInternal.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "FileSystemFacility.h"
#include "browse/velto_fat_undelete.h"
#include "browse/velto_ntfs_undelete.h"
#include "carve/candidate_check.h"
#include "carve/file_kind.h"
#include "carve/found_check.h"
#include "fs/fat.h"
#include "disk/fnctdsk.h"
#include "disk/hdaccess.h"
#include "disk/hdcache.h"
#include "disk/hdwin32.h"
#include "disk/io_redir.h"
#include "fs/ntfs.h"
#include "table/velto_disk.h"
#include "table/velto_marvolin.h"
#include "table/velto_partition.h"

using velto::common::CommonException;
using velto::common::FileSystemFacility;

// The process-wide engine session; engine code reads and writes it too.
velto_session_t* global_vaz_velto_session = nullptr;

namespace velto {
namespace marvolin {

CommonException facadeError(const std::string& message, const std::string& function,
                            uint32_t line) {
    return CommonException(CommonException::FAIL_GENERAL, message, FACADE_FILE, function, line);
}

velto_session_t* global_vaz_suit_session = nullptr;

velto_session_t* session() {
    return global_vaz_velto_session;
}

std::string textOf(const char* field, size_t room) {
    return std::string(field, strnlen(field, room));
}

void raiseIncident(const velto_incident_t& incident) {
    if (incident.error_code == 0)
        return;
    CommonException e;
    VtMarvolinSpyImpl::translate(&incident, e);
    throw e;
}

velto_path_t* listingRecords(uint32_t num, std::vector<velto_path_t>& temporary) {
    // Windows above this many records would reach 2^31 bytes.
    const uint32_t maxListingWindow = 3947580;
    if (num <= VtMarvolinSpyImpl::PATH_BUFFER_SIZE)
        return VtMarvolinSpyImpl::pathBuffer();
    if (num > maxListingWindow)
        throw std::length_error("listing window of " + std::to_string(num) + " paths");
    temporary.resize(num);
    return temporary.data();
}

BackupBootRedirect::BackupBootRedirect(disk_t* disk, const partition_t* partition)
    : disk_(disk), origin_(partition->part_offset + partition->sborg_offset),
      redirect_(partition->sb_offset != 0 && partition->sb_size != 0) {
    if (redirect_)
        io_redir_add_redir(disk_, origin_, partition->sb_size,
                           partition->part_offset + partition->sb_offset, nullptr);
}

BackupBootRedirect::~BackupBootRedirect() {
    if (redirect_)
        io_redir_del_redir(disk_, origin_);
}

namespace {

// The error record the session had when it was made.
velto_incident_t* globalSessionIncident = nullptr;

std::mutex staticLock;
std::mutex staticExtensionsLock;
std::shared_mutex resultLock;
std::mutex taskEndLock;
std::atomic<VtMarvolinSpyImpl*> staticInstance{nullptr};

velto_path_t* staticVeltoPathBuffer = nullptr;
uint32_t* staticInodeBuffer = nullptr;
// The number batch of the chosen-file recovery, made once at start.
std::unique_ptr<uint32_t[]> globalCommonBuff(new uint32_t[2097152]);

struct FatUndeleteProgressRecord {
    std::atomic<double> progress{0.0};
    std::atomic<uint32_t> undeletedPathsNum{0};
    std::atomic<bool> completed{false};
};
FatUndeleteProgressRecord UndeleteFatPathsInPartitionProgress;

// One thread object per task kind. engineDone turns true when the task marks its
// completion (or its body ends), so a join never waits for the task's engine work.
struct WorkerSlot {
    std::thread thread;
    std::atomic<bool> engineDone{true};

    WorkerSlot() = default;
    WorkerSlot(const WorkerSlot&) = delete;
    WorkerSlot& operator=(const WorkerSlot&) = delete;
    // At the end of the process a worker still at work is asked to stop and waited for.
    ~WorkerSlot() {
        if (thread.joinable()) {
            if (!engineDone.load() && global_vaz_velto_session != nullptr)
                set_velto_session_flags(global_vaz_velto_session, VELTO_SESSION_FLAG_STOP);
            thread.join();
        }
    }
};

// Defined after the locks, so they are destroyed (joined) before the locks are.
WorkerSlot workers[VtMarvolinSpyImpl::TASK_KIND_NUM];

thread_local WorkerSlot* currentWorker = nullptr;

bool atWork(const WorkerSlot& slot);

VtMarvolinSpyImpl::TaskKind kindOf(const WorkerSlot* slot) {
    return static_cast<VtMarvolinSpyImpl::TaskKind>(slot - workers);
}

// What a progress query answers of a task that no longer holds the session: the figures
// and error it ended with, zeros for a start still waiting for the engine, or a refused
// start. Guarded by taskEndLock, like the two marks below.
struct TaskFigures {
    bool held = false;
    double progress = 0.0;
    uint32_t count = 0;
    bool completed = false;
    velto_incident_t error;
    TaskFigures() { reset_velto_incident(&error); }
};
TaskFigures finalFigures[VtMarvolinSpyImpl::QUERY_NUM];
// The worker whose task the session's progress, count, completion and error are now.
WorkerSlot* liveSlot = nullptr;
// Per query, the worker of the start accepted last; null after a refused start. A
// task's figures are its query's only while it is that start's.
WorkerSlot* latestStart[VtMarvolinSpyImpl::QUERY_NUM] = {};

VtMarvolinSpyImpl::ProgressQuery queryOfSlot(const WorkerSlot* slot) {
    return VtMarvolinSpyImpl::queryOf(kindOf(slot));
}

bool queryAtWork(VtMarvolinSpyImpl::ProgressQuery query) {
    for (const WorkerSlot& slot : workers)
        if (queryOfSlot(&slot) == query && atWork(slot))
            return true;
    return false;
}

// The figures of the task that holds the session, as query reads them.
void liveFigures(VtMarvolinSpyImpl::ProgressQuery query, double& progress, uint32_t& count,
                 bool& completed) {
    velto_session_t* s = session();
    switch (query) {
    case VtMarvolinSpyImpl::QUERY_FAT_UNDELETE:
        progress = UndeleteFatPathsInPartitionProgress.progress.load();
        count = UndeleteFatPathsInPartitionProgress.undeletedPathsNum.load() +
                velto_session_get_result_num(s);
        completed = UndeleteFatPathsInPartitionProgress.completed.load();
        break;
    case VtMarvolinSpyImpl::QUERY_SUIT_SEARCH:
        suitSearchFigures(progress, count, completed);
        break;
    default:
        progress = velto_session_get_progress(s);
        count = velto_session_get_result_num(s);
        completed = velto_session_get_completed(s) != 0;
    }
}

// The session's figures and error become those that slot's query answers from now on
// (taskEndLock held); the session is no longer that task's.
void keepFinalFigures(WorkerSlot* slot, bool completed) {
    const VtMarvolinSpyImpl::ProgressQuery query = queryOfSlot(slot);
    if (latestStart[query] == slot) {
        TaskFigures& figures = finalFigures[query];
        bool ended = false;
        liveFigures(query, figures.progress, figures.count, ended);
        figures.completed = completed || ended;
        velto_incident_copy(&figures.error, session()->velto_incident);
        figures.held = true;
    }
    liveSlot = nullptr;
}

void storeTaskError(const CommonException& e) {
    VtMarvolinSpyImpl::translate(e, session()->velto_incident);
    VtMarvolinSpyImpl::markTaskCompleted();
}

bool atWork(const WorkerSlot& slot) {
    return slot.thread.joinable() && !slot.engineDone.load();
}

// Whether a task's engine work has begun and not ended (taskEndLock held). Only the marks
// are read: the worker threads call it too, while the service thread may be handing
// another slot its thread.
bool engineAtWork() {
    return std::any_of(std::begin(workers), std::end(workers),
                       [](const WorkerSlot& slot) { return !slot.engineDone.load(); });
}

// The requests the service runs as foreground work (ForegroundWork), changed under
// taskEndLock. Their synchronous engine work (a copy, the checks of its guesses) looks at
// the same stop request as the tasks do, so a terminate or a stop of the service reaches
// it too.
std::atomic<int> foregroundRequests{0};

// A stop request is for the work at hand: it is set only while a task or a foreground
// request is at work, and dropped when the last of them ends (taskEndLock held), so none
// is ever left over to stop or cut short what starts later.
void requestStopOfWork() {
    std::lock_guard<std::mutex> ending(taskEndLock);
    if (engineAtWork() || foregroundRequests.load() > 0)
        set_velto_session_flags(session(), VELTO_SESSION_FLAG_STOP);
}

void dropStopOnceIdle() {
    if (!engineAtWork() && foregroundRequests.load() == 0)
        velto_session_clear_flags(session());
}

// The stop of the service: the tasks at work and the foreground requests are asked to
// stop, as a terminate asks them.
void requestStopOfService() {
    requestStopOfWork();
}

// What the query of the task that holds the session answers: its progress, count,
// completion and stored error, in the session. A task clears them when it takes the
// session, so that its query never answers the end, the count or the error of the task
// before it (whose own query answers the figures kept at its end). The stop request is not among them: who clears it, and when, decides
// whose stop it is.
void clearTaskAnswers() {
    velto_session_t* s = session();
    velto_session_set_completed(s, 0);
    velto_session_set_progress(s, 0.0);
    velto_session_set_result_num(s, 0);
    reset_velto_incident(s->velto_incident);
}

// clearedAtStart: the start found no task at work and cleared the answers itself;
// otherwise this worker clears them when it takes the engine over from the task that
// was at work, whose answers stood until then.
void runTask(WorkerSlot* slot, const std::string functionName, bool replacesResult,
             bool clearedAtStart, const std::function<void()> body) {
    currentWorker = slot;
    {
        std::lock_guard<std::mutex> engine(staticLock);
        std::unique_lock<std::shared_mutex> result(resultLock, std::defer_lock);
        if (replacesResult)
            result.lock();
        if (!clearedAtStart) {
            std::lock_guard<std::mutex> ending(taskEndLock);
            clearTaskAnswers();
            liveSlot = slot;
        }
        try {
            body();
        } catch (const CommonException& e) {
            storeTaskError(e);
        } catch (...) {
            storeTaskError(FACADE_ERROR("Unknown error!", functionName));
        }
        std::lock_guard<std::mutex> ending(taskEndLock);
        // A body that ended without marking its completion: its figures as they stand.
        if (liveSlot == slot)
            keepFinalFigures(slot, false);
        slot->engineDone.store(true);
        dropStopOnceIdle();
    }
    currentWorker = nullptr;
}

WorkerSlot& workerOf(VtMarvolinSpyImpl::TaskKind kind, const std::string& function) {
    if (kind < 0 || kind >= VtMarvolinSpyImpl::TASK_KIND_NUM)
        throw FACADE_ERROR("The task kind[" + std::to_string(static_cast<int>(kind)) +
                               "] unknown!",
                           function);
    return workers[kind];
}

void putLe32(char* at, uint32_t value) {
    for (int i = 0; i < 4; i++)
        at[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The GPT type of Apple HFS+: 48465300-0000-11AA-AA11-00306543ECAC.
bool is_part_hfs(const partition_t* partition) {
    static const uint8_t node[6] = {0x00, 0x30, 0x65, 0x43, 0xEC, 0xAC};
    const efi_guid_t& g = partition->part_type_gpt;
    return g.time_low == 0x48465300u && g.time_mid == 0x0000 && g.time_hi_and_version == 0x11AA &&
           g.clock_seq_hi_and_reserved == 0xAA && g.clock_seq_low == 0x11 &&
           memcmp(g.node, node, sizeof(node)) == 0;
}

} // namespace

const uint32_t VtMarvolinSpyImpl::PATH_BUFFER_SIZE = 10240;
const uint32_t VtMarvolinSpyImpl::INODE_BUFFER_SIZE = 4096;
const uint32_t VtMarvolinSpyImpl::COMMON_BUFFER_NUMBERS = 2097152;

// ---------------------------------------------------------------------------------------
// Singleton and lifecycle
// ---------------------------------------------------------------------------------------

VtMarvolinSpyImpl::VtMarvolinSpyImpl() {}

VtMarvolinSpyImpl* VtMarvolinSpyImpl::getInstance() {
    VtMarvolinSpyImpl* instance = staticInstance.load();
    if (instance != nullptr)
        return instance;
    std::lock_guard<std::mutex> engine(staticLock);
    instance = staticInstance.load();
    if (instance != nullptr)
        return instance;
    if (global_vaz_velto_session == nullptr) {
        global_vaz_velto_session = new_velto_session();
        globalSessionIncident = global_vaz_velto_session->velto_incident;
        staticVeltoPathBuffer =
            static_cast<velto_path_t*>(calloc(PATH_BUFFER_SIZE, sizeof(velto_path_t)));
        staticInodeBuffer = static_cast<uint32_t*>(calloc(INODE_BUFFER_SIZE, sizeof(uint32_t)));
        if (staticVeltoPathBuffer == nullptr || staticInodeBuffer == nullptr)
            throw std::bad_alloc();
    }
    // A deleted file cut by a cluster that another file took is kept whole past it only
    // when its format's recogniser, as a carving search would run it, accepts the guess at
    // exactly the file's size: every FAT and exFAT result (the partition's and a lost
    // one's) uses it.
    velto_fat_undelete_set_candidate_check(carve_candidate_accepts, nullptr, carve_candidate_batch,
                                           carve_candidate_accepts_many, carve_candidate_accepts_file,
                                           carve_candidate_accepts_files, carve_candidate_answers_many,
                                           carve_candidate_covered_many, carve_candidate_files_covered);
    // A refusal of a written file's check is named with what the check met.
    velto_fat_undelete_set_refusal_reason(found_refusal_reason);
    // Whether a deleted file's first bytes are its format's start, and what else its
    // content can vouch for, as the carving list's recognisers tell it.
    file_kind_install();
    velto_ntfs_undelete_set_candidate_check(carve_candidate_accepts, nullptr, carve_candidate_batch,
                                            carve_candidate_accepts_many, carve_candidate_accepts_file,
                                            carve_candidate_accepts_files, carve_candidate_answers_many,
                                           carve_candidate_covered_many, carve_candidate_files_covered);
    velto_ntfs_undelete_set_refusal_reason(found_refusal_reason);
    if (global_vaz_suit_session == nullptr) {
        global_vaz_suit_session = static_cast<velto_session_t*>(calloc(1, sizeof(velto_session_t)));
        if (global_vaz_suit_session == nullptr)
            throw std::bad_alloc();
    }
    velto_incident_t* incident = new_velto_incident();
    velto_init(incident);
    free_velto_incident(incident);
    instance = new VtMarvolinSpyImpl();
    staticInstance.store(instance);
    return instance;
}

VtMarvolinSpyImpl::~VtMarvolinSpyImpl() {
    for (WorkerSlot& slot : workers)
        if (slot.thread.joinable())
            slot.thread.join();
    std::lock_guard<std::mutex> engine(staticLock);
    staticInstance.store(nullptr);
    globalSessionIncident = nullptr;
    free(staticVeltoPathBuffer);
    staticVeltoPathBuffer = nullptr;
    free(staticInodeBuffer);
    staticInodeBuffer = nullptr;
}

// ---------------------------------------------------------------------------------------
// Locks, errors and the task protocol
// ---------------------------------------------------------------------------------------

std::unique_lock<std::mutex> VtMarvolinSpyImpl::lockEngine(const std::string& functionName) {
    std::unique_lock<std::mutex> lock(staticLock, std::try_to_lock);
    if (!lock.owns_lock())
        throw FACADE_ERROR("The engine is busy with a running task: try again when it has "
                           "completed or has been stopped!",
                           functionName);
    return lock;
}

VtMarvolinSpyImpl::ResultReader VtMarvolinSpyImpl::readResult(const std::string& functionName,
                                                              bool readsDisks) {
    ResultReader reader;
    if (readsDisks) {
        reader.engine = std::unique_lock<std::mutex>(staticLock, std::try_to_lock);
        if (!reader.engine.owns_lock())
            throw FACADE_ERROR("The engine is busy with a running task: try again when it "
                               "has completed or has been stopped!",
                               functionName);
    }
    reader.result = std::shared_lock<std::shared_mutex>(resultLock, std::try_to_lock);
    if (!reader.result.owns_lock())
        throw FACADE_ERROR("The session result is being replaced by a running task: try "
                           "again when it has completed!",
                           functionName);
    return reader;
}

std::optional<std::string> VtMarvolinSpyImpl::scannedDevice() {
    std::unique_lock<std::mutex> engine(staticLock, std::try_to_lock);
    if (!engine.owns_lock())
        return std::nullopt;
    const velto_session_t* s = session();
    const disk_t* disk = s != nullptr ? s->scanned_disk : nullptr;
    return disk != nullptr && disk->device != nullptr ? std::string(disk->device)
                                                      : std::string();
}

std::unique_lock<std::shared_mutex> VtMarvolinSpyImpl::writeResult() {
    return std::unique_lock<std::shared_mutex>(resultLock);
}

std::mutex& VtMarvolinSpyImpl::extensionsLock() {
    return staticExtensionsLock;
}

void VtMarvolinSpyImpl::translate(const velto_incident_t* incident, CommonException& e) {
    if (incident == nullptr) {
        e.set(CommonException::FAIL_GENERAL, "The parameter 'velto_incident' is nullptr!",
              FACADE_FILE, "translate", __LINE__);
        return;
    }
    if (incident->error_code == 0) {
        e.set(CommonException::SUCCEEDED, "", "", "", 0);
        return;
    }
    e.set(static_cast<int64_t>(incident->error_code),
          textOf(incident->error_message, sizeof(incident->error_message)),
          textOf(incident->filename, sizeof(incident->filename)),
          textOf(incident->function_name, sizeof(incident->function_name)), incident->line_no);
}

void VtMarvolinSpyImpl::translate(const CommonException& e, velto_incident_t* incident) {
    set_velto_incident(incident, static_cast<int>(static_cast<int32_t>(e.getCode())),
                       e.getMessage().c_str(), e.getFilename().c_str(),
                       e.getFunctionName().c_str(), e.getLineNo());
}

void VtMarvolinSpyImpl::checkGlobalSessionIncident() {
    velto_session_t* s = session();
    if (s == nullptr || globalSessionIncident == nullptr ||
        s->velto_incident != globalSessionIncident)
        throw FACADE_ERROR("The global session incident is replaced!",
                           "checkGlobalSessionIncident");
    velto_incident_t copy;
    velto_incident_copy(&copy, s->velto_incident);
    if (copy.error_code == 0)
        return;
    CommonException e;
    translate(&copy, e);
    throw e;
}

void VtMarvolinSpyImpl::startTask(TaskKind kind, const std::string& functionName,
                                  bool replacesResult, std::function<void()> body,
                                  const std::function<void()>& atStart) {
    WorkerSlot& slot = workerOf(kind, functionName);
    if (slot.thread.joinable()) {
        if (!slot.engineDone.load())
            throw FACADE_ERROR("The previous task of this kind is still running: stop it or "
                               "wait for its completion, then join it!",
                               functionName);
        slot.thread.join();
    }
    // The task shows as running when the start returns: no stop request, progress, count,
    // completion or error is left from the task before, and its worker never clears the
    // request, so a stop sent as soon as the start has answered stops this task and a
    // progress query sent with the start answers this task. While a task of another kind
    // is still at work, the fields stay that task's until it ends (clearing the request),
    // then this one's worker clears them and shows itself as running.
    // Its own query answers zeros from now on, and this task's figures once it holds the
    // session; the other queries keep answering their own tasks.
    velto_session_t* s = session();
    const ProgressQuery query = queryOf(kind);
    bool idle = false;
    {
        std::lock_guard<std::mutex> ending(taskEndLock);
        idle = std::none_of(std::begin(workers), std::end(workers), atWork);
        if (idle) {
            velto_session_clear_flags(s);
            clearTaskAnswers();
            liveSlot = &slot;
        }
        slot.engineDone.store(false);
        finalFigures[query] = TaskFigures();
        finalFigures[query].held = true;
        latestStart[query] = &slot;
        if (atStart)
            atStart();
    }
    try {
        slot.thread =
            std::thread(runTask, &slot, functionName, replacesResult, idle, std::move(body));
    } catch (...) {
        {
            std::lock_guard<std::mutex> ending(taskEndLock);
            slot.engineDone.store(true);
            dropStopOnceIdle();
            if (idle)
                velto_session_set_completed(s, 1);
            if (liveSlot == &slot)
                liveSlot = nullptr;
        }
        refuseStart(kind, FACADE_ERROR("The task's thread could not be started!", functionName));
        throw;
    }
}

VtMarvolinSpyImpl::ProgressQuery VtMarvolinSpyImpl::queryOf(TaskKind kind) {
    switch (kind) {
    case TASK_NTFS_SCAN_PARTITION:
        return QUERY_NTFS_SCAN;
    case TASK_NTFS_UNDELETE_PATHS:
    case TASK_SUIT_NTFS_UNDELETE_PATHS:
        return QUERY_NTFS_UNDELETE;
    case TASK_FAT_COLLECT_PATHS:
        return QUERY_FAT_COLLECT;
    case TASK_FAT_UNDELETE_PATHS:
    case TASK_SUIT_FAT_UNDELETE_PATHS:
        return QUERY_FAT_UNDELETE;
    case TASK_QUARNELO_SEARCH:
        return QUERY_CARVING_SEARCH;
    case TASK_SUIT_SEARCH:
        return QUERY_SUIT_SEARCH;
    default:
        return QUERY_CARVING_RECOVERY;
    }
}

void VtMarvolinSpyImpl::refuseStart(TaskKind kind, const CommonException& refusal) {
    if (kind < 0 || kind >= TASK_KIND_NUM)
        return;
    const ProgressQuery query = queryOf(kind);
    std::lock_guard<std::mutex> ending(taskEndLock);
    if (queryAtWork(query))
        return;
    TaskFigures& figures = finalFigures[query];
    figures = TaskFigures();
    figures.held = true;
    figures.completed = true;
    translate(refusal, &figures.error);
    latestStart[query] = nullptr;
}

void VtMarvolinSpyImpl::getTaskProgress(ProgressQuery query, double& progress, uint32_t& count,
                                        bool& completed) {
    progress = 0.0;
    count = 0;
    completed = false;
    if (query < 0 || query >= QUERY_NUM)
        return;
    velto_session_t* s = session();
    if (s == nullptr || globalSessionIncident == nullptr ||
        s->velto_incident != globalSessionIncident)
        throw FACADE_ERROR("The global session incident is replaced!",
                           "checkGlobalSessionIncident");
    std::lock_guard<std::mutex> ending(taskEndLock);
    if (liveSlot != nullptr && latestStart[query] == liveSlot) {
        liveFigures(query, progress, count, completed);
        checkGlobalSessionIncident();
        return;
    }
    const TaskFigures& figures = finalFigures[query];
    if (!figures.held)
        return;
    progress = figures.progress;
    count = figures.count;
    completed = figures.completed;
    if (figures.error.error_code != 0) {
        CommonException e;
        translate(&figures.error, e);
        throw e;
    }
}

void VtMarvolinSpyImpl::joinTask(TaskKind kind, const std::string& functionName) {
    WorkerSlot& slot = workerOf(kind, functionName);
    if (!slot.thread.joinable()) {
        slot.thread.join(); // no worker: the standard library's std::system_error
        return;
    }
    if (!slot.engineDone.load())
        throw FACADE_ERROR("The task is still running: join it once its progress reports "
                           "completion!",
                           functionName);
    slot.thread.join();
}

void VtMarvolinSpyImpl::markTaskCompleted() {
    // Done before completed, so that a join never refuses a task whose progress has
    // answered completion; both at once for a start, which clears completed once it sees
    // the worker done and must not have that undone by this task.
    std::lock_guard<std::mutex> ending(taskEndLock);
    if (currentWorker != nullptr) {
        currentWorker->engineDone.store(true);
        dropStopOnceIdle();
    }
    velto_session_set_completed(session(), 1);
    // From here on its query answers what it ended with, whatever runs after it.
    if (currentWorker != nullptr && liveSlot == currentWorker)
        keepFinalFigures(currentWorker, true);
}

void VtMarvolinSpyImpl::finishTask() {
    velto_session_t* s = session();
    if (!check_velto_session_flags(s, VELTO_SESSION_FLAG_STOP))
        velto_session_set_progress(s, 1.0);
    velto_session_clear_flags(s);
    markTaskCompleted();
}

void VtMarvolinSpyImpl::getSessionProgress(double& progress, uint32_t& count, bool& completed) {
    velto_session_t* s = session();
    progress = velto_session_get_progress(s);
    count = velto_session_get_result_num(s);
    completed = velto_session_get_completed(s) != 0;
    checkGlobalSessionIncident();
}

double VtMarvolinSpyImpl::fatUndeleteProgress() {
    return UndeleteFatPathsInPartitionProgress.progress.load();
}

void VtMarvolinSpyImpl::setFatUndeleteProgress(double progress, uint32_t undeletedPathsNum,
                                               bool completed) {
    UndeleteFatPathsInPartitionProgress.progress.store(progress);
    UndeleteFatPathsInPartitionProgress.undeletedPathsNum.store(undeletedPathsNum);
    UndeleteFatPathsInPartitionProgress.completed.store(completed);
}

velto_path_t* VtMarvolinSpyImpl::pathBuffer() {
    return staticVeltoPathBuffer;
}

uint32_t* VtMarvolinSpyImpl::inodeBuffer() {
    return staticInodeBuffer;
}

uint32_t* VtMarvolinSpyImpl::commonBuffer() {
    return globalCommonBuff.get();
}

uint32_t VtMarvolinSpyImpl::packContents(const std::vector<uint32_t>& ids, char* buffer,
                                         uint32_t size, uint32_t& used,
                                         const ContentReader& reader) {
    used = 0;
    uint32_t items = 0;
    if (ids.empty() || buffer == nullptr || size < 8)
        return 0;
    velto_incident_t incident;
    reset_velto_incident(&incident);
    for (uint32_t id : ids) {
        const uint32_t remaining = size - used;
        if (remaining < 8)
            break;
        const uint32_t room = remaining - 8;
        const uint32_t length = reader(id, buffer + used + 8, room, &incident);
        if (incident.error_code == -100)
            break;
        putLe32(buffer + used, id);
        if (incident.error_code != 0 || static_cast<int32_t>(length) < 0 || length > room) {
            putLe32(buffer + used + 4, 0xFFFFFFFFu);
            reset_velto_incident(&incident);
            used += 8;
        } else {
            putLe32(buffer + used + 4, length);
            used += 8 + length;
        }
        items++;
    }
    return items;
}

void VtMarvolinSpyImpl::deleteSqliteDbFile(const std::string& path) {
    if (path.empty() || path.find(":memory:") != std::string::npos)
        return;
    int16_t kind = 0;
    if (!FileSystemFacility::exists(path, FileSystemFacility::FSFLAG_ANY, kind))
        return;
    if (kind == FileSystemFacility::FSFLAG_DIRECTORY)
        throw FACADE_ERROR("The '" + path + "' is DIRECTORY!", "deleteSqliteDbFile");
    FileSystemFacility::deleteFile(path);
}

// ---------------------------------------------------------------------------------------
// Progress, join, stop and reset
// ---------------------------------------------------------------------------------------

void VtMarvolinSpyImpl::getNtfsScanPartitionProgress(double& progress, uint32_t& count,
                                                     bool& completed) {
    getTaskProgress(QUERY_NTFS_SCAN, progress, count, completed);
}

void VtMarvolinSpyImpl::getNtfsUndeletePathsProgress(double& progress, uint32_t& count,
                                                     bool& completed) {
    getTaskProgress(QUERY_NTFS_UNDELETE, progress, count, completed);
}

void VtMarvolinSpyImpl::getFatCollectPathsProgress(double& progress, uint32_t& count,
                                                   bool& completed) {
    getTaskProgress(QUERY_FAT_COLLECT, progress, count, completed);
}

void VtMarvolinSpyImpl::getQuarneloRecoveryPathsProgress(double& progress, uint32_t& count,
                                                         bool& completed) {
    getTaskProgress(QUERY_CARVING_RECOVERY, progress, count, completed);
}

void VtMarvolinSpyImpl::getFatUndeletePathsProgress(double& progress, uint32_t& count,
                                                    bool& completed) {
    getTaskProgress(QUERY_FAT_UNDELETE, progress, count, completed);
}

void VtMarvolinSpyImpl::joinNtfsScanPartitionThread() {
    joinTask(TASK_NTFS_SCAN_PARTITION, "joinNtfsScanPartitionThread");
}

void VtMarvolinSpyImpl::joinNtfsUndeletePathsThread() {
    joinTask(TASK_NTFS_UNDELETE_PATHS, "joinNtfsUndeletePathsThread");
}

void VtMarvolinSpyImpl::joinFatCollectPathsThread() {
    joinTask(TASK_FAT_COLLECT_PATHS, "joinFatCollectPathsThread");
}

void VtMarvolinSpyImpl::joinFatUndeletePathsThread() {
    joinTask(TASK_FAT_UNDELETE_PATHS, "joinFatUndeletePathsThread");
}

void VtMarvolinSpyImpl::joinQuarneloSearchThread() {
    joinTask(TASK_QUARNELO_SEARCH, "joinQuarneloSearchThread");
}

void VtMarvolinSpyImpl::joinQuarneloRecoveryPathsThread() {
    joinTask(TASK_QUARNELO_RECOVERY_PATHS, "joinQuarneloRecoveryPathsThread");
}

void VtMarvolinSpyImpl::joinSuitSearchThread() {
    joinTask(TASK_SUIT_SEARCH, "joinSuitSearchThread");
}

void VtMarvolinSpyImpl::joinSuitQuarneloRecoveryPathsThread() {
    joinTask(TASK_SUIT_QUARNELO_RECOVERY_PATHS, "joinSuitQuarneloRecoveryPathsThread");
}

void VtMarvolinSpyImpl::joinSuitNtfsUndeletePathsThread() {
    joinTask(TASK_SUIT_NTFS_UNDELETE_PATHS, "joinSuitNtfsUndeletePathsThread");
}

void VtMarvolinSpyImpl::joinSuitFatUndeletePathsThread() {
    joinTask(TASK_SUIT_FAT_UNDELETE_PATHS, "joinSuitFatUndeletePathsThread");
}

void raiseIfStopped(uint64_t written, uint64_t asked, const std::string& failure,
                    const std::string& files, const char* function) {
    if (currentWorker != nullptr || session() == nullptr ||
        !check_velto_session_flags(session(), VELTO_SESSION_FLAG_STOP))
        return;
    if (asked != 0 && written >= asked)
        return;
    std::string message = "The copy was stopped: " + std::to_string(written);
    if (asked != 0)
        message += " of " + std::to_string(asked) + " " + files + " asked were written";
    else
        message += " " + files + " were written before the stop, the rest of those asked not";
    message += failure.empty() ? std::string("!") : "; " + failure;
    throw CommonException(CommonException::FAIL_GENERAL, message, FACADE_FILE, function, __LINE__);
}

void VtMarvolinSpyImpl::terminateCurrentTask() {
    // The running task and the running foreground request are asked to stop. With
    // nothing at work there is nothing to stop, and a request kept would stop the next
    // task or cut the next copy short: it is dropped.
    requestStopOfWork();
}

bool VtMarvolinSpyImpl::stopTasks(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        const bool atWork = std::any_of(std::begin(workers), std::end(workers),
                                        [](const WorkerSlot& slot) {
                                            return !slot.engineDone.load();
                                        }) ||
                            foregroundRequests.load() > 0;
        if (!atWork)
            return true;
        // Asked again at every turn: a task that ends clears the request, a task that
        // waited for the engine behind it is to stop as well, and so is a request that the
        // service thread began after the last turn (or whose operation cleared a request
        // it took for a stale one as it began).
        if (session() != nullptr)
            requestStopOfService();
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

VtMarvolinSpyImpl::ForegroundWork::ForegroundWork() {
    std::lock_guard<std::mutex> ending(taskEndLock);
    foregroundRequests.fetch_add(1);
}

VtMarvolinSpyImpl::ForegroundWork::~ForegroundWork() {
    std::lock_guard<std::mutex> ending(taskEndLock);
    foregroundRequests.fetch_sub(1);
    // A stop that reached this request is not left for the next one; one that a task
    // or another request at work has still to see stays theirs.
    if (session() != nullptr)
        dropStopOnceIdle();
}

bool VtMarvolinSpyImpl::endTasks(std::chrono::milliseconds limit) {
    const bool ended = stopTasks(limit);
    for (WorkerSlot& slot : workers)
        if (slot.thread.joinable() && slot.engineDone.load())
            slot.thread.join();
    return ended;
}

void VtMarvolinSpyImpl::reset() {
    std::unique_lock<std::mutex> engine = lockEngine("reset");
    std::unique_lock<std::shared_mutex> result = writeResult();
    // The result (an NTFS mount, a FAT reader) reads through the session's disks: it is
    // released before them.
    reset_velto_session(session());
    // The progress queries start again from nothing, but for a start waiting for the
    // engine, whose query stays its own.
    std::lock_guard<std::mutex> ending(taskEndLock);
    for (int q = 0; q < QUERY_NUM; q++) {
        const ProgressQuery query = static_cast<ProgressQuery>(q);
        if (queryAtWork(query))
            continue;
        finalFigures[q] = TaskFigures();
        latestStart[q] = nullptr;
    }
    if (liveSlot != nullptr && !atWork(*liveSlot))
        liveSlot = nullptr;
}

void* VtMarvolinSpyImpl::getNtfsScannedPathDb(uint32_t& count) {
    count = 0;
    NOT_YET_IMPLEMENTED("getNtfsScannedPathDb");
}

void* VtMarvolinSpyImpl::getQuarneloSearchedPathDb(uint32_t& count) {
    count = 0;
    NOT_YET_IMPLEMENTED("getQuarneloSearchedPathDb");
}

// ---------------------------------------------------------------------------------------
// Disks and partitions
// ---------------------------------------------------------------------------------------

disk_t* VtMarvolinSpyImpl::get_disk_from_session_by_disk_no(uint32_t diskNo) {
    velto_session_t* s = session();
    if (s->list_disk == nullptr)
        throw FACADE_ERROR("The disks have not listed", "get_disk_from_session_by_disk_no");
    if (diskNo >= s->disk_num)
        throw FACADE_ERROR("The disk disk_no[" + std::to_string(diskNo) + "] overflow[" +
                               std::to_string(s->disk_num) + "]!",
                           "get_disk_from_session_by_disk_no");
    list_disk_t* element = s->list_disk;
    for (uint32_t i = 0; i < diskNo && element != nullptr; i++)
        element = element->next;
    if (element == nullptr || element->disk == nullptr)
        throw FACADE_ERROR("The disk disk_no[" + std::to_string(diskNo) + "] overflow!",
                           "get_disk_from_session_by_disk_no");
    return element->disk;
}

void VtMarvolinSpyImpl::get_disk_and_partition_from_session_by_partition_no(
    uint32_t partitionNo, disk_t*& disk, partition_t*& partition) {
    const char* const function = "get_disk_and_partition_from_session_by_partition_no";
    velto_session_t* s = session();
    const uint32_t diskNo = partitionNo >> 8;
    disk = get_disk_from_session_by_disk_no(diskNo);
    if (s->list_partitions == nullptr)
        throw FACADE_ERROR("The disks have not listed", function);
    if (diskNo >= s->disk_num)
        throw FACADE_ERROR("The disk disk_no[" + std::to_string(diskNo) + "] overflow[" +
                               std::to_string(s->disk_num) + "]!",
                           function);
    list_part_t* element = s->list_partitions[diskNo];
    if (element == nullptr)
        throw FACADE_ERROR("The partitions in disk[" + std::to_string(diskNo) +
                               "] have not listed",
                           function);
    const uint32_t index = partitionNo & 0xFF;
    for (uint32_t i = 0; i < index && element != nullptr; i++)
        element = element->next;
    if (element == nullptr || element->part == nullptr)
        throw FACADE_ERROR("The partition partition_index[" + std::to_string(index) +
                               "] overflow!",
                           function);
    partition = element->part;
}

std::shared_ptr<VtDisk> VtMarvolinSpyImpl::translate(uint32_t diskNo, disk_t* disk) {
    velto_disk_t record;
    velto_incident_t incident;
    memset(&record, 0, sizeof(record));
    reset_velto_incident(&incident);
    translate_to_velto_disk(disk, &record, &incident);
    raiseIncident(incident);
    auto result = std::make_shared<VtDisk>();
    result->setDiskNo(diskNo);
    result->setDescription(textOf(record.description, sizeof(record.description)));
    result->setDiskBytes(record.disk_bytes);
    return result;
}

std::shared_ptr<VtPartition> VtMarvolinSpyImpl::translate(uint32_t partitionNo, disk_t* disk,
                                                          partition_t* partition) {
    velto_partition_t record;
    velto_incident_t incident;
    memset(&record, 0, sizeof(record));
    reset_velto_incident(&incident);
    translate_to_velto_partition(disk, partition, &record, &incident);
    raiseIncident(incident);
    auto result = std::make_shared<VtPartition>();
    result->setPartitionNo(partitionNo);
    result->setPartitionName(textOf(record.partition_name, sizeof(record.partition_name)));
    result->setStartSector(record.start_sector);
    result->setSectors(record.sectors);
    result->setPartitionType(record.partition_type);
    result->setDescription(textOf(record.description, sizeof(record.description)));
    result->setDriveLetter(record.drive_letter);
    result->setCapacity(record.capacity);
    return result;
}

void VtMarvolinSpyImpl::listDisks(Disks& disks) {
    std::unique_lock<std::mutex> engine = lockEngine("listDisks");
    velto_session_t* s = session();
    if (s->list_disk == nullptr) {
        const int mode = DISK_MODE_RDWR | DISK_MODE_READAHEAD_8K;
        list_disk_t* list = hd_parse(nullptr, 0, mode);
        if (list == nullptr)
            throw FACADE_ERROR("Calling marvolin 'hd_parse' function FAIL!",
                               "get_list_disk_by_marvolin_api");
        uint32_t count = 0;
        for (list_disk_t* element = list; element != nullptr; element = element->next) {
            element->disk = new_diskcache(element->disk, mode);
            count++;
        }
        hd_update_all_geometry(list, 0);
        list_part_t** slots = static_cast<list_part_t**>(calloc(count, sizeof(list_part_t*)));
        if (slots == nullptr) {
            delete_list_disk(list);
            throw std::bad_alloc();
        }
        reset_the_first_half_of_velto_session(s);
        s->list_disk = list;
        s->disk_num = count;
        s->list_partitions = slots;
    }
    disks.clear();
    uint32_t i = 0;
    for (list_disk_t* element = s->list_disk; element != nullptr; element = element->next, i++) {
        velto_detect_disk_arch(element->disk);
        disks.push_back(translate(i, element->disk));
    }
}

void VtMarvolinSpyImpl::listPartitions(uint32_t diskNo, Partitions& partitions) {
    std::unique_lock<std::mutex> engine = lockEngine("listPartitions");
    velto_session_t* s = session();
    if (s->list_disk == nullptr || s->list_partitions == nullptr)
        throw FACADE_ERROR("The disks have not list!", "listPartitions");
    if (diskNo >= s->disk_num)
        throw FACADE_ERROR("The specified diskNo[" + std::to_string(diskNo) +
                               "] overflow diskNum[" + std::to_string(s->disk_num) +
                               "] in global session!",
                           "listPartitions");
    if (s->list_partitions[diskNo] == nullptr) {
        disk_t* disk = get_disk_from_session_by_disk_no(diskNo);
        if (disk->arch == nullptr)
            velto_detect_disk_arch(disk);
        list_part_t* list = nullptr;
        if (disk->arch != nullptr && disk->arch->read_part != nullptr)
            list = disk->arch->read_part(disk, 0, 0);
        if (list == nullptr) {
            partitions.clear();
            return;
        }
        s->list_partitions[diskNo] = list;
    }
    disk_t* disk = get_disk_from_session_by_disk_no(diskNo);
    partitions.clear();
    uint32_t i = 0;
    for (list_part_t* element = s->list_partitions[diskNo]; element != nullptr;
         element = element->next, i++) {
        if (i >= 256)
            throw FACADE_ERROR("The too many partitions!", "translate");
        partitions.push_back(translate(diskNo << 8 | i, disk, element->part));
    }
}

uint32_t VtMarvolinSpyImpl::getOperationsToPartition(uint32_t partitionNo) {
    std::unique_lock<std::mutex> engine = lockEngine("getOperationsToPartition");
    disk_t* disk = nullptr;
    partition_t* partition = nullptr;
    get_disk_and_partition_from_session_by_partition_no(partitionNo, disk, partition);
    const uint32_t TYPE = PARTITION_OPERATION_TYPE;
    const uint32_t BOOT = PARTITION_OPERATION_BOOT;
    const uint32_t LIST = PARTITION_OPERATION_LIST;
    const uint32_t UNDELETE = PARTITION_OPERATION_UNDELETE;
    const uint32_t IMAGE = PARTITION_OPERATION_IMAGE_CREATION;
    const uint32_t SUPERBLOCK = PARTITION_OPERATION_SUPERBLOCK;
    const uint32_t fatOperations = TYPE | BOOT | UNDELETE | IMAGE;          // 0x1B
    const uint32_t ntfsOperations = TYPE | BOOT | LIST | UNDELETE | IMAGE;  // 0x1F
    const uint32_t linuxOperations = TYPE | LIST | IMAGE | SUPERBLOCK;      // 0x35
    const uint32_t hfsOperations = TYPE | IMAGE | SUPERBLOCK;               // 0x31
    const upart_type_t kind = partition->upart_type;
    if (is_part_fat(partition))
        return fatOperations;
    if (is_part_ntfs(partition))
        return ntfsOperations;
    if (is_part_linux(partition))
        return kind == UP_EXT2 ? (TYPE | UNDELETE | IMAGE | SUPERBLOCK) : linuxOperations;
    if (partition->part_type_i386 == 0xAF || partition->part_type_mac == 0xAF ||
        is_part_hfs(partition))
        return hfsOperations;
    if (is_fat(partition))
        return fatOperations;
    if (is_ntfs(partition) || is_part_ntfs(partition) || kind == UP_EXFAT)
        return ntfsOperations;
    switch (kind) {
    case UP_EXT2:
        return TYPE | LIST | UNDELETE | IMAGE | SUPERBLOCK; // 0x3D
    case UP_CRAMFS:
    case UP_EXT3:
    case UP_EXT4:
    case UP_JFS:
    case UP_RFS:
    case UP_RFS2:
    case UP_RFS3:
    case UP_RFS4:
    case UP_XFS:
    case UP_XFS2:
    case UP_XFS3:
    case UP_XFS4:
    case UP_XFS5:
        return linuxOperations;
    case UP_HFS:
    case UP_HFSP:
    case UP_HFSX:
        return hfsOperations;
    default:
        return TYPE | IMAGE; // 0x11
    }
}


bool VtMarvolinSpyImpl::checkPartitionType(const partition_t* partition, uint32_t typesMask) {
    const upart_type_t kind = partition->upart_type;
    if (is_fat(partition)) {
        if (is_part_fat12(partition) || kind == UP_FAT12)
            return (typesMask & VtPartition::PARTITION_TYPE_FAT12) != 0;
        if (is_part_fat16(partition) || kind == UP_FAT16)
            return (typesMask & VtPartition::PARTITION_TYPE_FAT16) != 0;
        if (is_part_fat32(partition) || kind == UP_FAT32)
            return (typesMask & VtPartition::PARTITION_TYPE_FAT32) != 0;
        return false;
    }
    if (is_ntfs(partition) && kind == UP_NTFS)
        return (typesMask & VtPartition::PARTITION_TYPE_NTFS) != 0;
    if (kind == UP_EXFAT)
        return (typesMask & VtPartition::PARTITION_TYPE_EXFAT) != 0;
    return false;
}

} // namespace marvolin
} // namespace velto
