// The name rule: names handed to the ANSI functions are code page 936 (read as GB18030,
// GBK's superset); Linux keeps them as UTF-8.  Both "\" and "/" separate components.
#include "platform_internal.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace {

// Converts with iconv; false when the input is not valid in `from`.
bool convert(const char *to, const char *from, const std::string &in, std::string &out) {
    iconv_t cd = iconv_open(to, from);
    if (cd == (iconv_t)-1)
        return false;
    out.clear();
    char *src = const_cast<char *>(in.data());
    size_t left = in.size();
    std::string buffer(in.size() * 4 + 16, '\0');
    bool ok = true;
    while (left > 0) {
        char *dst = buffer.data();
        size_t room = buffer.size();
        size_t r = iconv(cd, &src, &left, &dst, &room);
        out.append(buffer.data(), buffer.size() - room);
        if (r == (size_t)-1 && errno != E2BIG) {
            ok = false;
            break;
        }
    }
    iconv_close(cd);
    return ok;
}

} // namespace

namespace vtmv_platform {

std::string local_path(const char *ansi) {
    if (!ansi)
        return std::string();
    std::string in(ansi), out;
    bool ascii = true;
    for (unsigned char c : in)
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii || !convert("UTF-8", "GB18030", in, out))
        out = in;
    // After decoding: a GBK trail byte may be 0x5C, but UTF-8 never holds it inside a
    // character, so every "\" left is a separator.
    for (char &c : out)
        if (c == '\\')
            c = '/';
    return out;
}

std::string ansi_text(const std::string &utf8) {
    std::string out;
    for (unsigned char c : utf8)
        if (c >= 0x80) {
            if (convert("GB18030", "UTF-8", utf8, out))
                return out;
            return utf8;
        }
    return utf8;
}

} // namespace vtmv_platform

std::string vtmv_ansi_to_local(const char *ansi) { return vtmv_platform::local_path(ansi); }

std::string vtmv_local_to_ansi(const char *local) {
    return vtmv_platform::ansi_text(local ? std::string(local) : std::string());
}
