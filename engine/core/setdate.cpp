// setdate.cpp - file dates of written files.
#include "core/setdate.h"

#include "core/log.h"
#include "winapi.h"

// Stamps a file through _utime with both times in one call, and turns a refusal into a log line
// and -1.
int set_date(const char *pathname, time_t actime, time_t modtime) {
    if (pathname == nullptr)
        return -1;
    struct _utimbuf ut;
    ut.actime = actime;
    ut.modtime = modtime;
    if (_utime(pathname, &ut) != 0) {
        log_error("ERROR: Couldn't set the file's date and time for %s\n", pathname);
        return -1;
    }
    return 0;
}
