// file_ses.cpp - Cool Edit and Audition sessions, told by their signature alone.
#include "formats/file_ses.h"

#include "formats/file_accept.h"

static const unsigned char ses_header[8] = {'C', 'O', 'O', 'L', 'N', 'E', 'S', 'S'};

FILE_SIGNATURE_ONLY_CHECK(header_check_ses, "ses")

void register_header_check_ses(file_stat_t *file_stat) {
    register_header_check(0, ses_header, sizeof(ses_header), &header_check_ses, file_stat);
}
