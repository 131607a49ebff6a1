#include "browse/start_signature.h"

#include <atomic>

namespace {

file_evidence no_evidence(const char *) { return EVIDENCE_NONE; }

start_mark no_start(const char *, const unsigned char *, const size_t, const uint64_t) { return START_NO_SIGNATURE; }

std::atomic<file_evidence (*)(const char *)> source_evidence{no_evidence};
std::atomic<start_mark (*)(const char *, const unsigned char *, size_t, uint64_t)> source_start{no_start};

// What a text holds below 0x20 (tab, line feed, vertical tab, form feed, carriage return,
// the end-of-file mark that DOS texts end with, and escape) and above it (all but DEL).
bool control(const unsigned int c) {
    return (c < 0x20 && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r' &&
            c != 0x1A && c != 0x1B) ||
           c == 0x7F;
}

} // namespace

void set_start_source(const start_source &source) {
    source_evidence = source.evidence != nullptr ? source.evidence : no_evidence;
    source_start = source.start != nullptr ? source.start : no_start;
}

file_evidence evidence_of(const char *name) {
    return name == nullptr ? EVIDENCE_NONE : source_evidence.load()(name);
}

bool start_signature_known(const char *name) {
    const file_evidence e = evidence_of(name);
    return e == EVIDENCE_START || e == EVIDENCE_WHOLE;
}

start_mark start_signature_of(const char *name, const unsigned char *head, const size_t length,
                              const uint64_t size) {
    if (head == nullptr || name == nullptr || length < START_SIGNATURE_MIN)
        return START_NO_SIGNATURE;
    return source_start.load()(name, head, length < START_SIGNATURE_BYTES ? length : START_SIGNATURE_BYTES,
                               size);
}

bool text_reader::feed(const unsigned char *data, const size_t length) {
    if (!ok_ || length == 0)
        return ok_;
    size_t i = 0;
    if (!started_) {
        // The first two bytes tell a UTF-16 text by its byte-order mark. A first piece of
        // one byte that may begin a mark waits for the next (as a byte it is text anyway).
        const int first = carry_ >= 0 ? carry_ : data[0];
        if (carry_ < 0 && length == 1 && (first == 0xFF || first == 0xFE)) {
            carry_ = first;
            return ok_;
        }
        const size_t taken = carry_ >= 0 ? 0 : 1;
        const int second = taken < length ? data[taken] : -1;
        carry_ = -1;
        started_ = true;
        if ((first == 0xFF && second == 0xFE) || (first == 0xFE && second == 0xFF)) {
            utf16_ = true;
            big_ = first == 0xFE;
            i = taken + 1;
        } else if (control((unsigned int)first)) {
            return ok_ = false;
        } else {
            i = taken;
        }
    }
    if (!utf16_) {
        for (; i < length; i++)
            if (control(data[i]))
                return ok_ = false;
        return ok_;
    }
    for (; i < length; i++) {
        if (carry_ < 0) {
            carry_ = data[i];
            continue;
        }
        const unsigned int unit = big_ ? ((unsigned int)carry_ << 8 | data[i])
                                       : ((unsigned int)data[i] << 8 | (unsigned int)carry_);
        carry_ = -1;
        if (control(unit))
            return ok_ = false;
    }
    return ok_;
}
