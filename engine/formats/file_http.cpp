// file_http.cpp - HTTP cache entries, told by their signature.
#include "formats/file_http.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const char http_header[] = "HTTP/1.1 200 OK\r\nDate:";

void register_header_check_http(file_stat_t *file_stat) {
    register_header_check(0, http_header, 22, &header_check_http, file_stat);
}

FILE_SIGNATURE_ONLY_CHECK(header_check_http, file_hint_http.extension)
