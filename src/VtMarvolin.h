/*
 * Declares an abstract interface to disk listing, scanning, carving and undeletion, in which
 * everything virtual except the destructor is left to an implementation. Long jobs are split into
 * a start call and a join call, and scans also have a progress query to poll in between. Found
 * entries are then listed in pages, and chosen ones are previewed or recovered by path number or
 * inode. The FAT calls depend on state set by earlier calls, namely the partition and the current
 * directory. The combined search repeats these steps, with a partition number where results belong
 * to one partition.
 */
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "VtDisk.h"
#include "VtExtension.h"
#include "VtPartition.h"
#include "VtPath.h"

namespace velto {
namespace marvolin {

// A chosen entry of a FAT partition: the directory's full name, the directory's
// inode and the inode of one file in it (0: the whole directory).
typedef std::tuple<std::string, uint32_t, uint32_t> UndeletedFatRecord;

// The one way the service reaches the recovery engine. Output vectors are emptied
// by the operation before it fills them; every failure is a CommonException.
class VtMarvolin {
public:
    // The entries are shared pointers, so one copied out of the vector stays valid after the next
    // listing empties it.
    typedef std::vector<std::shared_ptr<VtDisk>> Disks;
    typedef std::vector<std::shared_ptr<VtPartition>> Partitions;
    typedef std::vector<std::shared_ptr<VtPath>> Paths;
    typedef std::vector<std::shared_ptr<VtExtension>> Extensions;
    // Numbers and Inodes are the same type to the compiler, so path numbers passed where inodes
    // are expected compile without complaint. The FAT preview and undelete calls take inodes; the
    // NTFS and carving ones take path numbers.
    typedef std::vector<uint32_t> Numbers;
    typedef std::vector<uint32_t> Inodes;
    // For example, ("/DCIM", 120, 345) picks the file with inode 345 in directory 120, while
    // ("/DCIM", 120, 0) picks that whole directory.
    typedef std::vector<UndeletedFatRecord> FatRecords;
    typedef std::map<std::string, uint32_t> ExtensionCounts;

    // These constants have no value in the header, so code that includes it cannot use them as
    // case labels or array bounds; compare with if instead.
    static const int QUARNELO_SEARCHSCOPE_WHOLE;
    static const int QUARNELO_SEARCHSCOPE_UNALLOCATED;
    static const int LISTPATHS_FILTER_NORMAL;
    static const int LISTPATHS_FILTER_DELETED;
    static const int LISTPATHS_FILTER_ALL;
    static const int PARTITION_OPERATION_NONE;
    static const int PARTITION_OPERATION_TYPE;
    static const int PARTITION_OPERATION_BOOT;
    static const int PARTITION_OPERATION_LIST;
    static const int PARTITION_OPERATION_UNDELETE;
    static const int PARTITION_OPERATION_IMAGE_CREATION;
    static const int PARTITION_OPERATION_SUPERBLOCK;

    // Virtual, so that deleting an implementation through a VtMarvolin pointer runs the
    // implementation's own destructor.
    virtual ~VtMarvolin();

    // Disks and partitions
    virtual void listDisks(Disks& disks) = 0;
    virtual void listPartitions(uint32_t diskNo, Partitions& partitions) = 0;
    // Read the result as a mask of PARTITION_OPERATION_ values: 12 is LIST (4) plus UNDELETE (8).
    // Test single operations with &, but NONE with ==, because & with 0 gives 0 for every mask.
    virtual uint32_t getOperationsToPartition(uint32_t partitionNo) = 0;

    // NTFS scan and undelete
    virtual void startNtfsScanPartitionThread(uint32_t partitionNo) = 0;
    // The end is reported by completed on its own, so a polling loop need not compare the double
    // with a final value.
    virtual void getNtfsScanPartitionProgress(double& progress, uint32_t& count,
                                              bool& completed) = 0;
    // Like the start's progress query, this takes no job number, so it can only mean the engine's
    // current NTFS scan.
    virtual void joinNtfsScanPartitionThread() = 0;
    // With from 200 and num 100 the next page starts at 300. Each call empties the vector first,
    // so copy a page out before asking for the next one if all are needed together.
    virtual void listNtfsScannedPaths(Paths& paths, uint32_t from, uint32_t num) = 0;
    // The pointer carries no type, and count is the only size that comes with it, so the caller
    // has to know the element type before casting.
    virtual void* getNtfsScannedPathDb(uint32_t& count) = 0;
    // The caller provides the buffer and states its size. The number returned and the one stored
    // in used are separate results, so do not take one for the other.
    virtual uint32_t readNtfsFileContents(const Numbers& pathNos, char* buffer, uint32_t size,
                                          uint32_t& used) = 0;
    virtual uint32_t undeleteNtfsScannedPath(const std::string& targetDir, uint32_t pathNo) = 0;
    // Here n counts elements, not bytes: the array {4, 7, 9} goes with n = 3. The pointer is not
    // const, so the data of a const vector cannot be passed directly.
    virtual uint32_t undeleteNtfsScannedPaths(const std::string& targetDir, uint32_t* pathNos,
                                              uint32_t n) = 0;
    virtual void startNtfsUndeleteSpecifiedRangePathsThread(const std::string& targetDir,
                                                            uint32_t from, uint32_t num) = 0;
    virtual void startNtfsUndeletePathsThread(const std::string& targetDir, uint32_t* pathNos,
                                              uint32_t n) = 0;
    // Serves both undelete starts, the one for a range and the one for a list of numbers, as does
    // the join below.
    virtual void getNtfsUndeletePathsProgress(double& progress, uint32_t& count,
                                              bool& completed) = 0;
    virtual void joinNtfsUndeletePathsThread() = 0;

