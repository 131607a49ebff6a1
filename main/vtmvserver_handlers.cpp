/*
 * Turns the parameters of a request into checked numbers, lists and folder names, calls the engine
 * facade with them, and wraps what comes back as response text. List parameters pass through two
 * steps: the text is cut into pieces, then each piece is parsed against a range. A refusal is
 * thrown as an exception and leaves the handler, so a handler's last line is reached only on
 * success; startingTask alone catches one, to record it, and raises it again. The code shares two
 * global pointers, the facade and the JSON serializer, which must both be set before the first
 * request runs.
 */
#include "vtmvserver_handlers.h"

#include <climits>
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
using velto::marvolin::VtMarvolinSpyImpl;
using velto::marvolin::VtRequest;

// Null until it is assigned at startup; the handlers use it without testing it.
velto::marvolin::VtMarvolinSpyImpl* gVtMarvolin = nullptr;

namespace {

// Given as the source name to the exceptions built here, whichever function raises them.
const char* const FILE_NAME = "main/vtmvserver";

} // namespace

// data must already be JSON text, because the envelope takes it as is; the data type is left
// empty.
std::string success(const VtRequest& request, const std::string& data) {
    return makeResponse(request.getInstruction(), request.getRequestId(), "", data);
}

// ---------------------------------------------------------------------------------------
// Parameters
// ---------------------------------------------------------------------------------------

uint32_t getUInt32ValueFromVtRequest(const VtRequest& request, const std::string& name,
                                     bool required, uint32_t defaultValue) {
    // The range is checked on 64 bits before the cast, so "-1" is refused instead of wrapping to
    // 4294967295, and "4294967296" instead of becoming 0.
    return static_cast<uint32_t>(getInt64ValueFromVtRequest(
        request, name, required, static_cast<int64_t>(defaultValue), 0, UINT32_MAX));
}

int32_t getInt32ValueFromVtRequest(const VtRequest& request, const std::string& name,
                                   bool required, int32_t defaultValue) {
    return static_cast<int32_t>(
        getInt64ValueFromVtRequest(request, name, required, defaultValue, INT32_MIN, INT32_MAX));
}

