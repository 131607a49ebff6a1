// file_pdf.cpp - PDF documents ("%PDF-1").  A linearized document declares its length
// ("/L n" in the linearization dictionary of its first 512 bytes); any other ends after
// its last "%EOF".  The XMP creation date gives the file's time, the document's title its
// name.
#include "formats/file_pdf.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "carve/file_list.h"
#include "core/common.h"
#include "formats/file_bytes.h"
#include "formats/file_digits.h"
#include "winapi.h"

// Recognises the header, chooses one of two end checks, then dates and names the result.
// header_check_pdf starts with file_check_pdf and changes to data_check_size with
// file_check_pdf_and_size once it finds a length key. Both end checks settle file_size before they
// call file_date_pdf, which uses it to bound its search. file_rename_pdf works apart from them: it
// opens the file by name and passes the last title string to pdf_title_text.
static const unsigned char pdf_header[6] = {'%', 'P', 'D', 'F', '-', '1'};

void register_header_check_pdf(file_stat_t *file_stat) {
    register_header_check(0, pdf_header, sizeof(pdf_header), &header_check_pdf, file_stat);
}

static int pdf_is_blank(const unsigned char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

int header_check_pdf(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new) {
    static const char illustrator[] = "<</Illustrator ";
    static const char linearized[] = "Linearized";
    (void)safe_header_only;
    (void)file_recovery;
    // The byte after "%PDF-1" must be printable ASCII, as the '.' in "%PDF-1.4" is.
    if (buffer_size < 7 || buffer[6] < 0x20 || buffer[6] > 0x7E)
        return 0;
    const char *extension = file_hint_pdf.extension;
    if (buffer_size >= 15 && memmem(buffer, buffer_size, illustrator, 15) != nullptr)
        extension = "ai";
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = extension;
    // Comparing pointers is enough, since extension still holds the hint's own pointer unless the
    // Illustrator marker replaced it. An "ai" file gets no title-based name.
    if (extension == file_hint_pdf.extension)
        file_recovery_new->file_rename = &file_rename_pdf;
    file_recovery_new->file_check = &file_check_pdf;

    // The linearization dictionary, within the first 512 bytes.
    const unsigned int head = buffer_size < 512 ? buffer_size : 512;
    const void *lin = head >= 10 ? memmem(buffer, head, linearized, 10) : nullptr;
    if (lin == nullptr)
        return 1;
    // The search for "/L" starts just past the word "Linearized", so that key's own "/L" cannot
    // match. A '>' met first ends the dictionary, and the file keeps the "%EOF" check set above.
    unsigned int i = static_cast<unsigned int>(static_cast<const unsigned char *>(lin) - buffer) + 10;
    for (; i + 1 < head; i++) {
        if (buffer[i] == '>')
            return 1;
        if (buffer[i] == '/' && buffer[i + 1] == 'L')
            break;
    }
    if (i + 1 >= head)
        return 1;
    i += 2;
    while (i < head && pdf_is_blank(buffer[i]))
        i++;
    // From "/L 54321/H" the digits build up as 5, 54, 543, 5432, 54321 and stop at the '/'.
    uint64_t length = 0;
    for (; i < head && buffer[i] >= '0' && buffer[i] <= '9'; i++)
        length = length * 10 + (buffer[i] - '0');
    file_recovery_new->calculated_file_size = length;
    file_recovery_new->data_check = &data_check_size;
    // Replaces file_check_pdf: the last "%EOF" no longer decides the end, the declared length
    // does.
    file_recovery_new->file_check = &file_check_pdf_and_size;
    return 1;
}

void file_check_pdf(file_recovery_t *file_recovery) {
    static const unsigned char eof[4] = {'%', 'E', 'O', 'F'};
    // The order matters: the footer search cuts the file, the line end is then added back, and
    // only then does the date search run, bounded by the final size.
    file_search_footer(file_recovery, eof, sizeof(eof), 0);
    file_allow_nl(file_recovery, NL_BARENL | NL_CRLF | NL_BARECR);
    file_date_pdf(file_recovery);
}

void file_check_pdf_and_size(file_recovery_t *file_recovery) {
    // Fewer bytes than declared means the document is incomplete, so its size becomes zero.
    if (file_recovery->file_size < file_recovery->calculated_file_size) {
        file_recovery->file_size = 0;
        return;
    }
    file_recovery->file_size = file_recovery->calculated_file_size;
    unsigned char tail[20];
    // got stays 0 when the file is under 20 bytes or the seek fails; the test below then fails and
    // the size ends as zero.
    size_t got = 0;
    if (file_recovery->file_size >= sizeof(tail) &&
        my_fseek(file_recovery->handle, static_cast<int64_t>(file_recovery->file_size - sizeof(tail)), SEEK_SET) >= 0)
        got = fread(tail, 1, sizeof(tail), file_recovery->handle);
    if (got > 3 && memmem(tail, got, "%EOF", 4) != nullptr) {
        file_date_pdf(file_recovery);
        return;
    }
    file_recovery->file_size = 0;
}

void file_date_pdf(file_recovery_t *file_recovery) {
    static const char create_date[] = "xap:CreateDate";
    const unsigned int wanted = sizeof(create_date) - 1;
    if (my_fseek(file_recovery->handle, 0, SEEK_SET) < 0)
        return;
    unsigned char *buffer = static_cast<unsigned char *>(MALLOC(4096));
    uint64_t done = 0;
    uint64_t after = 0; // stream offset of the byte after the match, 0 = none
    // Kept across reads, so a key split between two 4096-byte blocks is still found.
    unsigned int matched = 0;
    while (after == 0 && done < file_recovery->file_size) {
        const size_t got = fread(buffer, 1, 4096, file_recovery->handle);
        if (got == 0)
            break;
        for (size_t i = 0; i < got; i++) {
            if (buffer[i] == static_cast<unsigned char>(create_date[matched])) {
                if (++matched == wanted) {
                    // done counts the bytes of earlier blocks: a match ending at index 9 of the
                    // second block gives 4096 + 9 + 1 = 4106.
                    after = done + i + 1;
                    break;
                }
            } else {
                matched = 0;
            }
        }
        done += got;
    }
    free(buffer);
    if (after == 0 || my_fseek(file_recovery->handle, static_cast<int64_t>(after), SEEK_SET) < 0)
        return;
    // Room for the longer form: '=' and a quote, then the 19 characters of "2024-01-02T03:04:05",
    // make 21. The element form has only '>' before the date. A shorter read leaves the time
    // unset.
    char date[22];
    if (fread(date, 1, sizeof(date), file_recovery->handle) != sizeof(date))
        return;
    const char *text;
    if (date[0] == '=' && (date[1] == '\'' || date[1] == '"'))
        text = date + 2;
    else if (date[0] == '>')
        text = date + 1;
    else
        return;
    const unsigned char *t = reinterpret_cast<const unsigned char *>(text);
    // Offsets 0, 5, 8, 11, 14 and 17 are the year, month, day, hour, minute and second; the
    // separators between them are not checked.
    file_recovery->time = fd_local_time(fd_number(t, 0, 4), fd_number(t, 5, 2), fd_number(t, 8, 2),
                                        fd_number(t, 11, 2), fd_number(t, 14, 2), fd_number(t, 17, 2));
}

static int pdf_is_digit(const unsigned char c) { return c >= '0' && c <= '9'; }

// The title text of the string that starts at buffer[pos] ('<' or '('); returns its
// length in title (512 bytes), or -1 when no string starts there.
static int pdf_title_text(unsigned char *buffer, const unsigned int len, unsigned int pos, unsigned char *title) {
    if (buffer[pos] == '<') {
        // A hexadecimal string, decoded in place into a literal one.
        buffer[pos] = '(';
        // Each pair of digits becomes one byte, so out never overtakes j: "<4869>" turns into
        // "(Hi)".
        unsigned int out = pos + 1;
        unsigned int j = pos + 1;
        while (j < len && buffer[j] != '>') {
            if (j + 1 >= len)
                break; // half a pair at the end of the bytes read
            const int hi = fb_hex_value(buffer[j]);
            const int lo = fb_hex_value(buffer[j + 1]);
            buffer[out++] = static_cast<unsigned char>(lo < 0 ? 0xFF : ((hi < 0 ? 0xF : hi) << 4) | lo);
            j += 2;
        }
        // Without this end mark the literal scan below would run on into the hex digits left over
        // from the decoding.
        if (out < len)
            buffer[out] = ')';
    }
    if (buffer[pos] != '(')
        return -1;
    const unsigned int start = pos + 1;
    const unsigned int follow = len - start;
    // At most 512 bytes were read and '(' takes one of them, so n cannot exceed 511 and title has
    // room.
    unsigned int n = 0;
    // Here the UTF-16 byte order mark is spelled out as octal escapes. Dropping each backslash
    // with three digits removes the mark and the zero high bytes: "\376\377\000H\000i" gives "Hi".
    if (follow >= 9 && memcmp(buffer + start, "\\376\\377", 8) == 0) {
        for (unsigned int i = start; i < len && buffer[i] != ')';) {
            if (buffer[i] == '\\' && i + 3 < len && pdf_is_digit(buffer[i + 1]) && pdf_is_digit(buffer[i + 2]) &&
                pdf_is_digit(buffer[i + 3])) {
                i += 4;
                continue;
            }
            title[n++] = buffer[i++];
        }
    } else if (follow >= 4 && buffer[start] == 0xFE && buffer[start + 1] == 0xFF && buffer[start + 2] == 0) {
        // Raw big-endian UTF-16: past the mark only the low byte of each pair is kept, so 00 48 00
        // 69 gives "Hi".
        for (unsigned int i = start + 2; i + 1 < len && buffer[i] != ')'; i += 2)
            title[n++] = buffer[i + 1];
    } else {
        for (unsigned int i = start; i < len && buffer[i] != ')'; i++)
            title[n++] = buffer[i];
    }
    return static_cast<int>(n);
}

static int pdf_ends_with(const unsigned char *text, const int len, const char *tail) {
    const int n = static_cast<int>(strlen(tail));
    return len >= n && memcmp(text + len - n, tail, n) == 0;
}

void file_rename_pdf(file_recovery_t *file_recovery) {
    static const unsigned char title_key[6] = {'/', 'T', 'i', 't', 'l', 'e'};
    FILE *file = vtmv_fopen(file_recovery->filename, "rb");
    if (file == nullptr)
        return;
    if (my_fseek(file, 0, SEEK_END) < 0) {
        fclose(file);
        return;
    }
    const off_t end = ftello(file);
    // Searching back from the end picks the last "/Title" in the file. Zero serves as "not found",
    // which costs nothing because offset 0 holds the PDF signature.
    const uint64_t at = end > 0 ? file_rsearch(file, static_cast<uint64_t>(end), title_key, sizeof(title_key)) : 0;
    if (at == 0 || my_fseek(file, static_cast<int64_t>(at + sizeof(title_key)), SEEK_SET) < 0) {
        fclose(file);
        return;
    }
    unsigned char *buffer = static_cast<unsigned char *>(MALLOC(512));
    const unsigned int len = static_cast<unsigned int>(fread(buffer, 1, 512, file));
    fclose(file);
    unsigned int pos = 0;
    while (pos < len && buffer[pos] == ' ')
        pos++;
    unsigned char title[512];
    const int n = pos < len ? pdf_title_text(buffer, len, pos, title) : -1;
    free(buffer);
    if (n < 0)
        return;
    int title_len = n;
    // Drops the extension of the document the PDF was made from, so "report.docx" becomes
    // "report". The length tests keep a title that is nothing but an extension from becoming
    // empty.
    if (title_len > 4 && (pdf_ends_with(title, title_len, ".doc") || pdf_ends_with(title, title_len, ".xls")))
        title_len -= 4;
    else if (title_len > 5 && (pdf_ends_with(title, title_len, ".docx") || pdf_ends_with(title, title_len, ".xlsx")))
        title_len -= 5;
    file_rename(file_recovery, title, title_len, 0, nullptr, 1);
}
