// velto_incident.cpp - the error record.
//
// A worker fills the session's record while the service may read it from another thread:
// writes and whole-record copies take one process-wide lock.
#include "core/velto_incident.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/common.h"

namespace {

// Keeps error records as flat blocks of plain data, so a reset is one memset and a copy one
// memcpy. Reset, set and copy take this one lock for all records; allocation and release do not,
// so a record may be freed only once no other thread can still use it.
std::mutex incident_lock;

// room counts the terminator and must be at least 1: with room 128, a 200-character name keeps its
// first 127 bytes and dst[127] gets the zero.
void copy_text(char *dst, size_t room, const char *src) {
    if (src == nullptr) {
        dst[0] = '\0';
        return;
    }
    const size_t n = strnlen(src, room - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

} // namespace

velto_incident_t *new_velto_incident(void) {
    return static_cast<velto_incident_t *>(MALLOC(sizeof(velto_incident_t)));
}

void free_velto_incident(velto_incident_t *incident) {
    free(incident);
}

void reset_velto_incident(velto_incident_t *incident) {
    if (incident == nullptr)
        return;
    std::lock_guard<std::mutex> guard(incident_lock);
    memset(incident, 0, sizeof(*incident));
}

void set_velto_incident(velto_incident_t *incident, const int error_code, const char *message,
                        const char *filename, const char *function_name, const uint32_t line_no) {
    if (incident == nullptr)
        return;
    std::lock_guard<std::mutex> guard(incident_lock);
    incident->error_code = error_code;
    incident->line_no = line_no;
    copy_text(incident->error_message, sizeof(incident->error_message), message);
    copy_text(incident->filename, sizeof(incident->filename), filename);
    copy_text(incident->function_name, sizeof(incident->function_name), function_name);
}

void velto_incident_copy(velto_incident_t *dst, const velto_incident_t *src) {
    if (dst == nullptr)
        return;
    std::lock_guard<std::mutex> guard(incident_lock);
    // A null src leaves dst zeroed, which reads as success (error_code 0) with empty texts.
    if (src == nullptr)
        memset(dst, 0, sizeof(*dst));
    else
        memcpy(dst, src, sizeof(*dst));
}
