// file_plt.cpp - Gerber Graphix Advantage plots, told by the product name at offset 2.
#include "formats/file_plt.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const char plt_header[] = "Gerber Scientific Products GRAPHIX ADVANTAGE";

FILE_SIGNATURE_ONLY_CHECK(header_check_plt, file_hint_plt.extension)

void register_header_check_plt(file_stat_t *file_stat) {
    register_header_check(2, plt_header, sizeof(plt_header) - 1, &header_check_plt, file_stat);
}
