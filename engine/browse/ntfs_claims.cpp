// ntfs_claims.cpp - the claims between deleted MFT records: found from the streams' reads
// in one sweep over their clusters, decided by the streams' first bytes.
#include "browse/ntfs_claims.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "browse/ntfs_utl.h"
#include "browse/start_signature.h"
#include "core/log.h"

namespace {

// Extents that overlap one cluster before the sweep stops comparing them pair by pair: so
// many records naming the same clusters is no volume a file system wrote, and each of
// them is then taken as claimed by the others without a decision.
const size_t MAX_ACTIVE = 64;

const uint32_t NONE = UINT32_MAX;

struct stream_read {
    uint64_t record;
    std::string stream;       // "" for the unnamed stream
    const file_info_t *entry; // its listed entry
    s64 first_lcn;            // the cluster of its first bytes, or -1 (sparse, not read)
    uint64_t valid;           // its bytes that clusters hold (below the initialized size)
};

// One extent of a stream's read on the volume: clusters lcn .. end - 1.
struct placed_extent {
    s64 lcn;
    s64 end;
    s64 vcn;
    uint32_t stream;
};

// Two streams that share clusters: the first shared byte in each one's order.
struct shared {
    uint64_t offset[2]; // [0] of the lower stream number, [1] of the higher
};

// A verdict being built for one stream; severity orders them.
struct building {
    int severity = 0; // 0 none, 1 undecided, 2 owned, 3 overwritten
    uint64_t cut = UINT64_MAX;
    uint32_t other = NONE;
};

int severity_of(ntfs_claim_verdict verdict) {
    switch (verdict) {
    case NTFS_CLAIM_UNDECIDED:
        return 1;
    case NTFS_CLAIM_OWNED:
        return 2;
    case NTFS_CLAIM_OVERWRITTEN:
        return 3;
    }
    return 0;
}

void hold(building &b, ntfs_claim_verdict verdict, uint32_t other, uint64_t cut = 0) {
    const int severity = severity_of(verdict);
    if (severity < b.severity)
        return;
    if (severity == b.severity) {
        // Of two owners, the one whose clusters the stream meets first cuts it.
        if (verdict != NTFS_CLAIM_OWNED || cut >= b.cut)
            return;
    }
    b.severity = severity;
    b.other = other;
    b.cut = verdict == NTFS_CLAIM_OWNED ? cut : UINT64_MAX;
}

} // namespace

struct ntfs_claim_finder {
    std::vector<stream_read> streams;
    std::vector<placed_extent> extents;
};

std::vector<ntfs_extent> ntfs_stream_read(ntfs_volume *vol, const data *d) {
    std::vector<ntfs_extent> out;
    if (vol == nullptr || d == nullptr || d->resident || d->runlist == nullptr ||
        vol->cluster_size == 0)
        return out;
    const uint64_t cluster = vol->cluster_size;
    const uint64_t valid = std::min(d->size_init, d->size_data);
    uint64_t pos = 0;
    for (const runlist_element *rl = d->runlist; pos < valid; rl++) {
        if (rl->length <= 0)
            break;
        const uint64_t length = static_cast<uint64_t>(rl->length);
        if (length > (UINT64_MAX - pos) / cluster)
            break;
        if (rl->lcn == LCN_HOLE) {
            pos += length * cluster;
            continue;
        }
        if (rl->lcn < 0 || rl->lcn >= vol->nr_clusters)
            break;
        uint64_t n = (valid - pos + cluster - 1) / cluster;
        if (n > length)
            n = length;
        const uint64_t room = static_cast<uint64_t>(vol->nr_clusters - rl->lcn);
        const bool past_end = n > room;
        if (past_end)
            n = room;
        const s64 free_clusters = utils_free_clusters_from(vol, rl->lcn, static_cast<s64>(n));
        if (free_clusters > 0)
            out.push_back({rl->lcn, free_clusters, static_cast<s64>(pos / cluster)});
        if (static_cast<uint64_t>(free_clusters) < n || past_end)
            break;
        pos += n * cluster;
    }
    return out;
}

ntfs_claim_finder *new_ntfs_claim_finder(void) {
    return new ntfs_claim_finder;
}

void free_ntfs_claim_finder(ntfs_claim_finder *finder) {
    delete finder;
}

