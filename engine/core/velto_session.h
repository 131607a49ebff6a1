// velto_session.h - the engine's process-wide session: disks, partition lists, the
// running task's progress, count and stop request, and the last task's result.
//
// A task runs on a worker thread while the service reads progress, result_num, completed
// and the error record and sets the stop request from other threads.  Those fields keep
// the plain layout but are only touched through the functions below (atomic access), and
// the error record through velto_incident.h (under its lock).
#pragma once

#include <cstdint>

#include "core/common.h"
#include "core/velto_incident.h"

// Value of the stop request in flags.
#define VELTO_SESSION_FLAG_STOP 1

// result_type values
#define VELTO_RESULT_NONE 0
#define VELTO_RESULT_NTFS_UNDELETE 1
#define VELTO_RESULT_FAT_UNDELETE 2
#define VELTO_RESULT_QUARNELO 3
#define VELTO_RESULT_SUIT 4

typedef struct velto_session_struct {
    uint32_t disk_num;
    list_disk_t *list_disk;           // owned
    list_part_t **list_partitions;    // disk_num slots (malloc'd), each owned or NULL
    disk_t *scanned_disk;             // not owned
    partition_t *scanned_partition;   // not owned
    double progress;                  // 0.0 to 1.0; atomic access
    uint32_t result_num;              // atomic access
    int flags;                        // VELTO_SESSION_FLAG_STOP; atomic access
    int completed;                    // atomic access
    velto_incident_t *velto_incident; // owned
    int result_type;
    void *result;                     // owned through free_result
    void (*free_result)(void *result);
} velto_session_t;

// The process-wide session; defined by the service (and by the engine tests).
extern velto_session_t *global_vaz_velto_session;

// A zeroed session with a new zeroed error record.
velto_session_t *new_velto_session(void);
// Frees the partition lists, the slot array and the disk list (closing the devices).
void reset_the_first_half_of_velto_session(velto_session_t *session);
// Clears flags, then scanned disk and partition, count, completed and progress, resets the
// error record, and releases a present result through its free_result.
void reset_the_latter_half_of_velto_session(velto_session_t *session);
// The same but for flags, which keep their value: the worker of a task calls it after the
// task's start has cleared them, so that a stop request sent since the start is kept.
void reset_the_latter_half_of_velto_session_keeping_flags(velto_session_t *session);
// Both halves: the result first, since it may still read through the disks.
void reset_velto_session(velto_session_t *session);
void free_velto_session(velto_session_t *session);

// ORs bits into flags (one atomic read-modify-write).
void set_velto_session_flags(velto_session_t *session, const int bits);
// 1 when all of bits are set in flags, else 0.
int check_velto_session_flags(velto_session_t *session, const int bits);
// Clears every request bit.
void velto_session_clear_flags(velto_session_t *session);

void velto_session_set_progress(velto_session_t *session, const double progress);
double velto_session_get_progress(velto_session_t *session);
void velto_session_set_result_num(velto_session_t *session, const uint32_t result_num);
uint32_t velto_session_get_result_num(velto_session_t *session);
void velto_session_set_completed(velto_session_t *session, const int completed);
int velto_session_get_completed(velto_session_t *session);

// Resets incident when given and sets every carving format back to its default enable
// state.  Defined with the format list (carve/qucfg.cpp), which lies above this room.
void velto_init(velto_incident_t *incident);
