#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "VtExtensionStat.h"
#include "VtPath.h"

namespace velto {
namespace marvolin {

// Every write to a path database of the process holds this lock.
extern std::mutex GLOBAL_DB_UPDATE_LOCK;

// Static operations over one FAT path database: the table VtPath of every entry found on
// a partition, its walk index, the per-directory counts and the per-extension statistics.
// The handle (a SQLite connection) belongs to the caller; nothing here opens or closes it.
class VtMarvolinDao {
public:
    typedef std::vector<std::shared_ptr<VtPath>> Paths;
    typedef std::vector<std::shared_ptr<VtExtensionStat>> ExtensionStats;
    typedef std::map<std::string, uint64_t> PathStats;

    VtMarvolinDao() = delete;

    static void createVtPathTable(void* db);
    static void createFatFoldIndex(void* db);
    static void dropFatFoldIndex(void* db);
    static void insertVtPath(void* db, const VtPath& path);
    // One transaction; rows before a failing one stay committed.
    static void insertVtPaths(void* db, Paths& paths);
    // Marks the directory pathNo as listed.
    static void unfoldFatDirectory(void* db, uint32_t pathNo);
    // Per-directory counts, the read indexes and VtExtensionStat.
    static void postProcess(void* db);
    // "SELECT * FROM VtPath" + " " + clause + ";". Callers build clauses from fixed text
    // and numbers only.
    static void selectVtPaths(void* db, const std::string& clause, Paths& paths);
    static void selectVtExtensionStats(void* db, ExtensionStats& stats);
    // "TotalFileNum", "TotalFileSize", "TotalDeletedFileNum", "TotalDeletedFileSize",
    // "TotalPathNum", "TotalDirectoryNum".
    static void statVtPaths(void* db, PathStats& stats);
};

} // namespace marvolin
} // namespace velto
