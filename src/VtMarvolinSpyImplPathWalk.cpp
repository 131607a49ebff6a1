// The engine facade, FAT path walk into the path database, its listing and closing.
#include "VtMarvolinSpyImpl.h"
#include "VtMarvolinSpyImplInternal.h"

#include <set>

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

// Lists the directories not listed yet, pass after pass, numbering every entry. A
// directory met again under another name (a loop, or an entry pointing at the root's
// clusters) is recorded but listed once only; a stop ends the walk before the next batch.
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
    std::set<uint32_t> listed;
    velto_path_t* buffer = VtMarvolinSpyImpl::pathBuffer();
    bool stopped = false;
    while (!stopped) {
        VtMarvolinDao::Paths dirs;
        VtMarvolinDao::selectVtPaths(db, "WHERE (isDirectory = 1) AND (temporaryMark = 0)", dirs);
        if (dirs.empty())
            break;
        for (const std::shared_ptr<VtPath>& d : dirs) {
            const uint32_t inode = d->getInode();
            const bool isRoot = d->getPathNo() == 0;
            const bool walkable = (isRoot || inode >= 2) && listed.count(inode) == 0 &&
                                  d->getPathFullname().size() < FULLNAME_ROOM && !stopped;
            if (walkable) {
                listed.insert(inode);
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
                        p->setParentNo(d->getPathNo());
                        p->setTemporaryMark(0);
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
            VtMarvolinDao::unfoldFatDirectory(db, d->getPathNo());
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