void ntfs_claim_finder_add(ntfs_claim_finder *finder, ntfs_volume *vol, uint64_t record,
                           const data *d, const file_info_t *entry) {
    if (finder == nullptr || finder->streams.size() >= NONE - 1)
        return;
    const std::vector<ntfs_extent> read = ntfs_stream_read(vol, d);
    if (read.empty())
        return;
    const uint32_t number = static_cast<uint32_t>(finder->streams.size());
    finder->streams.push_back({record, d->name != nullptr ? d->name : "", entry,
                               read.front().vcn == 0 ? read.front().lcn : -1,
                               std::min(d->size_init, d->size_data)});
    for (const ntfs_extent &e : read)
        finder->extents.push_back({e.lcn, e.lcn + e.length, e.vcn, number});
}

ntfs_claims *ntfs_claim_finder_decide(ntfs_claim_finder *finder, ntfs_volume *vol) {
    if (finder == nullptr || finder->extents.empty() || vol == nullptr)
        return nullptr;
    std::vector<placed_extent> &extents = finder->extents;
    std::sort(extents.begin(), extents.end(), [](const placed_extent &a, const placed_extent &b) {
        return a.lcn != b.lcn ? a.lcn < b.lcn : a.stream < b.stream;
    });
    const uint64_t cluster = vol->cluster_size;
    std::map<uint64_t, shared> pairs; // ordered: the names a verdict gives do not vary
    std::vector<building> verdicts(finder->streams.size());
    // The sweep: every extent is compared with those before it that still cover its first
    // cluster (all of which overlap it, since they began no later).
    std::vector<size_t> active;
    s64 crowded_until = -1; // inside a crowd: the end of the clusters it covers
    uint32_t crowd[2] = {NONE, NONE};
    auto crowded = [&](uint32_t stream) {
        if (crowd[0] == NONE)
            crowd[0] = stream;
        else if (crowd[1] == NONE && crowd[0] != stream)
            crowd[1] = stream;
        const uint32_t other = crowd[0] != stream ? crowd[0] : crowd[1];
        hold(verdicts[stream], NTFS_CLAIM_UNDECIDED, other != NONE ? other : stream);
    };
    for (size_t i = 0; i < extents.size(); i++) {
        const placed_extent &e = extents[i];
        if (crowded_until > e.lcn) {
            crowded(e.stream);
            crowded_until = std::max(crowded_until, e.end);
            continue;
        }
        crowded_until = -1;
        active.erase(std::remove_if(active.begin(), active.end(),
                                    [&](size_t a) { return extents[a].end <= e.lcn; }),
                     active.end());
        if (active.size() >= MAX_ACTIVE) {
            // The crowd's two names, each the other's claimant.
            crowd[0] = e.stream;
            crowd[1] = NONE;
            for (size_t a : active)
                if (crowd[1] == NONE && extents[a].stream != e.stream)
                    crowd[1] = extents[a].stream;
            crowded_until = e.end;
            crowded(e.stream);
            for (size_t a : active) {
                crowded(extents[a].stream);
                crowded_until = std::max(crowded_until, extents[a].end);
            }
            active.clear();
            log_warning("More than %zu deleted records name cluster %lld: none of them is "
                        "taken as whole.\n",
                        MAX_ACTIVE, static_cast<long long>(e.lcn));
            continue;
        }
        for (size_t a : active) {
            const placed_extent &o = extents[a];
            if (o.stream == e.stream)
                continue;
            const s64 first = std::max(o.lcn, e.lcn);
            const uint32_t lo = std::min(o.stream, e.stream);
            const uint32_t hi = std::max(o.stream, e.stream);
            const placed_extent &lo_e = lo == o.stream ? o : e;
            const placed_extent &hi_e = lo == o.stream ? e : o;
            const uint64_t lo_off = static_cast<uint64_t>(lo_e.vcn + (first - lo_e.lcn)) * cluster;
            const uint64_t hi_off = static_cast<uint64_t>(hi_e.vcn + (first - hi_e.lcn)) * cluster;
            const uint64_t key = static_cast<uint64_t>(lo) << 32 | hi;
            auto known = pairs.find(key);
            if (known == pairs.end()) {
                pairs.emplace(key, shared{{lo_off, hi_off}});
            } else {
                known->second.offset[0] = std::min(known->second.offset[0], lo_off);
                known->second.offset[1] = std::min(known->second.offset[1], hi_off);
            }
        }
        active.push_back(i);
    }

    // The first bytes of every stream in a claim, and what they show of its format.
    std::vector<start_mark> marks(finder->streams.size(), START_NO_SIGNATURE);
    std::vector<bool> looked(finder->streams.size(), false);
    std::vector<unsigned char> head(cluster);
    auto mark_of = [&](uint32_t n) {
        if (looked[n])
            return marks[n];
        looked[n] = true;
        const stream_read &s = finder->streams[n];
        if (s.first_lcn < 0 || s.entry == nullptr)
            return marks[n];
        if (ntfs_cluster_read(vol, s.first_lcn, 1, head.data()) != 1) {
            log_error("Couldn't read cluster %lld, the first of MFT record %llu.\n",
                      static_cast<long long>(s.first_lcn),
                      static_cast<unsigned long long>(s.record));
            return marks[n];
        }
        const size_t length = static_cast<size_t>(std::min<uint64_t>(s.valid, cluster));
        marks[n] = start_signature_of(s.entry->name, head.data(), length);
        return marks[n];
    };
    for (const auto &pair : pairs) {
        const uint32_t a = static_cast<uint32_t>(pair.first >> 32);
        const uint32_t b = static_cast<uint32_t>(pair.first & 0xFFFFFFFFu);
        const uint64_t a_off = pair.second.offset[0];
        const uint64_t b_off = pair.second.offset[1];
        const start_mark sa = mark_of(a);
        const start_mark sb = mark_of(b);
        // A first cluster that lacks its format's start holds another file's bytes: shown
        // when it is the shared cluster, or when the other's first cluster keeps its own.
        const bool a_over = sa == START_ABSENT && (a_off == 0 || sb == START_PRESENT);
        const bool b_over = sb == START_ABSENT && (b_off == 0 || sa == START_PRESENT);
        const char *how;
        if (a_over || b_over) {
            if (a_over)
                hold(verdicts[a], NTFS_CLAIM_OVERWRITTEN, b);
            if (b_over)
                hold(verdicts[b], NTFS_CLAIM_OVERWRITTEN, a);
            how = "a first cluster without its format's start";
        } else {
            // A shared first cluster that begins as its format begins is that stream's,
            // and so is the rest of its read: the other's read ends before the shared part.
            const bool a_starts = sa == START_PRESENT && a_off == 0;
            const bool b_starts = sb == START_PRESENT && b_off == 0;
            if (a_starts && !b_starts) {
                hold(verdicts[b], NTFS_CLAIM_OWNED, a, b_off);
                how = "the first's start";
            } else if (b_starts && !a_starts) {
                hold(verdicts[a], NTFS_CLAIM_OWNED, b, a_off);
                how = "the second's start";
            } else {
                hold(verdicts[a], NTFS_CLAIM_UNDECIDED, b);
                hold(verdicts[b], NTFS_CLAIM_UNDECIDED, a);
                how = "nothing";
            }
        }
        log_info("MFT records %llu and %llu name the same clusters (at bytes %llu and %llu of "
                 "their streams); decided by %s.\n",
                 static_cast<unsigned long long>(finder->streams[a].record),
                 static_cast<unsigned long long>(finder->streams[b].record),
                 static_cast<unsigned long long>(a_off), static_cast<unsigned long long>(b_off),
                 how);
    }

    ntfs_claims *claims = nullptr;
    for (size_t n = 0; n < verdicts.size(); n++) {
        const building &v = verdicts[n];
        if (v.severity == 0)
            continue;
        if (claims == nullptr)
            claims = new ntfs_claims;
        const stream_read &s = finder->streams[n];
        ntfs_stream_claim claim;
        claim.verdict = v.severity == 3   ? NTFS_CLAIM_OVERWRITTEN
                        : v.severity == 2 ? NTFS_CLAIM_OWNED
                                          : NTFS_CLAIM_UNDECIDED;
        claim.cut = v.severity == 2 ? v.cut : 0;
        const stream_read &o = finder->streams[v.other];
        if (o.entry != nullptr && o.entry->name != nullptr)
            claim.other = o.entry->name;
        else
            claim.other = "inode_" + std::to_string(o.record);
        claims->streams[{s.record, s.stream}] = claim;
    }
    return claims;
}

void free_ntfs_claims(ntfs_claims *claims) {
    delete claims;
}

const ntfs_stream_claim *ntfs_claim_of(const ntfs_claims *claims, uint64_t record,
                                       const char *stream) {
    if (claims == nullptr)
        return nullptr;
    auto found = claims->streams.find({record, stream != nullptr ? stream : ""});
    return found != claims->streams.end() ? &found->second : nullptr;
}
