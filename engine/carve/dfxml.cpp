// dfxml.cpp - the carving report.
#include "carve/dfxml.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "core/misc.h"
#include "disk/ewf.h"

namespace {

// Writes the carving report as indented XML to a single stream shared by all the functions here.
// The expected order is xml_open, xml_setup, one xml_log_file_recovered per file, then
// xml_shutdown. The handle doubles as the on/off switch: while it is NULL the element writers
// return at once, so callers need not know whether a report exists. The nesting level ties the
// calls together, because xml_setup leaves the root element open and xml_shutdown closes it. The
// state is plain globals without locking.
FILE *xml_handle = NULL;
// Directory text with its trailing slash, such as "recup.1/"; xml_log_file_recovered strips it
// from file names.
char xml_dir[2048];
char xml_path[2048];
// Number of elements now open. Each xml_push must be matched by an xml_pop with the same tag, as
// nothing here checks the pairing.
int xml_level = 0;
char *command_line = NULL;

void indent(void) {
    for (int i = 0; i < xml_level; i++)
        fputs("  ", xml_handle);
}

// Text content: the XML special characters of element text as entities, so a device
// model or a file name never breaks the report.
void write_escaped(const char *value) {
    for (const char *p = value; *p != '\0'; p++) {
        switch (*p) {
        case '&': fputs("&amp;", xml_handle); break;
        case '<': fputs("&lt;", xml_handle); break;
        case '>': fputs("&gt;", xml_handle); break;
        default: fputc(*p, xml_handle);
        }
    }
}

} // namespace

// The attribute text is written as it stands, so the caller must pass complete, already valid
// name='value' pairs; NULL or "" gives a bare tag.
void xml_push(const char *tag, const char *attribute) {
    if (xml_handle == NULL)
        return;
    indent();
    if (attribute != NULL && attribute[0] != '\0')
        fprintf(xml_handle, "<%s %s>\n", tag, attribute);
    else
        fprintf(xml_handle, "<%s>\n", tag);
    xml_level++;
}

void xml_pop(const char *tag) {
    if (xml_handle == NULL)
        return;
    // Lowered before indenting, so the closing tag lines up with its opening tag.
    xml_level--;
    indent();
    fprintf(xml_handle, "</%s>\n", tag);
}

void xml_out2s(const char *tag, const char *value) {
    if (xml_handle == NULL)
        return;
    indent();
    fprintf(xml_handle, "<%s>", tag);
    // A NULL value gives an empty element rather than a missing one.
    write_escaped(value != NULL ? value : "");
    fprintf(xml_handle, "</%s>\n", tag);
}

void xml_out2i(const char *tag, const uint64_t value) {
    if (xml_handle == NULL)
        return;
    indent();
    fprintf(xml_handle, "<%s>%llu</%s>\n", tag, (unsigned long long)value, tag);
}

// Adds only the indentation: the caller supplies the markup and the newline, and nothing is
// escaped.
void xml_printf(const char *format, ...) {
    if (xml_handle == NULL)
        return;
    indent();
    va_list ap;
    va_start(ap, format);
    vfprintf(xml_handle, format, ap);
    va_end(ap);
}

void xml_open(const char *recup_dir, const unsigned int dir_num) {
    snprintf(xml_dir, sizeof(xml_dir), "%s.%u/", recup_dir != NULL ? recup_dir : "", dir_num);
    snprintf(xml_path, sizeof(xml_path), "%s.%u/report.xml", recup_dir != NULL ? recup_dir : "",
             dir_num);
    // Closes any report still open, without writing its end tag, and the level restarts at 0 for
    // the new one. If fopen fails the handle stays NULL and the writers remain silent.
    xml_close();
    xml_level = 0;
    xml_handle = fopen(xml_path, "w");
}

void xml_add_DFXML_creator(const char *package, const char *version) {
    xml_push("creator", "");
    xml_out2s("package", package);
    xml_out2s("version", version);
    xml_push("build_environment", "");
    xml_printf("<compiler>%s</compiler>\n", get_compiler());
    xml_printf("<library name='libext2fs' version='%s'/>\n", mv_ext2fs_version());
    xml_printf("<library name='libewf' version='%s'/>\n", mv_ewf_version());
    xml_printf("<library name='libjpeg' version='%s'/>\n", mv_jpeg_version());
    xml_printf("<library name='libntfs' version='%s'/>\n", mv_ntfs_version());
    xml_printf("<library name='zlib' version='%s'/>\n", mv_zlib_version());
    xml_pop("build_environment");
    xml_push("execution_environment", "");
    xml_out2s("os_sysname", "Windows");
    xml_out2s("os_release", get_os());
    xml_out2s("os_version", get_os());
    char when[64];
    const time_t now = time(NULL);
    struct tm tm_now;
    // The element is left out when the time cannot be converted or formatted, so the buffer is
    // never printed unfilled.
    if (localtime_r(&now, &tm_now) != NULL &&
        strftime(when, sizeof(when), "%Y-%m-%dT%H:%M:%S%z", &tm_now) > 0)
        xml_out2s("start_time", when);
    xml_pop("execution_environment");
    xml_pop("creator");
}

