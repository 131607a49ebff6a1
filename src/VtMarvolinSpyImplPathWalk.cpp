// The engine facade, FAT path walk into the path database, its listing and closing.
#include "VtMarvolinSpyImpl.h"
#include "VtMarvolinSpyImplInternal.h"

#include <unordered_map>
#include <utility>

#include "SqliteAssistant.h"
#include "StringFacility.h"
#include "VtMarvolinDao.h"
#include "browse/velto_fat_undelete.h"

using velto::common::CommonException;
using velto::common::StringFacility;
using velto::sqlite::baseapi::SqliteAssistant;

namespace velto {
namespace marvolin {

namespace {

const uint32_t BATCH = 10240;
// A directory whose full name reaches this length is recorded but not walked: the names
// of its entries would not fit a path record.
const size_t FULLNAME_ROOM = 511;

int closeDb(void* db) {
    return SqliteAssistant::closeDatabase(db);
}

velto_fat_undelete_result_t* walkResult(const std::string& function) {
    velto_session_t* s = session();
    if (s->result_type != VELTO_RESULT_FAT_UNDELETE || s->result == nullptr)
        throw FACADE_ERROR("The global session result type[" + std::to_string(s->result_type) +
                               "] not about FAT!",
                           function);
    return static_cast<velto_fat_undelete_result_t*>(s->result);
}

bool stopRequested() {
    return check_velto_session_flags(session(), VELTO_SESSION_FLAG_STOP) != 0;
}

// How often one first cluster is listed, at most. A sound volume lists a folder's cluster
// once for its live entry and once more for each deleted folder entry that held it before
// (and as often again for each listing of their parents); that stays far below this. It
// keeps a crafted volume whose folders point at each other many times over from growing
// the walk without bound.
const uint32_t LISTINGS_PER_CLUSTER = 64;

// The directories met so far: path number -> (parent's path number, first cluster).
class Folders {
public:
    Folders() { folders_[0] = {NO_PARENT, 0}; }
    void add(uint32_t pathNo, uint32_t parentNo, uint32_t inode) {
        folders_[pathNo] = {parentNo, inode};
    }
    // Whether inode is the first cluster of one of the ancestors of the folder pathNo: a
    // folder inside itself, whose listing would go on for ever.
    bool ancestorHolds(uint32_t pathNo, uint32_t inode) const {
        for (uint32_t p = parentOf(pathNo); p != NO_PARENT; p = parentOf(p))
            if (folders_.at(p).second == inode)
                return true;
        return false;
    }

private:
    static constexpr uint32_t NO_PARENT = 0xFFFFFFFFu;
    uint32_t parentOf(uint32_t pathNo) const {
        const auto it = folders_.find(pathNo);
        return it == folders_.end() ? NO_PARENT : it->second.first;
    }
    std::unordered_map<uint32_t, std::pair<uint32_t, uint32_t>> folders_;
};

// Lists the directories not listed yet, pass after pass, numbering every entry. A folder
// is recorded always, and listed when it is the root or a directory of the volume whose
// first cluster is none of its ancestors' (clusters 0 and 1 stand for the root); two
// folders sharing a first cluster (a deleted folder whose cluster a live one took) are
// both listed. A stop ends the walk before the next batch.
void walk(void* db, velto_fat_undelete_result_t* fat) {
    velto_session_t* s = session();
    VtMarvolinDao::createVtPathTable(db);
    VtMarvolinDao::createFatFoldIndex(db);
    VtPath root;
    root.setPathNo(0);
    root.setNullValue(VtPath::ATTRFLAG_PARENT_NO);
    root.setPathAttrs(VtPath::PATH_ATTR_DIRECTORY);
    root.setPathFullname("/");
    root.setPathSize(0);
    root.setInode(0);
    root.setTemporaryMark(0);
    VtMarvolinDao::insertVtPath(db, root);
    velto_session_set_result_num(s, 1);

    velto_incident_t incident;
    reset_velto_incident(&incident);
    uint32_t next = 1;
    Folders folders;
    std::unordered_map<uint32_t, uint32_t> listings;
    velto_path_t* buffer = VtMarvolinSpyImpl::pathBuffer();
    bool stopped = false;
    while (!stopped) {
        VtMarvolinDao::Paths dirs;
        VtMarvolinDao::selectVtPaths(db, "WHERE (isDirectory = 1) AND (temporaryMark = 0)", dirs);
        if (dirs.empty())
            break;
        for (const std::shared_ptr<VtPath>& d : dirs) {
            const uint32_t inode = d->getInode();
            const uint32_t number = d->getPathNo();
            const bool walkable =
                !stopped && d->getPathFullname().size() < FULLNAME_ROOM &&
                (number == 0 || (inode >= 2 && listings[inode] < LISTINGS_PER_CLUSTER &&
                                 !folders.ancestorHolds(number, inode) &&
                                 velto_fat_is_directory(inode, fat) != 0));
            if (walkable) {
                listings[inode]++;
                velto_session_set_fat_current_inode(inode, d->getPathFullname().c_str(), fat);
                VtMarvolinSpyImpl::checkGlobalSessionIncident();
                uint32_t current = 0, all = 0, deleted = 0;
                std::string name;
                VtMarvolinSpyImpl::getInfosAboutFatCurrentDirectoryWithoutLock(current, name, all,
                                                                                deleted, fat);
                for (uint32_t offset = 0; offset < all; offset += BATCH) {
                    const uint32_t want = all - offset < BATCH ? all - offset : BATCH;
                    const uint32_t n =
                        list_paths_in_fat_current_directory(buffer, 10240, offset, want, &incident);
                    raiseIncident(incident);
                    VtMarvolinDao::Paths batch;
                    for (uint32_t i = 0; i < n; i++) {
                        const std::string full =
                            textOf(buffer[i].path_fullname, sizeof(buffer[i].path_fullname));
                        if (StringFacility::endsWith(full, "/.", false) ||
                            StringFacility::endsWith(full, "/..", false))
                            continue;
                        std::shared_ptr<VtPath> p = VtMarvolinSpyImpl::translate(buffer[i]);
                        p->setPathNo(next++);
                        p->setParentNo(number);
                        p->setTemporaryMark(0);
                        if ((buffer[i].path_attrs & VELTO_PATH_ATTR_DIRECTORY) != 0)
                            folders.add(p->getPathNo(), number, buffer[i].inode);
                        batch.push_back(p);
                    }
                    VtMarvolinDao::insertVtPaths(db, batch);
                    velto_session_set_result_num(
                        s, velto_session_get_result_num(s) + static_cast<uint32_t>(batch.size()));
                    if (stopRequested()) {
                        stopped = true;
                        break;
                    }
                }
            }
            VtMarvolinDao::unfoldFatDirectory(db, number);
        }
    }
    VtMarvolinDao::dropFatFoldIndex(db);
    VtMarvolinDao::postProcess(db);
}

} // namespace

void VtMarvolinSpyImpl::collectFatPath(const std::string& dbName) {
    velto_fat_undelete_result_t* fat = walkResult("collectFatPath");
    velto_session_t* s = session();
    deleteSqliteDbFile(dbName);
    reset_velto_incident(s->velto_incident);
    velto_session_set_result_num(s, 0);
    velto_session_set_completed(s, 0);
    velto_session_set_progress(s, 0.0);
    velto_session_free_fat_paths_db(fat);
    void* db = nullptr;
    try {
        db = SqliteAssistant::openDatabase(dbName);
        walk(db, fat);
        const bool named = !dbName.empty() && dbName.find(":memory:") == std::string::npos;
        velto_session_set_fat_paths_db(named ? dbName.c_str() : nullptr, db, closeDb, fat);
        checkGlobalSessionIncident();
    } catch (const CommonException&) {
        if (db != nullptr && fat->fat_paths_db != db)
            SqliteAssistant::closeDatabase(db);
        deleteSqliteDbFile(dbName);
        throw;
    }
}

void VtMarvolinSpyImpl::startFatCollectPathsThread() {
    // The walk relists the current directory as it goes: the lock-free readers wait.
    startTask(TASK_FAT_COLLECT_PATHS, "startFatCollectPathsThread", true, []() {
        collectFatPath(":memory:");
        finishTask();
    });
}

void* VtMarvolinSpyImpl::getFatCollectedPathDb(uint32_t& count) {
    velto_fat_undelete_result_t* fat = walkResult("getFatCollectedPathDb");
    if (fat->fat_paths_db == nullptr)
        throw FACADE_ERROR("The fat collected database is NOT exists!", "getFatCollectedPathDb");
    VtMarvolinDao::PathStats stats;
    VtMarvolinDao::statVtPaths(fat->fat_paths_db, stats);
    count = static_cast<uint32_t>(stats["TotalPathNum"]);
    return fat->fat_paths_db;
}

void VtMarvolinSpyImpl::listFatPaths(Paths& paths, uint32_t from, uint32_t num) {
    ResultReader reader = readResult("listFatPaths", false);
    uint32_t count = 0;
    void* db = getFatCollectedPathDb(count);
    VtMarvolinDao::selectVtPaths(db, "LIMIT " + std::to_string(num) + " OFFSET " +
                                         std::to_string(from),
                                 paths);
}

void VtMarvolinSpyImpl::closeFatCollectedPathDb() {
    std::unique_lock<std::mutex> engine = lockEngine("closeFatCollectedPathDb");
    std::unique_lock<std::shared_mutex> result = writeResult();
    if (session()->result_type != VELTO_RESULT_FAT_UNDELETE)
        return;
    velto_session_free_fat_paths_db(static_cast<velto_fat_undelete_result_t*>(session()->result));
    checkGlobalSessionIncident();
}

} // namespace marvolin
} // namespace velto
