// Requests, dispatch and the response envelope of the service entry: the
// pieces of a websocket message become one request, its instruction picks the
// handler, and every answer, good or bad, is wrapped in the envelope.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "CommonException.h"
#include "LwsServer.h"
#include "VtJsonSerializer.h"
#include "VtRequest.h"

// The JSON reader and writer; set by main before the server starts.
extern velto::marvolin::VtJsonSerializer* gVtJsonSerializer;

// A handler reads its parameters from the request and returns the complete
// response text (already wrapped by makeResponse).
typedef std::function<std::string(const velto::marvolin::VtRequest&)> VtService;
typedef std::unordered_map<std::string, VtService> VtServiceMap;

// The served instructions and their handlers.
VtServiceMap makeServices();

// The message handler registered with the websocket server: dispatches over
// the table of makeServices(), built on the first call.
std::shared_ptr<velto::ws::LwsResponse> messageHandler(velto::ws::LwsRequestMessage& requestBuffer,
                                                       const void* data, unsigned length,
                                                       bool first, bool final);

// What the service thread makes of one piece of a message: nothing yet (answer and
// request both null: a piece of a longer message), an answer at once (a fault of the
// message itself: an overflow, text that is no request), or a request to run.
struct VtReceived {
    std::shared_ptr<velto::ws::LwsResponse> answer;
    std::shared_ptr<velto::marvolin::VtRequest> request;
    // The bytes of the request's text.
    size_t textBytes = 0;
};
VtReceived receivePiece(velto::ws::LwsRequestMessage& requestBuffer, const void* data,
                        unsigned length, bool first, bool final);

// The response text of a request read by receivePiece: its handler's answer, or the
// error envelope of an unknown instruction or of what the handler threw.
std::string runRequest(const VtServiceMap& services, const velto::marvolin::VtRequest& request);

// The error envelope of request for e.
std::string errorResponse(const velto::marvolin::VtRequest& request,
                          const velto::common::CommonException& e);

// The lanes requests run on, off the thread that serves the connections. The engine's
// lane runs one request at a time and answers a request that finds it busy at once with
// the engine's busy error: every request that needs the engine for its work is run
// there. The quick lane runs the rest (progress queries, stops, joins, task starts,
// listings and unknown instructions) in turn, beside it.
enum VtRequestLane { LANE_ENGINE = 0, LANE_QUICK = 1 };
VtRequestLane requestLane(const VtServiceMap& services, const std::string& instruction);

// The answer of a request that found the engine's lane busy.
std::string engineBusyResponse(const velto::marvolin::VtRequest& request);

// messageHandler over a given table: receivePiece, then runRequest at once.
std::shared_ptr<velto::ws::LwsResponse> dispatchMessage(const VtServiceMap& services,
                                                        velto::ws::LwsRequestMessage& requestBuffer,
                                                        const void* data, unsigned length,
                                                        bool first, bool final);

// {"instruction":..[,"requestId":..][,"dataType":..][,"data":<data as is>]}
std::string makeResponse(const std::string& instruction, const std::string& requestId,
                         const std::string& dataType, const std::string& data);

// text as a decimal integer from low to high, in the one form every number of a request
// takes (StringFacility::toDecimalInteger): blanks around it, at most one sign right before
// the digits. False for anything else (other characters, a fraction, no digits) and for a
// value out of the range.
bool parseDecimalInteger(const std::string& text, int64_t low, int64_t high, int64_t& value);

// "The parameter[<name>] of '<instruction>' must be <expected>, not <shown>!" (code 1).
velto::common::CommonException fieldError(const velto::marvolin::VtRequest& request,
                                          const std::string& name, const std::string& expected,
                                          const std::string& shown, const std::string& function);
// "a decimal integer from <low> to <high>".
std::string integerRange(int64_t low, int64_t high);

// A parameter as a decimal integer from low to high, given as text or as a JSON number
// (parseDecimalInteger's rules): anything else is refused with fieldError, a missing
// required one with "Missing parameter[<name>]!".
int64_t getInt64ValueFromVtRequest(const velto::marvolin::VtRequest& request,
                                   const std::string& name, bool required, int64_t defaultValue,
                                   int64_t low = INT64_MIN, int64_t high = INT64_MAX);

// A parameter as text; a JSON number is taken as its text, other forms (null, true,
// false, an array, an object) are refused with fieldError.
std::string getStringValueFromVtRequest(const velto::marvolin::VtRequest& request,
                                        const std::string& name, bool required,
                                        const std::string& defaultValue);
