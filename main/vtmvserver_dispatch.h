// Requests, dispatch and the response envelope of the service entry: the
// pieces of a websocket message become one request, its instruction picks the
// handler, and every answer, good or bad, is wrapped in the envelope.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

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

// messageHandler over a given table.
std::shared_ptr<velto::ws::LwsResponse> dispatchMessage(const VtServiceMap& services,
                                                        velto::ws::LwsRequestMessage& requestBuffer,
                                                        const void* data, unsigned length,
                                                        bool first, bool final);

// {"instruction":..[,"requestId":..][,"dataType":..][,"data":<data as is>]}
std::string makeResponse(const std::string& instruction, const std::string& requestId,
                         const std::string& dataType, const std::string& data);

// A parameter as a decimal integer (leading digits; the rest is ignored).
int64_t getInt64ValueFromVtRequest(const velto::marvolin::VtRequest& request,
                                   const std::string& name, bool required, int64_t defaultValue);

std::string getStringValueFromVtRequest(const velto::marvolin::VtRequest& request,
                                        const std::string& name, bool required,
                                        const std::string& defaultValue);
