// qucfg.h - the enable flags of the format list: reset to the defaults, and a small text
// file of the flags ("quarnelo.cfg").
#pragma once

#include "carve/filegen.h"

// Every row that has a format gets its format's enable_by_default; returns the closing
// row.
file_enable_t *reset_list_file_enable(file_enable_t *files_enable);
// Writes one "%s,enable\n" or "%s,disable\n" line per format; 0, or -1 when no file could
// be created.
int file_options_save(const file_enable_t *files_enable);
// Reads the flags back; 0, or -1 when no file could be opened.
int file_options_load(file_enable_t *files_enable);
