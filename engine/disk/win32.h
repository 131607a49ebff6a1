// win32.h - a disk image file (or a device given by path) opened through the run-time
// library's file functions as a disk_t.
#pragma once

#include "core/common.h"

// Private record of an image file.
struct info_file_struct {
    int handle;         // the run-time library's file descriptor
    char file_name[64]; // never filled
    int mode;           // the open flags used
};

// The image or device at path as a disk_t, opened for reading only whatever mode asks (its
// pwrite refuses), or NULL when it cannot be opened, is an EWF
// image, or has no size.  DOSEMU images are recognised by their header.
disk_t *file_test_availability(const char *device, const int verbose, const int mode);