// Every element opened here is closed again except dfxml, so the level is 1 on return and the
// fileobject elements land inside the root.
void xml_setup(disk_t *disk, const partition_t *partition) {
    if (xml_handle == NULL)
        return;
    fputs("<?xml version='1.0' encoding='UTF-8'?>\n", xml_handle);
    xml_push("dfxml", "xmloutputversion='1.0'");
    xml_push("metadata", "\n  xmlns='http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML' \n"
                         "  xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' \n"
                         "  xmlns:dc='http://purl.org/dc/elements/1.1/'");
    xml_out2s("dc:type", "Carve Report");
    xml_pop("metadata");
    xml_add_DFXML_creator("Quarnelo", "1.0");
    xml_push("source", "");
    xml_out2s("image_filename", disk->device != NULL ? disk->device : "");
    xml_out2i("sectorsize", disk->sector_size);
    if (disk->model != NULL)
        xml_out2s("device_model", disk->model);
    xml_out2i("image_size", disk->disk_real_size);
    xml_push("volume", "");
    xml_push("byte_runs", "");
    xml_printf("<byte_run offset='0' img_offset='%llu' len='%llu'/>\n",
               (unsigned long long)partition->part_offset, (unsigned long long)partition->part_size);
    xml_pop("byte_runs");
    if (partition->blocksize != 0)
        xml_out2i("block_size", partition->blocksize);
    xml_pop("volume");
    xml_pop("source");
    xml_push("configuration", "");
    xml_pop("configuration");
}

void xml_log_file_recovered(const file_recovery_t *file_recovery) {
    if (xml_handle == NULL || file_recovery->filename[0] == '\0')
        return;
    xml_push("fileobject", "");
    const size_t dir_len = strlen(xml_dir);
    const char *name = file_recovery->filename;
    // Makes the name relative to the report: "recup.1/f100.jpg" becomes "f100.jpg" when xml_dir is
    // "recup.1/". A name without that prefix is kept whole.
    if (strncmp(name, xml_dir, dir_len) == 0)
        name += dir_len;
    xml_out2s("filename", name);
    xml_out2i("filesize", file_recovery->file_size);
    xml_push("byte_runs", "");
    uint64_t file_offset = 0;
    struct mv_list_head *pos;
    mv_list_for_each(pos, const_cast<struct mv_list_head *>(&file_recovery->location.list)) {
        const alloc_list_t *run = mv_list_entry(pos, alloc_list_t, list);
        // Runs marked as not data are skipped without advancing file_offset, so the offsets count
        // only the bytes listed.
        if (run->data == 0)
            continue;
        // The end is inclusive: a run from 1024 to 2047 is 1024 bytes long.
        const uint64_t len = run->end - run->start + 1;
        xml_printf("<byte_run offset='%llu' img_offset='%llu' len='%llu'/>\n",
                   (unsigned long long)file_offset, (unsigned long long)run->start,
                   (unsigned long long)len);
        file_offset += len;
    }
    xml_pop("byte_runs");
    xml_pop("fileobject");
    // Hands each finished fileobject to the system at once, so it does not wait in the stream
    // buffer should the program die later.
    fflush(xml_handle);
}

void xml_shutdown(void) {
    if (xml_handle == NULL)
        return;
    // Undoes the level that xml_setup left for dfxml, then writes that closing tag directly.
    xml_level--;
    indent();
    fputs("</dfxml>\n", xml_handle);
    xml_close();
}

void xml_close(void) {
    if (xml_handle != NULL) {
        fclose(xml_handle);
        // Clearing the handle makes a second close harmless and turns the writers off.
        xml_handle = NULL;
    }
}

void xml_set_command_line(const int argc, char **argv) {
    // The first command line is kept; a later call has no effect until xml_clear_command_line has
    // run.
    if (command_line != NULL)
        return;
    std::string text;
    for (int i = 0; i < argc; i++) {
        if (i > 0)
            text += ' ';
        text += argv[i];
    }
    // A heap copy, because text dies on return; xml_clear_command_line frees it.
    command_line = strdup(text.c_str());
}

void xml_clear_command_line(void) {
    free(command_line);
    command_line = NULL;
}

// The library versions, until the units that use the libraries give their own (theirs
// replace these at link time).
__attribute__((weak)) const char *mv_jpeg_version(void) { return "none"; }
__attribute__((weak)) const char *mv_zlib_version(void) { return "1.2.11"; }
__attribute__((weak)) const char *mv_ntfs_version(void) { return "unknown"; }
__attribute__((weak)) const char *mv_ext2fs_version(void) { return "none"; }
