/*
 * Turns the pieces of a websocket message into a parsed request, picks its service by instruction
 * name and wraps the result or the error as JSON text. receivePiece gathers the pieces in the
 * caller's buffer and yields a request, an error answer or nothing yet. runRequest then calls the
 * service, while requestLane tells a caller that queues its work which lane the request belongs
 * to. dispatchMessage joins receiving and running in one call for a caller that wants the answer
 * at once. Parsing and error answers go through the shared gVtJsonSerializer, which must be set
 * before the first message arrives.
 */
#include "vtmvserver_dispatch.h"

#include <cctype>
#include <exception>
#include <unordered_set>

#include "CommonException.h"
#include "StringFacility.h"
#include "vtmvserver_handlers.h"

using velto::common::CommonException;
using velto::common::StringFacility;
using velto::marvolin::VtJsonSerializer;
using velto::marvolin::VtRequest;
using velto::ws::LwsRequestMessage;
using velto::ws::LwsResponse;
using velto::ws::LwsStringResponse;

// Used without a check by receivePiece and errorResponse, so it has to outlive each request still
// being run.
VtJsonSerializer* gVtJsonSerializer = nullptr;

namespace {

// Errors of the entry carry the entry's name as their file.
const char* const FILE_NAME = "main/vtmvserver";

// Writes text as a quoted JSON string. Quotes, backslashes and control characters are escaped,
// while bytes from 0x80 up pass through unchanged, so UTF-8 text keeps its form.
void appendJsonString(std::string& out, const std::string& text) {
    static const char HEX[] = "0123456789ABCDEF";
    out.push_back('"');
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                out += "\\u00";
                out.push_back(HEX[(static_cast<unsigned char>(c) >> 4) & 0xF]);
                out.push_back(HEX[static_cast<unsigned char>(c) & 0xF]);
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back('"');
}

// Appends a piece of a message in several pieces. When it does not fit, the
// rest of the message is discarded, so the overflow is answered once and a
// request with a hole in it never runs.
void appendPiece(LwsRequestMessage& buffer, const void* data, unsigned length, bool final) {
    try {
        buffer.append(data, length);
    } catch (const CommonException&) {
        // When the piece that does not fit is the last one, nothing is left to skip and the mark
        // stays off. Otherwise receivePiece drops what follows up to the final piece.
        buffer.setDiscarding(!final);
        throw;
    }
}

} // namespace

