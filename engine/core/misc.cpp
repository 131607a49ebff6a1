// misc.cpp - version texts for the carving report.
#include "core/misc.h"

#include <cstdio>
#include <cstring>

// get_os and get_os_from_version both return this buffer, so a later call of either changes the
// text an earlier caller still points to.
static char os_text[100];
static char compiler_text[100];

const char *get_os_from_version(const OSVERSIONINFOEXA *v, const int extended) {
    char *buf = os_text;
    const size_t size = sizeof(os_text);
    // Windows 95, 98 and ME put the major and minor version in the high word of the build number,
    // so only the low word is compared: 0x040A07CE becomes 0x07CE, which is 1998.
    const unsigned long build = v->dwBuildNumber & 0xFFFF;
    // The plain record has no product type: it is taken for a workstation.
    const int workstation = !extended || v->wProductType == VER_NT_WORKSTATION;
    const DWORD major = v->dwMajorVersion;
    const DWORD minor = v->dwMinorVersion;
    // Windows 95 and NT 4.0 both call themselves 4.0, so the build number has to tell them apart;
    // an unknown build gets both names.
    if (major == 4 && minor == 0) {
        if (build == 950)
            snprintf(buf, size, "Windows 95");
        else if (build == 1111)
            snprintf(buf, size, "Windows 95 OSR2.x");
        else if (build == 1381)
            snprintf(buf, size, "Windows NT 4.0");
        else
            snprintf(buf, size, "Windows 95 or NT 4.0 (%lu)", build);
    } else if (major == 4 && minor == 10) {
        if (build == 1998)
            snprintf(buf, size, "Windows 98");
        else if (build == 2222)
            snprintf(buf, size, "Windows 98 SE");
        else
            snprintf(buf, size, "Windows 98 (%lu)", build);
    } else if (major == 4 && minor == 90) {
        if (build == 3000)
            snprintf(buf, size, "Windows ME");
        else
            snprintf(buf, size, "Windows ME (%lu)", build);
    } else if (major == 5 && minor == 0) {
        if (build == 2195)
            snprintf(buf, size, "Windows 2000");
        else
            snprintf(buf, size, "Windows 2000 (%lu)", build);
    } else if (major == 5 && minor == 1) {
        if (build == 2600)
            snprintf(buf, size, "Windows XP");
        else
            snprintf(buf, size, "Windows XP (%lu)", build);
    } else if (major == 5 && minor == 2) {
        snprintf(buf, size, "Windows 2003 (%lu)", build);
    } else if (major == 6 && minor == 0) {
        // From here to 6.3 a desktop and a server release share each version number, and the
        // product type picks the name.
        snprintf(buf, size, workstation ? "Windows Vista (%lu)" : "Windows Server 2008 (%lu)", build);
    } else if (major == 6 && minor == 1) {
        snprintf(buf, size, workstation ? "Windows 7 (%lu)" : "Windows Server 2008 R2 (%lu)", build);
    } else if (major == 6 && minor == 2) {
        snprintf(buf, size, workstation ? "Windows 8 (%lu)" : "Windows Server 2012 (%lu)", build);
    } else if (major == 6 && minor == 3) {
        snprintf(buf, size, workstation ? "Windows 8.1 (%lu)" : "Windows Server 2012 R2 (%lu)", build);
    } else {
        // Versions without a name above show their raw numbers: 10.0 with build 19045 on a
        // workstation reads "Windows WorkStation 10.0.19045".
        snprintf(buf, size, "Windows %s %i.%i.%i", workstation ? "WorkStation" : "Server", static_cast<int>(major),
                 static_cast<int>(minor), static_cast<int>(build));
    }
    // The service pack is written over the terminator of the name, within the space that is left:
    // version 5.1, build 2600 and pack 3 give "Windows XP SP3". The field is read only when the
    // record is an extended one.
    if (extended && v->wServicePackMajor > 0) {
        const size_t len = strlen(buf);
        snprintf(buf + len, size - len, " SP%i", static_cast<int>(v->wServicePackMajor));
    }
    return buf;
}

const char *get_os(void) {
    OSVERSIONINFOEXA ex;
    memset(&ex, 0, sizeof(ex));
    // GetVersionExA tells the two record layouts apart by this size, so it must be set after the
    // memset and before the call.
    ex.dwOSVersionInfoSize = sizeof(ex);
    if (GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&ex)))
        return get_os_from_version(&ex, 1);
    OSVERSIONINFOA plain;
    memset(&plain, 0, sizeof(plain));
    plain.dwOSVersionInfoSize = sizeof(plain);
    if (GetVersionExA(&plain)) {
        // Cleared again so that nothing from the first attempt stays in the record. The plain
        // record has no product type or numeric service pack, hence the 0 for extended below.
        memset(&ex, 0, sizeof(ex));
        ex.dwMajorVersion = plain.dwMajorVersion;
        ex.dwMinorVersion = plain.dwMinorVersion;
        ex.dwBuildNumber = plain.dwBuildNumber;
        ex.dwPlatformId = plain.dwPlatformId;
        return get_os_from_version(&ex, 0);
    }
    // Neither form of the call worked, so the name stands without a version.
    snprintf(os_text, sizeof(os_text), "Windows");
    return os_text;
}

const char *get_compiler(void) {
#if defined(__clang__)
    // Clang defines __GNUC__ too, so it has to be tested before GCC or it would be reported as
    // GCC.
    const char *name = "Clang";
    const int major = __clang_major__;
    const int minor = __clang_minor__;
#elif defined(__GNUC__)
    const char *name = "GCC";
    const int major = __GNUC__;
    const int minor = __GNUC_MINOR__;
#else
    const char *name = "unknown compiler";
    const int major = 0;
    const int minor = 0;
#endif
#if defined(__GLIBC__)
    // These are the versions of the headers at build time; the library loaded at run time may be
    // newer.
    snprintf(compiler_text, sizeof(compiler_text), "%s %d.%d, GNU C Library %d.%d", name, major, minor, __GLIBC__,
             __GLIBC_MINOR__);
#else
    // With a C library other than glibc the text carries a fixed 0.0 in place of a version.
    snprintf(compiler_text, sizeof(compiler_text), "%s %d.%d, C library 0.0", name, major, minor);
#endif
    return compiler_text;
}
