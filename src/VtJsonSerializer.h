/*
 * Turns disks, partitions, paths, extensions, FAT records and exceptions into JSON text and
 * rebuilds them from such text, using JsonCpp's writer for the output. For the overloaded calls,
 * the static type of the argument decides which form is written or expected; the FAT record calls
 * carry names of their own. Text comes back as the return value, while objects that are read
 * arrive through a reference parameter. The writer factory is the only field and is shared by the
 * calls on one instance.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <json/writer.h>

#include "CommonException.h"
#include "VtDisk.h"
#include "VtExtension.h"
#include "VtPartition.h"
#include "VtPath.h"
#include "VtRequest.h"

namespace velto {
namespace marvolin {

// A chosen entry of a FAT partition: the directory's full name, the directory's
// inode and the inode of one file in it (0: the whole directory).
typedef std::tuple<std::string, uint32_t, uint32_t> UndeletedFatRecord;

// Writes the service's records and answers as compact JSON text and reads
// requests and records back. Writing: members in byte order of their names,
// 64-bit values as decimal strings, non-ASCII bytes unchanged.
class VtJsonSerializer {
public:
    VtJsonSerializer();
    // Two copies would hold the same raw builder pointer. Deleting the copy constructor also means
    // there is no implicit move, so pass the serializer by reference.
    VtJsonSerializer(const VtJsonSerializer&) = delete;
    VtJsonSerializer& operator=(const VtJsonSerializer&) = delete;
    ~VtJsonSerializer();

    std::string serialize(const VtDisk& disk) const;
    std::string serialize(const std::vector<std::shared_ptr<VtDisk>>& disks) const;
    std::string serialize(const VtPartition& partition) const;
    std::string serialize(const std::vector<std::shared_ptr<VtPartition>>& partitions) const;
    std::string serialize(const VtPath& path) const;
    std::string serialize(const std::vector<std::shared_ptr<VtPath>>& paths) const;
    std::string serialize(const VtExtension& extension) const;
    std::string serialize(const std::vector<std::shared_ptr<VtExtension>>& extensions) const;
    // The record is a plain tuple with two uint32_t after the name, so swapping the directory and
    // file inodes still compiles. The typedef is repeated in VtMarvolin.h, which is legal only
    // while both name the same type.
    std::string serializeUndeletedFatRecord(const UndeletedFatRecord& record) const;
    std::string serializeUndeletedFatRecords(const std::vector<UndeletedFatRecord>& records) const;
    std::string serialize(const std::string& key, const std::string& value) const;
    // The object form does not keep the order of the pairs, since members come out by name: b then
    // a is written as a then b.
    std::string serializeToObject(
        const std::vector<std::pair<std::string, std::string>>& pairs) const;
    std::string serializeToArray(
        const std::vector<std::pair<std::string, std::string>>& pairs) const;
    std::string serialize(const common::CommonException& exception) const;

    // The second argument selects what the text is read as. It is a non-const reference, so it
    // must be a variable of exactly this pointer type; a shared_ptr to a derived class does not
    // bind.
    void deSerialize(const std::string& text, std::shared_ptr<VtRequest>& request) const;
    void deSerializeUndeletedFatRecords(const std::string& text,
                                        std::vector<UndeletedFatRecord>& records) const;
    void deSerializeUndeletedFatRecord(const std::string& text, UndeletedFatRecord& record) const;
    void deSerialize(const std::string& text, std::shared_ptr<VtDisk>& disk) const;
    void deSerialize(const std::string& text, std::shared_ptr<VtPartition>& partition) const;
    void deSerialize(const std::string& text, std::shared_ptr<VtPath>& path) const;
    void deSerialize(const std::string& text, std::shared_ptr<VtExtension>& extension) const;
    void deSerialize(const std::string& text, std::vector<std::shared_ptr<VtDisk>>& disks) const;
    void deSerialize(const std::string& text,
                     std::vector<std::shared_ptr<VtPartition>>& partitions) const;
    void deSerialize(const std::string& text, std::vector<std::shared_ptr<VtPath>>& paths) const;
    void deSerialize(const std::string& text,
                     std::vector<std::shared_ptr<VtExtension>>& extensions) const;
    void deSerialize(const std::string& text,
                     std::shared_ptr<common::CommonException>& exception) const;

private:
    std::string write(const Json::Value& value) const;

    Json::StreamWriter::Factory* builder;
};

} // namespace marvolin
} // namespace velto