// Builds the table that runRequest looks instructions up in. An instruction without an entry here
// is answered as unknown. A new one runs on the engine's lane unless it is also added to the list
// in requestLane.
VtServiceMap makeServices() {
    VtServiceMap services;
    services[VtRequest::INSTRUCTION_LIST_DISKS] = doListDisks;
    services[VtRequest::INSTRUCTION_PARTITIONS] = doListPartitions;
    services[VtRequest::INSTRUCTION_GET_OPERATIONS_TO_PARTITION] = doGetOperationsToPartition;
    services[VtRequest::INSTRUCTION_TERMINATE_CURRENT_TASK] = doTerminateCurrentTask;
    services[VtRequest::INSTRUCTION_RESET] = doReset;

    // NTFS scan and undelete
    services[VtRequest::INSTRUCTION_START_NTFS_SCAN_PARTITION_THREAD] = doStartNtfsScanPartitionThread;
    services[VtRequest::INSTRUCTION_GET_NTFS_SCAN_PARTITION_PROGRESS] = doGetNtfsScanPartitionProgress;
    services[VtRequest::INSTRUCTION_JOIN_NTFS_SCAN_PARTITION_THREAD] = doJoinNtfsScanPartitionThread;
    services[VtRequest::INSTRUCTION_LIST_NTFS_SCANNED_PATHS] = doListNtfsScannedPaths;
    services[VtRequest::INSTRUCTION_READ_NTFS_FILE_CONTENTS] = doReadNtfsFileContents;
    services[VtRequest::INSTRUCTION_UNDELETE_NTFS_SCANNED_PATH] = doUndeleteNtfsScannedPath;
    services[VtRequest::INSTRUCTION_UNDELETE_NTFS_SCANNED_PATHS] = doUndeleteNtfsScannedPaths;
    services[VtRequest::INSTRUCTION_START_NTFS_UNDELETE_PATHS_THREAD] = doStartNtfsUndeletePathsThread;
    services[VtRequest::INSTRUCTION_START_NTFS_UNDELETE_SPECIFIED_RANGE_PATHS_THREAD] = dostartNtfsUndeleteSpecifiedRangePathsThread;
    services[VtRequest::INSTRUCTION_GET_NTFS_UNDELETE_PATHS_PROGRESS] = doGetNtfsUndeletePathsProgress;
    services[VtRequest::INSTRUCTION_JOIN_NTFS_UNDELETE_PATHS_THREAD] = doJoinNtfsUndeletePathsThread;

    // FAT current directory
    services[VtRequest::INSTRUCTION_INIT_FAT_UNDELETION] = doInitFatUndeletion;
    services[VtRequest::INSTRUCTION_CHANGE_FAT_CURRENT_DIRECTORY] = doChangeFatCurrentDirectory;
    services[VtRequest::INSTRUCTION_GET_INFOS_ABOUT_FAT_CURRENT_DIRECTORY] = doGetInfosAboutFatCurrentDirectory;
    services[VtRequest::INSTRUCTION_LIST_PATHS_IN_FAT_CURRENT_DIRECTORY] = doListPathsInFatCurrentDirectory;
    services[VtRequest::INSTRUCTION_READ_FILE_CONTENTS_IN_FAT_CURRENT_DIRECTORY] = doReadFileContentsInFatCurrentDirectory;
    services[VtRequest::INSTRUCTION_UNDELETE_ALL_PATHS_IN_FAT_CURRENT_DIRECTORY] = doUndeleteAllPathsInFatCurrentDirectory;
    services[VtRequest::INSTRUCTION_UNDELETE_PATHS_IN_FAT_CURRENT_DIRECTORY] = doUndeletePathsInFatCurrentDirectory;

    // FAT path walk and partition-wide undelete
    services[VtRequest::INSTRUCTION_START_FAT_COLLECT_PATHS_THREAD] = doStartFatCollectPathsThread;
    services[VtRequest::INSTRUCTION_GET_FAT_COLLECT_PATHS_PROGRESS] = doGetFatCollectPathsProgress;
    services[VtRequest::INSTRUCTION_JOIN_FAT_COLLECT_PATHS_THREAD] = doJoinFatCollectPathsThread;
    services[VtRequest::INSTRUCTION_LIST_FAT_PATHS] = doListFatPaths;
    services[VtRequest::INSTRUCTION_CLOSE_FAT_COLLECTED_PATH_DB] = doCloseFatCollectedPathDb;
    services[VtRequest::INSTRUCTION_UNDELETE_PATHS_IN_FAT_PARTITION] = doUndeletePathsInFatPartition;
    services[VtRequest::INSTRUCTION_START_FAT_UNDELETE_PATHS_THREAD] = doStartFatUndeletePathsThread;
    services[VtRequest::INSTRUCTION_GET_FAT_UNDELETE_PATHS_PROGRESS] = doGetFatUndeletePathsProgress;
    services[VtRequest::INSTRUCTION_JOIN_FAT_UNDELETE_PATHS_THREAD] = doJoinFatUndeletePathsThread;

    // Carving
    services[VtRequest::INSTRUCTION_LIST_QUARNELO_SEARCHABLE_EXTENSIONS] = doListQuarneloSearchableExtensions;
    services[VtRequest::INSTRUCTION_ENABLE_QUARNELO_SEARCHING_EXTENSIONS] = doEnableQuarneloSearchingExtensions;
    services[VtRequest::INSTRUCTION_START_QUARNELO_SEARCH_DISK_THREAD] = doStartQuarneloSearchDiskThread;
    services[VtRequest::INSTRUCTION_START_QUARNELO_SEARCH_PARTITION_THREAD] = doStartQuarneloSearchPartitionThread;
    services[VtRequest::INSTRUCTION_GET_QUARNELO_SEARCH_PROGRESS] = doGetQuarneloSearchProgress;
    services[VtRequest::INSTRUCTION_JOIN_QUARNELO_SEARCH_THREAD] = doJoinQuarneloSearchThread;
    services[VtRequest::INSTRUCTION_LIST_QUARNELO_SEARCHED_PATHS] = doListQuarneloSearchedPaths;
    services[VtRequest::INSTRUCTION_READ_QUARNELO_FILE_CONTENTS] = doReadQuarneloFileContents;
    services[VtRequest::INSTRUCTION_RECOVERY_QUARNELO_SEARCHED_PATH] = doRecoveryQuarneloSearchedPath;
    services[VtRequest::INSTRUCTION_RECOVERY_QUARNELO_CHOOSED_PATHS] = doRecoveryQuarneloChoosedPaths;
    services[VtRequest::INSTRUCTION_RECOVERY_QUARNELO_SEARCHED_PATHS] = doRecoveryQuarneloSearchedPaths;
    services[VtRequest::INSTRUCTION_START_QUARNELO_RECOVERY_PATHS_THREAD] = doStartQuarneloRecoveryPathsThread;
    services[VtRequest::INSTRUCTION_GET_QUARNELO_RECOVERY_PATHS_PROGRESS] = doGetQuarneloRecoveryPathsProgress;
    services[VtRequest::INSTRUCTION_JOIN_QUARNELO_RECOVERY_PATHS_THREAD] = doJoinQuarneloRecoveryPathsThread;

    // Combined search
    services[VtRequest::INSTRUCTION_LIST_SUIT_PARTITIONS] = doListSuitPartitions;
    return services;
}

