// dfxml.h - the carving report in Digital Forensics XML: "<recup_dir>.<dir_num>/report.xml",
// written only when that directory already exists; every writer does nothing while no
// report is open.
#pragma once

#include "carve/filegen.h"
#include "core/common.h"

// Builds the report directory text and path and opens the path for writing.
void xml_open(const char *recup_dir, const unsigned int dir_num);
// Writes the head: creator, source disk and volume, an empty configuration.
void xml_setup(disk_t *disk, const partition_t *partition);
void xml_add_DFXML_creator(const char *package, const char *version);
// One fileobject with the file's data runs.
void xml_log_file_recovered(const file_recovery_t *file_recovery);
// Closes the dfxml element and the file.
void xml_shutdown(void);
void xml_close(void);
void xml_set_command_line(const int argc, char **argv);
void xml_clear_command_line(void);

// Element writers (indented two spaces per level).
void xml_push(const char *tag, const char *attribute);
void xml_pop(const char *tag);
void xml_out2s(const char *tag, const char *value);
void xml_out2i(const char *tag, const uint64_t value);
void xml_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Version texts of the libraries named in the report's build environment.  Each comes
// from the unit that uses its library; until that unit is built these give the text it
// will give ("none" where no library is used).
const char *mv_jpeg_version(void);
const char *mv_zlib_version(void);
const char *mv_ntfs_version(void);
const char *mv_ext2fs_version(void);
