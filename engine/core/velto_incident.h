// velto_incident.h - the error record in which engine failures reach the service.
#pragma once

#include <cstdint>

typedef struct velto_incident_struct {
    int error_code; // 0 success, -1 failure, -100 caller's buffer too small
    uint32_t line_no;
    char error_message[256];
    char filename[128];      // bare source-file name of the reporter
    char function_name[128];
} velto_incident_t;

velto_incident_t *new_velto_incident(void);
void free_velto_incident(velto_incident_t *incident);
void reset_velto_incident(velto_incident_t *incident);
// Stores code and line and copies the texts, each cut to its field (255 or 127
// characters) and terminated; a NULL text is stored empty.
void set_velto_incident(velto_incident_t *incident, const int error_code, const char *message,
                        const char *filename, const char *function_name, const uint32_t line_no);
// Copies src into dst as one whole record, never half-written by a concurrent
// set_velto_incident or reset_velto_incident.
void velto_incident_copy(velto_incident_t *dst, const velto_incident_t *src);
