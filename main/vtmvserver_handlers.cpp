#include "vtmvserver_handlers.h"

#include <cctype>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "Base64.h"
#include "CommonException.h"
#include "FileSystemFacility.h"
#include "StringFacility.h"
#include "vtmvserver_dispatch.h"
#include "winapi.h"

using velto::common::Base64;
using velto::common::CommonException;
using velto::common::FileSystemFacility;
using velto::common::StringFacility;
using velto::marvolin::VtMarvolin;
using velto::marvolin::VtRequest;

velto::marvolin::VtMarvolinSpyImpl* gVtMarvolin = nullptr;

namespace {

const char* const FILE_NAME = "main/vtmvserver";

} // namespace

std::string success(const VtRequest& request, const std::string& data) {
    return makeResponse(request.getInstruction(), request.getRequestId(), "", data);
}

// ---------------------------------------------------------------------------------------
// Parameters
// ---------------------------------------------------------------------------------------

uint32_t getUInt32ValueFromVtRequest(const VtRequest& request, const std::string& name,
                                     bool required, uint32_t defaultValue) {
    return static_cast<uint32_t>(getInt64ValueFromVtRequest(request, name, required,
                                                            static_cast<int64_t>(defaultValue)));
}

int32_t getInt32ValueFromVtRequest(const VtRequest& request, const std::string& name,
                                   bool required, int32_t defaultValue) {
    const int64_t value = getInt64ValueFromVtRequest(request, name, required, defaultValue);
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

std::vector<std::string> splitNumberList(const std::string& text) {
    std::vector<std::string> pieces;
    StringFacility::split(text, pieces, ",");
    std::vector<std::string> kept;
    kept.reserve(pieces.size());
    for (std::string& piece : pieces)
        if (!piece.empty())
            kept.push_back(std::move(piece));
    return kept;
}

uint32_t toUInt32ListItem(const std::string& piece) {
    size_t at = 0;
    while (at < piece.size() && std::isspace(static_cast<unsigned char>(piece[at])))
        at++;
    bool negative = false;
    if (at < piece.size() && (piece[at] == '+' || piece[at] == '-')) {
        negative = piece[at] == '-';
        at++;
    }
    if (at >= piece.size() || !std::isdigit(static_cast<unsigned char>(piece[at])))
        throw std::invalid_argument("no number in list item '" + piece + "'");
    const unsigned long long magnitude = std::stoull(piece.substr(at), nullptr, 10);
    if (magnitude > 0xFFFFFFFFull)
        throw std::out_of_range("list item '" + piece + "' does not fit 32 bits");
    const uint32_t value = static_cast<uint32_t>(magnitude);
    return negative ? static_cast<uint32_t>(0u - value) : value;
}

std::vector<uint32_t> toUInt32List(const std::vector<std::string>& pieces) {
    std::vector<uint32_t> numbers;
    numbers.reserve(pieces.size());
    for (const std::string& piece : pieces)
        numbers.push_back(toUInt32ListItem(piece));
    return numbers;
}

std::set<uint32_t> toUInt32Set(const std::vector<std::string>& pieces) {
    std::set<uint32_t> numbers;
    for (const std::string& piece : pieces)
        numbers.insert(toUInt32ListItem(piece));
    return numbers;
}

std::string checkTargetDirectory(const std::string& targetDir, const std::string& handler) {
    // A NUL would cut the name short, and the folder checked would be another one.
    const bool whole = targetDir.find('\0') == std::string::npos;
    const std::string ansi = whole ? vtmv_local_to_ansi(targetDir.c_str()) : std::string();
    if (!whole || !FileSystemFacility::exists(ansi, FileSystemFacility::FSFLAG_DIRECTORY))
        throw CommonException(CommonException::WARN_GENERAL,
                              "The targetDir '" + targetDir + "' NOT exists!", FILE_NAME,
                              handler, __LINE__);
    return ansi;
}

void checkPathNumLimit(size_t pieces, const std::string& handler) {
    if (pieces > MAX_PATH_NUMBERS)
        throw CommonException(CommonException::WARN_GENERAL,
                              "The pathNum '" + std::to_string(pieces) + "' exceeds [" +
                                  std::to_string(MAX_PATH_NUMBERS) + "]!",
                              FILE_NAME, handler, __LINE__);
}

std::string makeContentsData(const std::function<uint32_t(char*, uint32_t, uint32_t&)>& read) {
    std::unique_ptr<char[]> buffer(new char[PREVIEW_BUFFER_SIZE]);
    uint32_t used = 0;
    const uint32_t files = read(buffer.get(), PREVIEW_BUFFER_SIZE, used);
    return gVtJsonSerializer->serializeToObject({{"contents", Base64::encode(buffer.get(), used)},
                                                 {"files", std::to_string(files)}});
}

std::string makeProgressData(double progress, uint32_t count, bool completed,
                             const std::string& countKey) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.6f", progress);
    return gVtJsonSerializer->serializeToObject({{"completed", completed ? "1" : "0"},
                                                 {countKey, std::to_string(count)},
                                                 {"progress", text}});
}

// ---------------------------------------------------------------------------------------
// Disks and partitions
// ---------------------------------------------------------------------------------------

std::string doListDisks(const VtRequest& request) {
    VtMarvolin::Disks disks;
    gVtMarvolin->listDisks(disks);
    return success(request, gVtJsonSerializer->serialize(disks));
}

std::string doListPartitions(const VtRequest& request) {
    const uint32_t diskNo = getUInt32ValueFromVtRequest(request, "diskNo", true, 0);
    VtMarvolin::Partitions partitions;
    gVtMarvolin->listPartitions(diskNo, partitions);
    return success(request, gVtJsonSerializer->serialize(partitions));
}

std::string doGetOperationsToPartition(const VtRequest& request) {
    const uint32_t partitionNo = getUInt32ValueFromVtRequest(request, "partitionNo", true, 0);
    const uint32_t operations = gVtMarvolin->getOperationsToPartition(partitionNo);
    return success(request, gVtJsonSerializer->serialize("operations", std::to_string(operations)));
}

// ---------------------------------------------------------------------------------------
// Task control
// ---------------------------------------------------------------------------------------

std::string doTerminateCurrentTask(const VtRequest& request) {
    gVtMarvolin->terminateCurrentTask();
    return success(request, "");
}

std::string doReset(const VtRequest& request) {
    gVtMarvolin->reset();
    return success(request, "");
}