// The instruction, requestId and dataType are escaped here, but data is inserted as it is and must
// already be valid JSON. Empty parts other than the instruction are left out: instruction "x" with
// requestId "7" and nothing else gives {"instruction":"x","requestId":"7"}.
std::string makeResponse(const std::string& instruction, const std::string& requestId,
                         const std::string& dataType, const std::string& data) {
    std::string out;
    // The fixed keys, punctuation and quotes take at most 55 characters, so 64 covers them.
    // Escapes can lengthen the text beyond the estimate, and the string then simply grows.
    out.reserve(64 + instruction.size() + requestId.size() + dataType.size() + data.size());
    out += "{\"instruction\":";
    appendJsonString(out, instruction);
    if (!requestId.empty()) {
        out += ",\"requestId\":";
        appendJsonString(out, requestId);
    }
    if (!dataType.empty()) {
        out += ",\"dataType\":";
        appendJsonString(out, dataType);
    }
    if (!data.empty()) {
        out += ",\"data\":";
        out += data;
    }
    out += "}";
    return out;
}

namespace {

// A value as an error shows it: text quoted (cut short when long), a form by its name.
std::string shownValue(const VtRequest& request, const std::string& name,
                       const std::string& value) {
    // For FORM_OTHER the value is already the name of the form, so it is shown without quotes.
    if (request.getParameterForm(name) == VtRequest::FORM_OTHER)
        return value;
    // A text of 45 bytes is shown as its first 40 followed by three dots; one of exactly 40 is
    // shown whole.
    const size_t room = 40;
    return "'" + (value.size() > room ? value.substr(0, room) + "..." : value) + "'";
}

} // namespace

bool parseDecimalInteger(const std::string& text, int64_t low, int64_t high, int64_t& value) {
    return StringFacility::toDecimalInteger(text, low, high, value);
}

// Builds the exception and leaves the throwing to the caller. The function argument names the
// getter that refused the value, while the recorded line is the one in this helper.
CommonException fieldError(const VtRequest& request, const std::string& name,
                           const std::string& expected, const std::string& shown,
                           const std::string& function) {
    return CommonException(CommonException::WARN_GENERAL,
                           "The parameter[" + name + "] of '" + request.getInstruction() +
                               "' must be " + expected + ", not " + shown + "!",
                           FILE_NAME, function, __LINE__);
}

// The wording that fieldError puts after "must be": for 1 and 10 it reads "a decimal integer from
// 1 to 10".
std::string integerRange(int64_t low, int64_t high) {
    return "a decimal integer from " + std::to_string(low) + " to " + std::to_string(high);
}

// A parameter that is present must parse and lie within low and high, even when it is optional: a
// bad value is refused, not replaced by the default. The default itself is returned unchecked, so
// a caller may choose one outside the range to mean "not given".
int64_t getInt64ValueFromVtRequest(const VtRequest& request, const std::string& name,
                                   bool required, int64_t defaultValue, int64_t low,
                                   int64_t high) {
    bool found = false;
    const std::string value = request.getParameter(name, found);
    if (found) {
        int64_t number = 0;
        // The form is tested before parsing, because for FORM_OTHER the value holds a form's name
        // and not what the client sent as text.
        if (request.getParameterForm(name) == VtRequest::FORM_OTHER ||
            !parseDecimalInteger(value, low, high, number))
            throw fieldError(request, name, integerRange(low, high),
                             shownValue(request, name, value), "getInt64ValueFromVtRequest");
        return number;
    }
    if (required) {
        throw CommonException(CommonException::WARN_GENERAL, "Missing parameter[" + name + "]!",
                              FILE_NAME, "getInt64ValueFromVtRequest", __LINE__);
    }
    return defaultValue;
}