    // FAT browsing, path collection and undelete
    virtual void initFatUndeletion(uint32_t partitionNo) = 0;
    // Takes no partition number, so the partition must already have been chosen with
    // initFatUndeletion.
    virtual void startFatCollectPathsThread() = 0;
    virtual void getFatCollectPathsProgress(double& progress, uint32_t& count,
                                            bool& completed) = 0;
    virtual void joinFatCollectPathsThread() = 0;
    virtual void listFatPaths(Paths& paths, uint32_t from, uint32_t num) = 0;
    virtual void* getFatCollectedPathDb(uint32_t& count) = 0;
    // Counterpart of getFatCollectedPathDb; treat the pointer obtained there as finished once this
    // is called.
    virtual void closeFatCollectedPathDb() = 0;
    // Sets the directory that the calls named after the current directory work on, so it comes
    // before them. The inode and the name must describe the same directory.
    virtual void changeFatCurrentDirectory(uint32_t inode, const std::string& directory) = 0;
    virtual void getInfosAboutFatCurrentDirectory(uint32_t& inode, std::string& directory,
                                                  uint32_t& all, uint32_t& deleted) = 0;
    virtual void listPathsInFatCurrentDirectory(Paths& paths, int filter, uint32_t from,
                                                uint32_t num) = 0;
    // Inodes here are looked up in the current directory, so a change of directory gives the same
    // list another context.
    virtual uint32_t readFileContentsInFatCurrentDirectory(const Inodes& inodes, char* buffer,
                                                           uint32_t size, uint32_t& used) = 0;
    virtual uint32_t undeleteAllPathsInFatCurrentDirectory(const std::string& targetDir,
                                                           int filter) = 0;
    virtual uint32_t undeletePathsInFatCurrentDirectory(const std::string& targetDir,
                                                        const Inodes& inodes) = 0;
    // Each record names its own directory, so one call can span several without changing the
    // current one. A record whose file inode is 0 stands for a whole directory.
    virtual uint32_t undeletePathsInFatPartition(const std::string& targetDir, int filter,
                                                 const FatRecords& records) = 0;
    virtual void startFatUndeletePathsThread(const std::string& targetDir, int filter,
                                             const FatRecords& records) = 0;
    virtual void getFatUndeletePathsProgress(double& progress, uint32_t& count,
                                             bool& completed) = 0;
    virtual void joinFatUndeletePathsThread() = 0;

    // Carving
    virtual void listQuarneloSearchableExtensions(Extensions& extensions) = 0;
    // The search starts take no extension list, so the selection has to be made here before one of
    // them is called.
    virtual void enableQuarneloSearchingExtensions(const Numbers& extensionNos) = 0;
    // searchScope takes a QUARNELO_SEARCHSCOPE_ value; WHOLE is 0, so a zero-initialised variable
    // means the whole disk.
    virtual void startQuarneloSearchDiskThread(uint32_t diskNo, int searchScope) = 0;
    virtual void startQuarneloSearchPartitionThread(uint32_t partitionNo, int searchScope) = 0;
    // Reports counts per extension in a map besides the single count, and covers searches of a
    // disk and of a partition alike.
    virtual void getQuarneloSearchProgress(double& progress, uint32_t& count,
                                           ExtensionCounts& perExtension, bool& completed) = 0;
    virtual void joinQuarneloSearchThread() = 0;
    virtual void listQuarneloSearchedPaths(Paths& paths, uint32_t from, uint32_t num) = 0;
    virtual void* getQuarneloSearchedPathDb(uint32_t& count) = 0;
    virtual uint32_t readQuarneloFileContents(const Numbers& pathNos, char* buffer,
                                              uint32_t size, uint32_t& used) = 0;
    virtual uint32_t recoveryQuarneloSearchedPath(const std::string& targetDir,
                                                  uint32_t pathNo) = 0;
    // The set drops duplicates and iterates in ascending order: 9, 4, 9 becomes 4, 9. Nothing is
    // returned, so there is no number to check afterwards.
    virtual void recoveryQuarneloChoosedPaths(const std::string& targetDir,
                                              const std::set<uint32_t>& pathNos) = 0;
    // The last three arguments share one type, so a wrong order compiles; lotsNum comes before the
    // range.
    virtual uint32_t recoveryQuarneloSearchedPaths(const std::string& targetDir,
                                                   uint32_t lotsNum, uint32_t from,
                                                   uint32_t num) = 0;
    virtual void startQuarneloRecoveryPathsThread(const std::string& targetDir, uint32_t lotsNum,
                                                  uint32_t from, uint32_t num) = 0;
    virtual void getQuarneloRecoveryPathsProgress(double& progress, uint32_t& count,
                                                  bool& completed) = 0;
    virtual void joinQuarneloRecoveryPathsThread() = 0;

