// The Administrators test: a security identifier, and membership for the effective user.
#include "platform_internal.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

using namespace vtmv_platform;

namespace {
// A security identifier as the system lays it out.
struct Sid {
    BYTE Revision;
    BYTE SubAuthorityCount;
    BYTE IdentifierAuthority[6];
    // Room for eight values, the most AllocateAndInitializeSid accepts; those past
    // SubAuthorityCount stay zero from calloc.
    DWORD SubAuthority[8];
};

// Matches S-1-5-32-544 alone: 0x20 is 32 and 0x220 is 544. The count must be exactly 2, so a
// longer identifier that starts with the same values does not match.
bool is_administrators(const Sid *sid) {
    static const BYTE nt_authority[6] = {0, 0, 0, 0, 0, 5};
    return sid->Revision == 1 && sid->SubAuthorityCount == 2 &&
           std::memcmp(sid->IdentifierAuthority, nt_authority, 6) == 0 &&
           sid->SubAuthority[0] == 0x20u && sid->SubAuthority[1] == 0x220u;
}
} // namespace

BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY pIdentifierAuthority,
                              BYTE nSubAuthorityCount, DWORD nSubAuthority0,
                              DWORD nSubAuthority1, DWORD nSubAuthority2, DWORD nSubAuthority3,
                              DWORD nSubAuthority4, DWORD nSubAuthority5, DWORD nSubAuthority6,
                              DWORD nSubAuthority7, PSID *pSid) {
    // A count above 8 would run past both the values array and SubAuthority in the copy loop
    // below. A count of 0 passes and gives an identifier without sub-authorities.
    if (!pIdentifierAuthority || !pSid || nSubAuthorityCount > 8) {
        fail(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The block belongs to the caller, who gives it back through FreeSid; both sides must keep to
    // the same C allocator.
    auto *sid = static_cast<Sid *>(std::calloc(1, sizeof(Sid)));
    if (!sid) {
        fail(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    sid->Revision = 1;
    sid->SubAuthorityCount = nSubAuthorityCount;
    std::memcpy(sid->IdentifierAuthority, pIdentifierAuthority->Value, 6);
    const DWORD values[8] = {nSubAuthority0, nSubAuthority1, nSubAuthority2, nSubAuthority3,
                             nSubAuthority4, nSubAuthority5, nSubAuthority6, nSubAuthority7};
    for (BYTE i = 0; i < nSubAuthorityCount; ++i)
        sid->SubAuthority[i] = values[i];
    *pSid = sid;
    return TRUE;
}

// The return value tells only whether the test could be made; the answer is in IsMember, which is
// left unwritten on failure. An identifier other than Administrators gives TRUE with IsMember
// FALSE, even for root.
BOOL CheckTokenMembership(HANDLE TokenHandle, PSID SidToCheck, PBOOL IsMember) {
    if (TokenHandle != nullptr) {
        fail(ERROR_INVALID_HANDLE); // only the caller's own rights are known here
        return FALSE;
    }
    if (!SidToCheck || !IsMember) {
        fail(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *IsMember = (is_administrators(static_cast<const Sid *>(SidToCheck)) && geteuid() == 0)
                    ? TRUE
                    : FALSE;
    return TRUE;
}

// Accepts NULL, as free does, and returns NULL in every case.
PVOID FreeSid(PSID pSid) {
    std::free(pSid);
    return nullptr;
}