// Follows the same rules as the integer getter: missing gives the default or an error, and a
// present value of the wrong form is refused even when optional. An empty text that is present
// counts as found and is returned as such.
std::string getStringValueFromVtRequest(const VtRequest& request, const std::string& name,
                                        bool required, const std::string& defaultValue) {
    bool found = false;
    const std::string value = request.getParameter(name, found);
    if (found) {
        if (request.getParameterForm(name) == VtRequest::FORM_OTHER)
            throw fieldError(request, name, "text", value, "getStringValueFromVtRequest");
        return value;
    }
    if (required) {
        throw CommonException(CommonException::WARN_GENERAL, "Missing parameter[" + name + "]!",
                              FILE_NAME, "getStringValueFromVtRequest", __LINE__);
    }
    return defaultValue;
}

// Echoes the instruction and request id so that the client can match the error to its request. For
// a message that failed before or during parsing, these are whatever the request held by then.
std::string errorResponse(const VtRequest& request, const CommonException& e) {
    return makeResponse(request.getInstruction(), request.getRequestId(), "error",
                        gVtJsonSerializer->serialize(e));
}

namespace {

// Answers exceptions that are not a CommonException, such as std::bad_alloc. Their own text is not
// passed on to the client.
std::string unknownException(const VtRequest& request) {
    const CommonException e(CommonException::FAIL_GENERAL, "Unknown exception!", FILE_NAME,
                            "messageHandler", __LINE__);
    return errorResponse(request, e);
}

} // namespace

// Takes one piece of a message. A complete message gives either a request or an error answer.
// Neither is set while more pieces are awaited, or while the rest of an overflowed message is
// being dropped.
VtReceived receivePiece(LwsRequestMessage& requestBuffer, const void* data, unsigned length,
                        bool first, bool final) {
    VtReceived received;
    // Made outside the try block so that the handlers below can still read the fields a failed
    // parse had filled in.
    auto request = std::make_shared<VtRequest>();
    try {
        std::string text;
        // The first of several pieces empties the buffer, so nothing of an earlier message can end
        // up in front of this one.
        if (first && !final) {
            requestBuffer.reset();
            appendPiece(requestBuffer, data, length, final);
            return received;
        }
        // A message that arrives in one piece does not go through the buffer, so the buffer's
        // limit is not applied to it here.
        if (first) {
            text.assign(static_cast<const char*>(data), length);
        } else {
            // The overflow has already been answered, so these pieces go by in silence. The final
            // one clears the mark, and later messages are gathered again.
            if (requestBuffer.isDiscarding()) {
                if (final) {
                    requestBuffer.setDiscarding(false);
                }
                return received;
            }
            // For a message in three pieces, the first call resets and appends, the second appends
            // and returns here with nothing, and the third appends and goes on to parse the whole
            // text.
            appendPiece(requestBuffer, data, length, final);
            if (!final) {
                return received;
            }
            text.assign(requestBuffer.message(), requestBuffer.length());
        }
        gVtJsonSerializer->deSerialize(text, request);
        // Refused here because the instruction is the key for both the lane and the service: a
        // request handed on always has one.
        if (request->getInstruction().empty()) {
            throw CommonException(CommonException::WARN_GENERAL, "No 'instruction' in request!",
                                  FILE_NAME, "messageHandler", __LINE__);
        }
        // Set after the last check that can throw, so a request and an error answer do not occur
        // together.
        received.request = request;
        received.textBytes = text.size();
    } catch (const CommonException& e) {
        received.answer = std::make_shared<LwsStringResponse>(errorResponse(*request, e));
    } catch (...) {
        // Catches what is not a CommonException, so that a failure in parsing or copying becomes
        // an answer and does not pass into the server's callback.
        received.answer = std::make_shared<LwsStringResponse>(unknownException(*request));
    }
    return received;
}

// Runs the service on the calling thread and returns its text. What the service throws is turned
// into an error answer, so a request that fails still gets its reply.
std::string runRequest(const VtServiceMap& services, const VtRequest& request) {
    try {
        const std::string& instruction = request.getInstruction();
        const auto service = services.find(instruction);
        // An unknown name is thrown as an ordinary error, so the client gets the same kind of
        // answer as for a failing service.
        if (service == services.end()) {
            throw CommonException(CommonException::WARN_GENERAL,
                                  "Unknown instruction[" + instruction + "]!", FILE_NAME,
                                  "messageHandler", __LINE__);
        }
        return service->second(request);
    } catch (const CommonException& e) {
        return errorResponse(request, e);
    } catch (...) {
        return unknownException(request);
    }
}

