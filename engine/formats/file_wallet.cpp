// file_wallet.cpp - Armory bitcoin wallets, told by their signature alone.
#include "formats/file_wallet.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const unsigned char wallet_header[] = {0xBA, 'W', 'A', 'L', 'L', 'E', 'T', 0x00};

FILE_SIGNATURE_ONLY_CHECK(header_check_wallet, file_hint_wallet.extension)

void register_header_check_wallet(file_stat_t *file_stat) {
    register_header_check(0, wallet_header, sizeof(wallet_header), &header_check_wallet, file_stat);
}
