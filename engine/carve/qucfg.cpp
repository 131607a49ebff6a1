// qucfg.cpp - the enable flags of the format list and their configuration file, and the
// engine's initialisation, which starts every service with the default selection.
//
// The configuration file is "\quarnelo.cfg" under USERPROFILE (HOMEPATH when USERPROFILE
// is unset), else "/.quarnelo.cfg" under HOME, else "quarnelo.cfg" in the working
// directory.  Names go through the platform's file functions, which take "\" as a
// separator.
#include "carve/qucfg.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "carve/file_list.h"
#include "core/log.h"
#include "core/velto_session.h"
#include "winapi.h"

file_enable_t *reset_list_file_enable(file_enable_t *files_enable) {
    file_enable_t *row;
    for (row = files_enable; row->file_hint != nullptr; row++)
        row->enable = row->file_hint->enable_by_default;
    return row;
}

namespace {

// The name under USERPROFILE or HOMEPATH (as the platform's file functions take it), or
// empty when neither is set.
std::string profile_path(const char *name) {
    const char *dir = getenv("USERPROFILE");
    if (dir == nullptr)
        dir = getenv("HOMEPATH");
    if (dir == nullptr)
        return std::string();
    return vtmv_local_to_ansi(dir) + "\\" + name;
}

std::string home_path(const char *name) {
    const char *dir = getenv("HOME");
    if (dir == nullptr)
        return std::string();
    return vtmv_local_to_ansi(dir) + "/." + name;
}

FILE *create_logged(const std::string &path) {
    FILE *f = vtmv_fopen(path.c_str(), "wb");
    if (f == nullptr)
        log_error("Can't create file %s: %s\n", path.c_str(), strerror(errno));
    else
        log_info("Create file %s\n", path.c_str());
    return f;
}

} // namespace

int file_options_save(const file_enable_t *files_enable) {
    FILE *handle = nullptr;
    std::string path = profile_path("quarnelo.cfg");
    if (path.empty())
        path = home_path("quarnelo.cfg");
    if (!path.empty())
        handle = create_logged(path);
    if (handle == nullptr)
        handle = create_logged("quarnelo.cfg");
    if (handle == nullptr)
        return -1;
    for (const file_enable_t *row = files_enable; row->file_hint != nullptr; row++) {
        if (row->file_hint->extension != nullptr && row->file_hint->extension[0] != '\0')
            fprintf(handle, "%s,%s\n", row->file_hint->extension,
                    row->enable != 0 ? "enable" : "disable");
    }
    fclose(handle);
    return 0;
}

int file_options_load(file_enable_t *files_enable) {
    const std::string candidates[3] = {profile_path("quarnelo.cfg"), home_path("quarnelo.cfg"),
                                       "quarnelo.cfg"};
    FILE *handle = nullptr;
    for (const std::string &path : candidates) {
        if (path.empty())
            continue;
        handle = vtmv_fopen(path.c_str(), "rb");
        if (handle != nullptr) {
            log_info("Load parameters from %s\n", path.c_str());
            break;
        }
    }
    if (handle == nullptr)
        return -1;
    char line[512];
    while (fgets(line, 511, handle) != nullptr) {
        char *comma = std::strchr(line, ',');
        if (comma == nullptr)
            continue;
        *comma = '\0';
        const unsigned int enable = std::strncmp(comma + 1, "enable", 6) == 0 ? 1 : 0;
        for (file_enable_t *row = files_enable; row->file_hint != nullptr; row++)
            if (row->file_hint->extension != nullptr &&
                std::strcmp(row->file_hint->extension, line) == 0)
                row->enable = enable;
    }
    fclose(handle);
    return 0;
}

// The engine's initialisation lives with the format list it resets: the session's room
// lies below the carving room.
void velto_init(velto_incident_t *incident) {
    if (incident != nullptr)
        reset_velto_incident(incident);
    reset_list_file_enable(list_file_enable);
}