// Sorts requests so that progress queries, stops and listings need not wait behind long engine
// work. Whatever is known but not in the list, such as INSTRUCTION_LIST_DISKS, goes to the
// engine's lane.
VtRequestLane requestLane(const VtServiceMap& services, const std::string& instruction) {
    static const std::unordered_set<std::string> quick = {
        VtRequest::INSTRUCTION_TERMINATE_CURRENT_TASK,
        VtRequest::INSTRUCTION_GET_NTFS_SCAN_PARTITION_PROGRESS,
        VtRequest::INSTRUCTION_GET_NTFS_UNDELETE_PATHS_PROGRESS,
        VtRequest::INSTRUCTION_GET_FAT_COLLECT_PATHS_PROGRESS,
        VtRequest::INSTRUCTION_GET_FAT_UNDELETE_PATHS_PROGRESS,
        VtRequest::INSTRUCTION_GET_QUARNELO_SEARCH_PROGRESS,
        VtRequest::INSTRUCTION_GET_QUARNELO_RECOVERY_PATHS_PROGRESS,
        VtRequest::INSTRUCTION_JOIN_NTFS_SCAN_PARTITION_THREAD,
        VtRequest::INSTRUCTION_JOIN_NTFS_UNDELETE_PATHS_THREAD,
        VtRequest::INSTRUCTION_JOIN_FAT_COLLECT_PATHS_THREAD,
        VtRequest::INSTRUCTION_JOIN_FAT_UNDELETE_PATHS_THREAD,
        VtRequest::INSTRUCTION_JOIN_QUARNELO_SEARCH_THREAD,
        VtRequest::INSTRUCTION_JOIN_QUARNELO_RECOVERY_PATHS_THREAD,
        VtRequest::INSTRUCTION_START_NTFS_SCAN_PARTITION_THREAD,
        VtRequest::INSTRUCTION_START_NTFS_UNDELETE_PATHS_THREAD,
        VtRequest::INSTRUCTION_START_NTFS_UNDELETE_SPECIFIED_RANGE_PATHS_THREAD,
        VtRequest::INSTRUCTION_START_FAT_COLLECT_PATHS_THREAD,
        VtRequest::INSTRUCTION_START_FAT_UNDELETE_PATHS_THREAD,
        VtRequest::INSTRUCTION_START_QUARNELO_SEARCH_DISK_THREAD,
        VtRequest::INSTRUCTION_START_QUARNELO_SEARCH_PARTITION_THREAD,
        VtRequest::INSTRUCTION_START_QUARNELO_RECOVERY_PATHS_THREAD,
        // The listings share one buffer of path records: they run on this lane alone.
        VtRequest::INSTRUCTION_LIST_NTFS_SCANNED_PATHS,
        VtRequest::INSTRUCTION_LIST_FAT_PATHS,
        VtRequest::INSTRUCTION_LIST_PATHS_IN_FAT_CURRENT_DIRECTORY,
        VtRequest::INSTRUCTION_LIST_QUARNELO_SEARCHED_PATHS,
        VtRequest::INSTRUCTION_LIST_QUARNELO_SEARCHABLE_EXTENSIONS,
    };
    // An instruction without a service merely yields an error text, so it is answered on the quick
    // lane without waiting for the engine.
    if (quick.count(instruction) != 0 || services.count(instruction) == 0)
        return LANE_QUICK;
    return LANE_ENGINE;
}

// The answer for a request that is turned away while the engine is occupied. It does not call the
// service, so the client can send the same request again later.
std::string engineBusyResponse(const VtRequest& request) {
    const CommonException e(CommonException::FAIL_GENERAL,
                            "The engine is busy with a running task: try again when it has "
                            "completed or has been stopped!",
                            FILE_NAME, "messageHandler", __LINE__);
    return errorResponse(request, e);
}

// Receives and runs in one call, without lanes: the service has finished by the time this returns.
// A null result means there is nothing to send for this piece.
std::shared_ptr<LwsResponse> dispatchMessage(const VtServiceMap& services,
                                             LwsRequestMessage& requestBuffer, const void* data,
                                             unsigned length, bool first, bool final) {
    const VtReceived received = receivePiece(requestBuffer, data, length, first, final);
    if (received.answer)
        return received.answer;
    if (!received.request)
        return nullptr;
    return std::make_shared<LwsStringResponse>(runRequest(services, *received.request));
}

std::shared_ptr<LwsResponse> messageHandler(LwsRequestMessage& requestBuffer, const void* data,
                                            unsigned length, bool first, bool final) {
    // Built once, at the first call, and then shared by later calls; the language makes this
    // initialisation safe when threads arrive together.
    static const VtServiceMap services = makeServices();
    return dispatchMessage(services, requestBuffer, data, length, first, final);
}
