// setdate.h - file dates of written files.
#pragma once

#include <ctime>

// Sets the access and modification times of the file at pathname; 0, or -1 for a NULL
// path or when the system refuses (logged at the error level).
int set_date(const char *pathname, time_t actime, time_t modtime);