// "12,7" gives "12" and "7": the first comma is at 2, so two characters are taken and the search
// resumes at 3. "5," gives "5" and an empty piece, as substr accepts a start equal to the text's
// length.
std::vector<std::string> splitNumberList(const std::string& text) {
    std::vector<std::string> pieces;
    // Without this the loop would return one empty piece for an empty text, and an empty list
    // would be refused as a bad item.
    if (text.empty())
        return pieces;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        pieces.push_back(text.substr(start, comma == std::string::npos ? std::string::npos
                                                                       : comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return pieces;
}

// A list sent as "" is accepted and yields no pieces, while a missing parameter is an error; the
// default is therefore not used.
std::vector<std::string> getNumberListFromVtRequest(const VtRequest& request,
                                                    const std::string& name) {
    return splitNumberList(getStringValueFromVtRequest(request, name, true, ""));
}

namespace {

uint32_t toUInt32ListItem(const VtRequest& request, const std::string& name,
                          const std::string& piece, uint32_t high) {
    int64_t value = 0;
    if (!parseDecimalInteger(piece, 0, high, value)) {
        const std::string expected =
            "decimal integers from 0 to " + std::to_string(high) + " separated by commas";
        // find_first_not_of also returns npos for an empty piece, so nothing and blanks only get
        // the same wording, where quoting them would show the client next to nothing.
        if (piece.find_first_not_of(" \t\n\v\f\r") == std::string::npos)
            throw fieldError(request, name, expected, "an empty item among them",
                             "toUInt32List");
        // Keeps a huge piece out of the error text: one of 50 bytes is shown as its first 40 and
        // "...".
        const size_t room = 40;
        const std::string shown = piece.size() > room ? piece.substr(0, room) + "..." : piece;
        throw fieldError(request, name, expected, "'" + shown + "' among them",
                         "toUInt32List");
    }
    return static_cast<uint32_t>(value);
}

} // namespace

// Keeps the order and the duplicates of the request. The first bad piece throws, so a caller gets
// the whole list or none of it.
std::vector<uint32_t> toUInt32List(const VtRequest& request, const std::string& name,
                                   const std::vector<std::string>& pieces, uint32_t high) {
    std::vector<uint32_t> numbers;
    numbers.reserve(pieces.size());
    for (const std::string& piece : pieces)
        numbers.push_back(toUInt32ListItem(request, name, piece, high));
    return numbers;
}

// Duplicates collapse and the order becomes ascending: "3,1,3" gives 1 and 3, so the set can be
// smaller than the number of pieces.
std::set<uint32_t> toUInt32Set(const VtRequest& request, const std::string& name,
                               const std::vector<std::string>& pieces) {
    std::set<uint32_t> numbers;
    for (const std::string& piece : pieces)
        numbers.insert(toUInt32ListItem(request, name, piece, UINT32_MAX));
    return numbers;
}

std::vector<uint32_t> getExtensionNumbersFromVtRequest(const VtRequest& request) {
    const std::vector<std::string> pieces = getNumberListFromVtRequest(request, "extensionNos");
    VtMarvolin::Extensions rows;
    // The highest number allowed is the last row, so the rows are listed first: with 300 rows, 299
    // passes and 300 is refused. An empty listing must stop here, since size() - 1 would wrap
    // round and let every number through.
    gVtMarvolin->listQuarneloSearchableExtensions(rows);
    if (rows.empty())
        throw CommonException(CommonException::FAIL_GENERAL,
                              "The searchable extensions have not list!", FILE_NAME,
                              "getExtensionNumbersFromVtRequest", __LINE__);
    return toUInt32List(request, "extensionNos", pieces,
                        static_cast<uint32_t>(rows.size() - 1));
}

std::string checkTargetDirectory(const std::string& targetDir, const std::string& handler) {
    // A NUL would cut the name short, and the folder checked would be another one.
    const bool whole = targetDir.find('\0') == std::string::npos;
    const std::string ansi = whole ? vtmv_local_to_ansi(targetDir.c_str()) : std::string();
    int16_t kind = 0;
    // Must come before the directory test below, which a plain file would also fail and then be
    // reported as not existing.
    if (whole && !ansi.empty() &&
        FileSystemFacility::exists(ansi, FileSystemFacility::FSFLAG_ANY, kind) &&
        kind != FileSystemFacility::FSFLAG_DIRECTORY)
        throw CommonException(CommonException::WARN_GENERAL,
                              "The targetDir '" + targetDir + "' is not a folder!", FILE_NAME,
                              handler, __LINE__);
    if (!whole || !FileSystemFacility::exists(ansi, FileSystemFacility::FSFLAG_DIRECTORY))
        throw CommonException(CommonException::WARN_GENERAL,
                              "The targetDir '" + targetDir + "' NOT exists!", FILE_NAME,
                              handler, __LINE__);
    // Writing there would write to the disk being recovered: the one the session reads, or,
    // while a task holds the engine, any disk the service has open.
    const std::optional<std::string> read = VtMarvolinSpyImpl::scannedDevice();
    // Three cases: no value compares the folder with every disk the service has open, an empty
    // name skips the check, and a device name limits it to that device.
    const std::string disk =
        !read ? vtmv_disk_holding(ansi.c_str())
              : read->empty() ? std::string() : vtmv_disk_holding(ansi.c_str(), read->c_str());
    if (!disk.empty())
        throw CommonException(CommonException::WARN_GENERAL,
                              "The targetDir '" + targetDir + "' lies on a disk the service reads (" +
                                  disk + ")!",
                              FILE_NAME, handler, __LINE__);
    // Callers should write under this converted name; the messages above show the name as the
    // client sent it.
    return ansi;
}

// Only what start itself throws is recorded, so the parameter reading and the checks of a task
// start belong inside it.
std::string startingTask(VtMarvolinSpyImpl::TaskKind kind,
                         const std::function<std::string()>& start) {
    try {
        return start();
    } catch (const CommonException& e) {
        VtMarvolinSpyImpl::refuseStart(kind, e);
        throw;
    } catch (...) {
        // Answered as the dispatcher answers it.
        VtMarvolinSpyImpl::refuseStart(
            kind, CommonException(CommonException::FAIL_GENERAL, "Unknown exception!",
                                  FILE_NAME, "messageHandler", __LINE__));
        // Raises the original exception again, not the one recorded above.
        throw;
    }
}

// Exactly 1048576 pieces pass; 1048577 are refused.
void checkPathNumLimit(size_t pieces, const std::string& handler) {
    if (pieces > MAX_PATH_NUMBERS)
        throw CommonException(CommonException::WARN_GENERAL,
                              "The pathNum '" + std::to_string(pieces) + "' exceeds [" +
                                  std::to_string(MAX_PATH_NUMBERS) + "]!",
                              FILE_NAME, handler, __LINE__);
}

// The buffer is not cleared, so only the first used bytes are encoded, and it is freed even when
// read throws. Base64 makes the text about a third longer than those bytes.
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
    // 0.5 becomes "0.500000". snprintf cuts an overlong number at 63 characters rather than write
    // past text.
    std::snprintf(text, sizeof(text), "%.6f", progress);
    return gVtJsonSerializer->serializeToObject({{"completed", completed ? "1" : "0"},
                                                 {countKey, std::to_string(count)},
                                                 {"progress", text}});
}

// ---------------------------------------------------------------------------------------
// Disks and partitions
// ---------------------------------------------------------------------------------------

std::string doListDisks(const VtRequest& request) {
    // The pattern of the listings: the facade fills a local container, which is then serialized.
    // An exception skips the success response, and runRequest makes the error envelope.
    VtMarvolin::Disks disks;
    gVtMarvolin->listDisks(disks);
    return success(request, gVtJsonSerializer->serialize(disks));
}

std::string doListPartitions(const VtRequest& request) {
    // The parameter is required, so the default 0 never stands in for a missing disk number.
    const uint32_t diskNo = getUInt32ValueFromVtRequest(request, "diskNo", true, 0);
    VtMarvolin::Partitions partitions;
    gVtMarvolin->listPartitions(diskNo, partitions);
    return success(request, gVtJsonSerializer->serialize(partitions));
}

std::string doGetOperationsToPartition(const VtRequest& request) {
    const uint32_t partitionNo = getUInt32ValueFromVtRequest(request, "partitionNo", true, 0);
    const uint32_t operations = gVtMarvolin->getOperationsToPartition(partitionNo);
    // The number is sent as decimal text under "operations".
    return success(request, gVtJsonSerializer->serialize("operations", std::to_string(operations)));
}

// ---------------------------------------------------------------------------------------
// Task control
// ---------------------------------------------------------------------------------------

std::string doTerminateCurrentTask(const VtRequest& request) {
    gVtMarvolin->terminateCurrentTask();
    // The empty data tells the client only that the call returned without throwing.
    return success(request, "");
}

std::string doReset(const VtRequest& request) {
    gVtMarvolin->reset();
    return success(request, "");
}