    // Combined search
    virtual void listSuitSearchableExtensions(Extensions& extensions) = 0;
    // As with the plain carving search, the selection must precede the start, which has no
    // parameter for it.
    virtual void enableSuitSearchingExtensions(const Numbers& extensionNos) = 0;
    virtual void startSuitSearchDiskThread(uint32_t diskNo, int searchScope) = 0;
    virtual void startSuitSearchPartitionThread(uint32_t partitionNo, int searchScope) = 0;
    virtual void joinSuitSearchThread() = 0;
    // The partition number says whose NTFS results to page through, which the single-partition
    // version has no need for.
    virtual void listSuitNtfsScannedPaths(Paths& paths, uint32_t from, uint32_t num,
                                          uint32_t partitionNo) = 0;
    // Has no partition number, unlike the NTFS and FAT listings of this group, so carved results
    // form one list.
    virtual void listSuitQuarneloSearchedPaths(Paths& paths, uint32_t from, uint32_t num) = 0;
    virtual void startSuitQuarneloRecoveryPathsThread(const std::string& targetDir,
                                                      uint32_t lotsNum, uint32_t from,
                                                      uint32_t num) = 0;
    virtual void joinSuitQuarneloRecoveryPathsThread() = 0;
    virtual void getSuitSearchProgress(double& progress, uint32_t& count,
                                       ExtensionCounts& perExtension, bool& completed) = 0;
    virtual void startSuitNtfsUndeletePathsThread(const std::string& targetDir,
                                                  uint32_t* pathNos, uint32_t n,
                                                  uint32_t partitionNo) = 0;
    virtual void joinSuitNtfsUndeletePathsThread() = 0;
    virtual void* getSuitNtfsScannedPathDb(uint32_t& count, uint32_t partitionNo) = 0;
    virtual void listSuitPartitions(uint32_t diskNo, Partitions& partitions) = 0;
    virtual uint32_t readSuitQuarneloFileContents(const Numbers& pathNos, char* buffer,
                                                  uint32_t size, uint32_t& used) = 0;
    virtual uint32_t readSuitNtfsFileContents(const Numbers& pathNos, char* buffer,
                                              uint32_t size, uint32_t& used,
                                              uint32_t partitionNo) = 0;
    virtual void* getSuitFatCollectedPathDb(uint32_t& count, uint32_t partitionNo) = 0;
    virtual void listSuitFatPaths(Paths& paths, uint32_t from, uint32_t num,
                                  uint32_t partitionNo) = 0;
    // Names the partition given to getSuitFatCollectedPathDb, since that call also works per
    // partition.
    virtual void closeSuitFatCollectedPathDb(uint32_t partitionNo) = 0;
    // The inode comes first and the partition number last, both uint32_t, so swapping them is not
    // caught by the compiler.
    virtual void changeSuitFatCurrentDirectory(uint32_t inode, const std::string& directory,
                                               uint32_t partitionNo) = 0;
    virtual uint32_t readFileContentsInSuitFatCurrentDirectory(const Inodes& inodes,
                                                               char* buffer, uint32_t size,
                                                               uint32_t& used,
                                                               uint32_t partitionNo) = 0;
    virtual void startSuitFatUndeletePathsThread(const std::string& targetDir, int filter,
                                                 const FatRecords& records,
                                                 uint32_t partitionNo) = 0;
    // The start names a partition but this does not, so it cannot single out one of several
    // undelete jobs.
    virtual void joinSuitFatUndeletePathsThread() = 0;

    // Task control
    virtual void terminateCurrentTask() = 0;
};

} // namespace marvolin
} // namespace velto
