// The engine facade, FAT and exFAT current directory, previews, undelete and the
// partition-wide undelete.
#include "VtMarvolinSpyImpl.h"
#include "VtMarvolinSpyImplInternal.h"

#include <map>
#include <set>
#include <vector>

#include "browse/velto_fat_undelete.h"

using velto::common::CommonException;

namespace velto {
namespace marvolin {

namespace {

// Listing windows above this many paths are refused (their records would take ~580 MiB).
const uint32_t LISTING_MAX = 1048576;
// The mask that initFatUndeletion passes to checkPartitionType. It is the first of two tests on a
// partition: recognisedAsFat must accept it as well.
const uint32_t FAT_KINDS = 0x207;

// Checks the type tag before the untyped session result is cast, since a cast of another search's
// result would read the wrong structure. The caller must hold the engine lock and keep it while
// using the pointer, because the result belongs to the session and is not copied.
velto_fat_undelete_result_t* fatResultOf(const std::string& function) {
    velto_session_t* s = session();
    if (s->result_type != VELTO_RESULT_FAT_UNDELETE)
        throw FACADE_ERROR("The global session result type[" + std::to_string(s->result_type) +
                               "] not about FAT!",
                           function);
    return static_cast<velto_fat_undelete_result_t*>(s->result);
}


// The partition's table entry may name a FAT kind while its boot sector is gone or holds
// something else: only a volume recognised as FAT or exFAT is opened.
bool recognisedAsFat(const partition_t* partition) {
    const upart_type_t kind = partition->upart_type;
    return kind == UP_FAT12 || kind == UP_FAT16 || kind == UP_FAT32 || kind == UP_EXFAT;
}

// The synchronous copies run while no task runs, so a stop request still set is one that
// a finished task left behind: it must not cut them short.
void clearStaleStop() {
    velto_session_clear_flags(session());
}

} // namespace

// Makes the partition the session's FAT source. The engine lock is taken before the exclusive hold
// of the result, the same order as in the other operations here that need both.
void VtMarvolinSpyImpl::initFatUndeletion(uint32_t partitionNo) {
    std::unique_lock<std::mutex> engine = lockEngine("initFatUndeletion");
    std::unique_lock<std::shared_mutex> result = writeResult();
    velto_session_t* s = session();
    // The old result is dropped before the new partition is checked, so a refused partition leaves
    // the session without its previous result. The look-up below still works afterwards because it
    // uses the disk half of the session.
    reset_the_latter_half_of_velto_session(s);
    disk_t* disk = nullptr;
    partition_t* partition = nullptr;
    try {
        get_disk_and_partition_from_session_by_partition_no(partitionNo, disk, partition);
        // Both tests must pass: the mask looks at the partition's file-system kind, and
        // recognisedAsFat at what was recognised on the volume itself.
        if (!checkPartitionType(partition, FAT_KINDS) || !recognisedAsFat(partition))
            throw FACADE_ERROR("The target partition not FAT or exFAT!", "initFatUndeletion");
    } catch (const CommonException& e) {
        // The refusal is stored in the session's record as well as thrown, so code that reads the
        // record later finds the same error as this caller.
        translate(e, s->velto_incident);
        throw;
    }
    // The disk and the partition must be set before the next call, which takes no arguments and
    // has only the session to work from.
    s->scanned_disk = disk;
    s->scanned_partition = partition;
    velto_session_init_fat_undelete_result();
    checkGlobalSessionIncident();
}

// Moves the current directory held inside the FAT result. This changes the result, so the shared
// readers are kept out by the exclusive hold, although nothing is replaced or freed.
void VtMarvolinSpyImpl::changeFatCurrentDirectory(uint32_t inode, const std::string& directory) {
    std::unique_lock<std::mutex> engine = lockEngine("changeFatCurrentDirectory");
    std::unique_lock<std::shared_mutex> result = writeResult();
    velto_fat_undelete_result_t* fat = fatResultOf("changeFatCurrentDirectory");
    velto_session_set_fat_current_inode(inode, directory.c_str(), fat);
    // The engine call returns nothing usable here; its failure is found in the session's error
    // record.
    checkGlobalSessionIncident();
}

// Asks the engine for the current directory's inode, path and entry counts.
// undeleteFatPathsOfResult uses it to remember where to return after a partition-wide copy.
void VtMarvolinSpyImpl::getInfosAboutFatCurrentDirectoryWithoutLock(uint32_t& inode,
                                                                    std::string& directory,
                                                                    uint32_t& all,
                                                                    uint32_t& deleted,
                                                                    void* fatResult) {
    // The path buffer's size and the limit of 1024 given to the engine below must stay equal, or
    // the engine could write past the end.
    std::vector<char> buffer(1024, 0);
    // A local record keeps an error of this query out of the session's record, which belongs to
    // tasks and session-wide operations.
    velto_incident_t incident;
    reset_velto_incident(&incident);
    get_infos_about_fat_current_directory(&inode, buffer.data(), 1024, &all, &deleted, &incident,
                                          static_cast<velto_fat_undelete_result_t*>(fatResult));
    raiseIncident(incident);
    // Assigned after the error check, so the caller's directory string is unchanged when the query
    // fails.
    directory = textOf(buffer.data(), buffer.size());
}

void VtMarvolinSpyImpl::getInfosAboutFatCurrentDirectory(uint32_t& inode, std::string& directory,
                                                         uint32_t& all, uint32_t& deleted) {
    std::unique_lock<std::mutex> engine = lockEngine("getInfosAboutFatCurrentDirectory");
    velto_fat_undelete_result_t* fat = fatResultOf("getInfosAboutFatCurrentDirectory");
    getInfosAboutFatCurrentDirectoryWithoutLock(inode, directory, all, deleted, fat);
}

void VtMarvolinSpyImpl::listPathsInFatCurrentDirectory(Paths& paths, int filter, uint32_t from,
                                                       uint32_t num) {
    std::unique_lock<std::mutex> engine = lockEngine("listPathsInFatCurrentDirectory");
    // Called for its type check alone. The listing function below takes no result argument, so the
    // returned pointer is not needed.
    fatResultOf("listPathsInFatCurrentDirectory");
    // Refused before any allocation, since num sizes the temporary array further down.
    if (num > LISTING_MAX)
        throw FACADE_ERROR("The pathNum '" + std::to_string(num) + "' exceeds [" +
                               std::to_string(LISTING_MAX) + "]!",
                           "listPathsInFatCurrentDirectory");
    std::vector<velto_path_t> temporary;
    velto_path_t* buffer = pathBuffer();
    // The shared buffer holds 10240 records: a request for 10240 uses it, one for 10241 gets its
    // own array. The shared one may be used because the engine lock is held until the records have
    // been translated.
    if (num > PATH_BUFFER_SIZE) {
        temporary.resize(num);
        buffer = temporary.data();
    }
    velto_incident_t incident;
    reset_velto_incident(&incident);
    const uint32_t n = list_paths_in_fat_current_directory(buffer, filter, from, num, &incident);
    raiseIncident(incident);
    // Emptied after the engine has succeeded, so a failed listing leaves the caller's previous
    // paths in place.
    paths.clear();
    for (uint32_t i = 0; i < n; i++)
        paths.push_back(translate(buffer[i]));
}

// Supplies packContents with a reader that copies one file of the current directory into the room
// left in the buffer. The caller must already hold the locks and pass a FAT result.
uint32_t VtMarvolinSpyImpl::readFileContentsInFatCurrentDirectoryF(const Inodes& inodes,
                                                                   char* buffer, uint32_t size,
                                                                   uint32_t& used,
                                                                   void* fatResult) {
    velto_fat_undelete_result_t* fat = static_cast<velto_fat_undelete_result_t*>(fatResult);
    return packContents(
        inodes, buffer, size, used,
        [fat, buffer](uint32_t id, char* out, uint32_t room, velto_incident_t* incident) {
            // The number 8 in the test below is the item header, a 4-byte id and a 4-byte length,
            // so out equals buffer + 8 for the first item alone. With a 1000-byte buffer, a
            // 2000-byte file in first place has its -100 turned into -1, while the same file in a
            // later place keeps -100.
            const uint32_t n = undelete_fat_file_to_buffer(id, out, room, incident, fat);
            // A file larger than the whole buffer would stop every later request at the
            // same place: it is answered as unreadable, and the next items follow.
            if (incident->error_code == -100 && out == buffer + 8)
                set_velto_incident(incident, -1, "larger than the preview buffer",
                                   "velto_fat_undelete", "undelete_fat_file_to_buffer", 0);
            return n;
        });
}

uint32_t VtMarvolinSpyImpl::readFileContentsInFatCurrentDirectory(const Inodes& inodes,
                                                                  char* buffer, uint32_t size,
                                                                  uint32_t& used) {
    // Set before anything can throw or return early, so a refused or empty preview never leaves an
    // old byte count with the caller.
    used = 0;
    // Passing true also asks for the engine, because the preview reads the disks. The hold lasts
    // until the return, which covers the whole of the packing.
    ResultReader reader = readResult("readFileContentsInFatCurrentDirectory", true);
    velto_session_t* s = session();
    // A session without a FAT result answers zero items here instead of raising an error as
    // fatResultOf does.
    if (s->result_type != VELTO_RESULT_FAT_UNDELETE || s->result == nullptr)
        return 0;
    return previewFatFiles(inodes, buffer, size, used, s->result);
}

uint32_t previewFatFiles(const VtMarvolin::Inodes& inodes, char* buffer, uint32_t size,
                         uint32_t& used, void* fatResult) {
    // The preview leaves the session's progress and count alone: they belong to tasks.
    velto_session_t* s = session();
    // Saved before the copy and written back after it. The caller must keep tasks out meanwhile,
    // or the write-back would overwrite the figures of a running task with older ones.
    const double progress = velto_session_get_progress(s);
    const uint32_t count = velto_session_get_result_num(s);
    const uint32_t items = VtMarvolinSpyImpl::readFileContentsInFatCurrentDirectoryF(
        inodes, buffer, size, used, fatResult);
    velto_session_set_progress(s, progress);
    velto_session_set_result_num(s, count);
    return items;
}

uint32_t VtMarvolinSpyImpl::undeleteAllPathsInFatCurrentDirectory(const std::string& targetDir,
                                                                  int filter) {
    std::unique_lock<std::mutex> engine = lockEngine("undeleteAllPathsInFatCurrentDirectory");
    velto_fat_undelete_result_t* fat = fatResultOf("undeleteAllPathsInFatCurrentDirectory");
    // Comes after the lock: once lockEngine has succeeded no task holds the engine, so this does
    // not cancel a stop meant for a task at work.
    clearStaleStop();
    velto_incident_t incident;
    reset_velto_incident(&incident);
    const uint32_t n =
        undelete_all_paths_in_fat_current_directory(targetDir.c_str(), filter, &incident, fat);
    // Checked before the plain engine error, so that a stopped copy is reported as stopped; the
    // engine's message, if any, is handed along. The 0 means that the number of files asked for is
    // not known for a whole directory.
    raiseIfStopped(n, 0, incident.error_code != 0 ? textOf(incident.error_message, sizeof(incident.error_message)) : std::string(),
                   "deleted files", "undeleteAllPathsInFatCurrentDirectory");
    raiseIncident(incident);
    return n;
}

namespace {

// The chosen entries of the current directory copied, the engine's error in incident.
uint32_t copyChosenEntries(const std::string& targetDir, const VtMarvolin::Inodes& inodes,
                           velto_fat_undelete_result_t* fat, velto_incident_t& incident) {
    std::vector<uint32_t> temporary;
    uint32_t* array = VtMarvolinSpyImpl::inodeBuffer();
    // The shared array holds 4096 inodes, and longer lists get their own. Callers must hold the
    // engine lock, since the array is shared by the operations.
    if (inodes.size() > VtMarvolinSpyImpl::INODE_BUFFER_SIZE) {
        temporary.resize(inodes.size());
        array = temporary.data();
    }
    std::copy(inodes.begin(), inodes.end(), array);
    // The error is left in incident and not raised here: the batch copy must look at the count of
    // failed files first, to decide whether the error ends the whole copy.
    reset_velto_incident(&incident);
    return undelete_paths_in_fat_current_directory(targetDir.c_str(), array,
                                                   static_cast<uint32_t>(inodes.size()),
                                                   &incident, fat);
}

// How far a copy of records is: done of them are copied, and the engine tells the share
// of the current one's files written.
struct RecordsProgress {
    size_t done;
    size_t records;
    const uint32_t* written; // the files of the records done
    // With 4 records, 1 done and half of the second one's files written, the share is (1 + 0.5) /
    // 4 = 0.375. Without records it is 0.0, which avoids a division by zero.
    double share(double within) const {
        return records == 0 ? 0.0 : (static_cast<double>(done) + within) / records;
    }
};

// Called by the engine during a copy. The count it publishes is that of the finished records, so
// it stays still within a record while the progress moves.
void recordShare(void* context, double within) {
    const RecordsProgress* p = static_cast<const RecordsProgress*>(context);
    VtMarvolinSpyImpl::setFatUndeleteProgress(p->share(within), *p->written, false);
}

// The engine tells the progress of the copies made while this lives.
class ProgressHook {
public:
    // The engine keeps a bare pointer to progress, so the progress object must outlive the hook.
    ProgressHook(velto_fat_undelete_result_t* fat, RecordsProgress& progress) : fat_(fat) {
        fat_->on_progress = recordShare;
        fat_->progress_context = &progress;
    }
    // Runs on the exception path too, so the engine is not left with a pointer into a stack frame
    // that is gone.
    ~ProgressHook() {
        fat_->on_progress = nullptr;
        fat_->progress_context = nullptr;
    }
    // A copy would clear the callback when it is destroyed, while the first hook is still meant to
    // be in force.
    ProgressHook(const ProgressHook&) = delete;
    ProgressHook& operator=(const ProgressHook&) = delete;

private:
    velto_fat_undelete_result_t* fat_;
};

} // namespace

uint32_t VtMarvolinSpyImpl::undeletePathsInFatCurrentDirectoryWithoutLock(
    const std::string& targetDir, const Inodes& inodes, void* fatResult) {
    // Not reset here because copyChosenEntries resets it before calling the engine.
    velto_incident_t incident;
    const uint32_t n = copyChosenEntries(targetDir, inodes,
                                         static_cast<velto_fat_undelete_result_t*>(fatResult),
                                         incident);
    // Unlike the whole-directory form, the number asked for is known here: it is the size of the
    // list, duplicates included.
    raiseIfStopped(n, inodes.size(), incident.error_code != 0 ? textOf(incident.error_message, sizeof(incident.error_message)) : std::string(),
                   "deleted files", "undeletePathsInFatCurrentDirectory");
    raiseIncident(incident);
    return n;
}

uint32_t VtMarvolinSpyImpl::undeletePathsInFatCurrentDirectory(const std::string& targetDir,
                                                               const Inodes& inodes) {
    std::unique_lock<std::mutex> engine = lockEngine("undeletePathsInFatCurrentDirectory");
    velto_fat_undelete_result_t* fat = fatResultOf("undeletePathsInFatCurrentDirectory");
    clearStaleStop();
    return undeletePathsInFatCurrentDirectoryWithoutLock(targetDir, inodes, fat);
}

// ---------------------------------------------------------------------------------------
// Partition-wide undelete
// ---------------------------------------------------------------------------------------

bool VtMarvolinSpyImpl::isCoveredBy(const std::set<std::string>& set, const std::string& path,
                                    std::string& cover) {
    // The root is tested apart because the loop below starts with prefixes of two characters or
    // more for a path such as "/A", and so would not find "/".
    if (set.count("/") != 0) {
        cover = "/";
        return true;
    }
    // A relative path, or one that ends in a slash, is not matched against the members; the batch
    // copy then handles it as a folder of its own.
    if (path.empty() || path[0] != '/' || path.back() == '/')
        return false;
    // Tries the prefixes that end at a separator or at the end of the path, shortest first, so the
    // topmost member is the one returned. For "/A/B" it tries "/A", then "/A/B". For "/AB" it
    // tries "/AB" alone, so a member "/A" does not cover it by mistake.
    for (size_t i = 1; i <= path.size(); i++) {
        if (i < path.size() && path[i] != '/' && path[i] != '\\')
            continue;
        const std::string prefix = path.substr(0, i);
        if (set.count(prefix) != 0) {
            cover = prefix;
            return true;
        }
    }
    return false;
}

// Groups the records into whole folders and chosen files, removes folders that lie inside other
// chosen folders, then enters the remaining folders one by one and copies. It moves the result's
// current directory and does not put it back; undeleteFatPathsOfResult does that.
uint32_t VtMarvolinSpyImpl::undeleteFatPathsInBatchesWithoutLlock(const std::string& targetDir,
                                                                  int filter,
                                                                  const FatRecords& records,
                                                                  void* fatResult) {
    velto_fat_undelete_result_t* fat = static_cast<velto_fat_undelete_result_t*>(fatResult);
    std::map<std::string, uint32_t> directoryInodes;
    // The chosen files by folder: two folders may each hold a file of the same first
    // cluster (a deleted file's clusters taken by another file, deleted in turn).
    std::map<std::string, std::set<uint32_t>> chosenFiles;
    std::set<std::string> wholeDirectories;
    for (const UndeletedFatRecord& r : records) {
        const std::string& dfn = std::get<0>(r);
        // When several records name the same folder, the inode of the first one is kept.
        directoryInodes.emplace(dfn, std::get<1>(r));
        // A record whose third field is 0 asks for the whole folder; any other value is one file
        // in it. The sets drop duplicate requests.
        if (std::get<2>(r) == 0)
            wholeDirectories.insert(dfn);
        else
            chosenFiles[dfn].insert(std::get<2>(r));
    }
    // Keeps the topmost chosen folders. From "/A", "/A/B" and "/C" it becomes "/A" and "/C", so
    // the files below "/A/B" are not copied twice.
    std::set<std::string> covering;
    for (const std::string& d : wholeDirectories) {
        std::string cover;
        covering.insert(isCoveredBy(wholeDirectories, d, cover) ? cover : d);
    }
    std::map<std::string, Inodes> filesByDirectory;
    for (const auto& files : chosenFiles) {
        std::string cover;
        // Files in a folder that is already covered are left out, since the copy of the whole
        // folder deals with them. The filter goes to whole-folder copies alone; chosen files are
        // copied by inode.
        if (!isCoveredBy(covering, files.first, cover))
            filesByDirectory[files.first].assign(files.second.begin(), files.second.end());
    }
    velto_session_t* s = session();
    velto_incident_t incident;
    reset_velto_incident(&incident);
    uint32_t total = 0;
    uint32_t failed = 0;
    std::string refused; // the first link under the target that a copy refused
    // Progress: the records done, and within a record the share of its files done.
    RecordsProgress progress{0, covering.size() + filesByDirectory.size(), &total};
    // Declared after progress and total, so it is destroyed before them and the engine's callback
    // is cleared while both still exist.
    ProgressHook hook(fat, progress);
    // The folder must be current before a copy, because the copy functions work on the current
    // directory. The inode is found for any folder passed here, as both lists hold names taken
    // from the records.
    auto enter = [&](const std::string& d) {
        velto_session_set_result_num(s, 0);
        velto_session_set_fat_current_inode(directoryInodes[d], d.c_str(), fat);
        checkGlobalSessionIncident();
    };
    // Files that could not be written do not stop the other directories: they are
    // counted, and reported together at the end. Any other engine error ends the copy.
    auto add = [&](uint32_t n) {
        // The session's count goes first: a query in between may lag, never count twice.
        velto_session_set_result_num(s, 0);
        // The count, the finished records and the published progress move together. After the
        // first of 4 records the progress reads 0.25.
        total += n;
        progress.done++;
        setFatUndeleteProgress(progress.share(0.0), total, false);
        failed += fat->failed_files;
        if (refused.empty())
            refused = local_refusal_first();
        if (fat->failed_files == 0)
            raiseIncident(incident);
    };
    for (const std::string& d : covering) {
        enter(d);
        // Cleared before the copy because add reads it afterwards to tell files that could not be
        // written from other engine errors.
        fat->failed_files = 0;
        add(undelete_all_paths_in_fat_current_directory(targetDir.c_str(), filter, &incident, fat));
    }
    for (const auto& entry : filesByDirectory) {
        enter(entry.first);
        fat->failed_files = 0;
        add(copyChosenEntries(targetDir, entry.second, fat, incident));
    }
    // Built even when the copy was stopped, so that the stop report can include it. With 7 files
    // written and 3 failed it reads "Failed to write 3 of 10 deleted files into the target
    // directory!", followed by the refused link if there is one.
    const std::string failure =
        failed == 0 ? std::string()
                    : "Failed to write " + std::to_string(failed) + " of " +
                          std::to_string(total + failed) +
                          " deleted files into the target directory!" +
                          (refused.empty() ? std::string() : " " + refused + ".");
    // What was asked is known when it names files alone, not whole folders.
    uint64_t asked = 0;
    if (covering.empty())
        for (const auto& entry : filesByDirectory)
            asked += entry.second.size();
    // The stop is looked at first; the failure alone is raised below when the copy was not
    // stopped.
    raiseIfStopped(total, asked, failure, "deleted files", "undeleteFatPathsInBatchesWithoutLlock");
    if (failed != 0)
        throw FACADE_ERROR(failure, "undeleteFatPathsInBatchesWithoutLlock");
    return total;
}

uint32_t VtMarvolinSpyImpl::undeletePathsInFatPartitionWithoutLock(const std::string& targetDir,
                                                                   int filter,
                                                                   const FatRecords& records) {
    // The result type is checked before the copy reads anything through the pointer.
    return undeleteFatPathsOfResult(targetDir, filter, records,
                                    fatResultOf("undeletePathsInFatPartitionWithoutLock"));
}

// Wraps the batch copy so that the user's current directory survives it: the directory is read
// first, the copy moves through others, and the first one is entered again whether or not the copy
// failed.
uint32_t undeleteFatPathsOfResult(const std::string& targetDir, int filter,
                                  const VtMarvolin::FatRecords& records, void* fatResult) {
    velto_fat_undelete_result_t* fat = static_cast<velto_fat_undelete_result_t*>(fatResult);
    uint32_t inode = 0, all = 0, deleted = 0;
    std::string directory;
    VtMarvolinSpyImpl::getInfosAboutFatCurrentDirectoryWithoutLock(inode, directory, all,
                                                                   deleted, fat);
    uint32_t count = 0;
    bool failed = false;
    CommonException kept;
    try {
        count = VtMarvolinSpyImpl::undeleteFatPathsInBatchesWithoutLlock(targetDir, filter,
                                                                         records, fat);
    } catch (const CommonException& e) {
        // Held back until the directory has been restored; throwing at once would leave the
        // browser in the last folder copied.
        kept = e;
        failed = true;
    }
    velto_session_set_fat_current_inode(inode, directory.c_str(), fat);
    // An error in restoring the directory is raised here and takes the place of the copy's own
    // error.
    VtMarvolinSpyImpl::checkGlobalSessionIncident();
    if (failed)
        throw kept;
    return count;
}

uint32_t VtMarvolinSpyImpl::undeletePathsInFatPartition(const std::string& targetDir, int filter,
                                                        const FatRecords& records) {
    std::unique_lock<std::mutex> engine = lockEngine("undeletePathsInFatPartition");
    // Held exclusively because the copy changes the current directory inside the result many times
    // before restoring it.
    std::unique_lock<std::shared_mutex> result = writeResult();
    clearStaleStop();
    // Cleared by hand, since this synchronous form does not pass through startTask and its
    // start-up reset.
    setFatUndeleteProgress(0.0, 0, false);
    return undeletePathsInFatPartitionWithoutLock(targetDir, filter, records);
}

void VtMarvolinSpyImpl::startFatUndeletePathsThread(const std::string& targetDir, int filter,
                                                    const FatRecords& records) {
    // The body captures its parameters by value because it outlives this call. The inner callback
    // may capture by reference, as it runs while the body's copies are still alive. The last
    // argument clears the FAT record before the start returns, so an early query does not see the
    // previous copy's figures.
    startTask(TASK_FAT_UNDELETE_PATHS, "startFatUndeletePathsThread", true,
              [targetDir, filter, records]() {
                  undeleteFatPathsInTask([&]() {
                      return undeletePathsInFatPartitionWithoutLock(targetDir, filter, records);
                  });
              },
              []() { setFatUndeleteProgress(0.0, 0, false); });
}

// Runs a FAT copy as a task body and publishes how it ended. It ends with markTaskCompleted
// instead of finishTask, because the final figures go to the FAT undelete record.
void undeleteFatPathsInTask(const std::function<uint32_t()>& undelete) {
    velto_session_t* s = session();
    velto_session_set_result_num(s, 0);
    uint32_t count = 0;
    CommonException kept;
    try {
        count = undelete();
    } catch (const CommonException& e) {
        kept = e;
    }
    // Stored on success too, where kept is still the default-constructed exception.
    VtMarvolinSpyImpl::translate(kept, s->velto_incident);
    // A stopped copy is reported as such: its progress stays below 1.0, and the request is
    // cleared so that it does not cut the next operation.
    const bool stopped = check_velto_session_flags(s, VELTO_SESSION_FLAG_STOP) != 0;
    // The stop request must be read before this line, which erases it.
    velto_session_clear_flags(s);
    // The files are reported through the FAT record from here on; clearing the session's count
    // keeps them from being counted in both places.
    velto_session_set_result_num(s, 0);
    // A stopped copy keeps the progress it reached, below 1.0.
    const double reached = VtMarvolinSpyImpl::fatUndeleteProgress();
    // A stop at 0.4 leaves 0.4. A stop that came after the last record, with 1.0 already reached,
    // is shown as 0.0, so a stopped copy cannot look finished. A copy that was not stopped ends at
    // 1.0.
    VtMarvolinSpyImpl::setFatUndeleteProgress(stopped ? (reached < 1.0 ? reached : 0.0) : 1.0,
                                              count, true);
    // Comes last, so that whoever sees the task completed also finds the stored error and the
    // final figures in place.
    VtMarvolinSpyImpl::markTaskCompleted();
}

} // namespace marvolin
} // namespace velto
