// hdwin32.h - Windows physical drives and drive-letter volumes as raw devices, and the
// enumeration of the machine's devices.
#pragma once

#include "core/common.h"
#include "winapi.h"

// Private record of a Windows device.
struct info_file_win32_struct {
    HANDLE handle;
    char file_name[64]; // never filled
    int mode;           // 1: opened for reading (every device is)
};

// "\\.\PhysicalDrive0" to "\\.\PhysicalDrive63", then "\\.\C:" to "\\.\Z:", appended to
// list_disk.  Drives are appended as they are when list_disk is empty or DISK_MODE_ALL is
// set; otherwise, and for volumes without DISK_MODE_ALL, duplicates are rejected.
list_disk_t *hd_parse(list_disk_t *list_disk, const int verbose, const int mode);
// One device as a disk_t, opened for reading only whatever mode asks (its pwrite refuses),
// or NULL when it cannot be opened or has no size.
disk_t *file_test_availability_win32(const char *device, const int verbose, const int mode);
// Appends disk unless it has 512-byte sectors and a listed disk of that sector size has
// the same model text (or, neither having one, the same size); a rejected disk is cleaned.
list_disk_t *insert_new_disk_nodup(list_disk_t *list_disk, disk_t *disk, const char *device,
                                   const int verbose);

// The device queries, shared with the image-file opener.
unsigned int disk_get_sector_size_win32(HANDLE handle, const char *device, const int verbose);
void disk_get_geometry_win32(CHSgeometry_t *geom, HANDLE handle, const char *device,
                             const int verbose);
uint64_t disk_get_size_win32(HANDLE handle, const char *device, const int verbose);
uint64_t filewin32_getfilesize(HANDLE handle, const char *device);
uint64_t filewin32_setfilepointer(HANDLE handle, const char *device);
void file_win32_disk_get_model(HANDLE handle, disk_t *disk, const int verbose);
