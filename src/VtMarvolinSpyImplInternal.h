// What the files of the engine facade share beyond the class itself: the error helper,
// the session pointers and small text helpers. Only VtMarvolinSpyImpl*.cpp include it.
#pragma once

#include <cstring>
#include <string>

#include "CommonException.h"
#include "core/velto_session.h"

namespace velto {
namespace marvolin {

// Every facade error names this file, whichever of the facade's files raised it.
inline constexpr const char* FACADE_FILE = "src/VtMarvolinSpyImpl";

velto::common::CommonException facadeError(const std::string& message,
                                           const std::string& function, uint32_t line);

#define FACADE_ERROR(message, function) facadeError((message), (function), __LINE__)
#define NOT_YET_IMPLEMENTED(function) throw FACADE_ERROR("Not yet implemented!", (function))

// The combined-search session: a zeroed record without an error record.
extern velto_session_t* global_vaz_suit_session;

// The process-wide engine session.
velto_session_t* session();

// A fixed-size text field of an engine record up to its first NUL.
std::string textOf(const char* field, size_t room);

} // namespace marvolin
} // namespace velto
