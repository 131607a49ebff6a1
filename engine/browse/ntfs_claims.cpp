// ntfs_claims.cpp - the claims between deleted MFT records: found from the streams' reads
// in sweeps over their clusters, decided by the streams' first bytes and whole-file checks.
#include "browse/ntfs_claims.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "browse/ntfs_utl.h"
#include "evidence/start_signature.h"
#include "core/log.h"

namespace {

const uint32_t NONE = UINT32_MAX;
const s64 NO_CLUSTER = INT64_MAX;

struct stream_read {
    uint64_t record;
    std::string stream;       // "" for the unnamed stream
    const file_info_t *entry; // its listed entry
    s64 first_lcn;            // the cluster of its first bytes, or -1 (sparse, not read)
    uint64_t valid;           // its bytes that clusters hold (below the initialized size)
    uint64_t size;            // its data size
    bool whole;               // its read reaches valid
    std::vector<ntfs_extent> read;
};

// What a stream is in a round of the sweep.
struct standing {
    bool vouched = false;     // the whole-file check vouches for its read
    bool start_owner = false; // its first cluster holds its format's start, and its own
                              // whole-file check does not refuse its read
};

// A stretch of clusters that two streams or more read, and what it does to the streams
// that run through it (those whose first cluster it is not).
struct region {
    s64 start;
    s64 end;
    bool hard;           // it begins with the first cluster of a stream whose start is there
    bool lose[2];        // [vouched]: a stream of that kind loses the stretch
    bool tie[2];         // [vouched]: it shares the stretch with one of its kind: undecided
    uint32_t by[2];      // who it loses to (by[1]: the stream whose start is there)
    uint32_t kind[2][2]; // [vouched]: two of the streams of that kind in the stretch
};

// What the sweep says of one stream at its own first cluster.
struct first_outcome {
    bool lose = false;
    bool tie = false;
    uint32_t other = NONE;
};

// The streams in the stretch being swept, by kind: stream -> its extents covering it.
typedef std::map<uint32_t, int> active_set;

uint32_t first_other(const active_set &set, uint32_t self) {
    for (const auto &a : set)
        if (a.first != self)
            return a.first;
    return NONE;
}

uint32_t pick_other(const uint32_t two[2], uint32_t self) {
    return two[0] != self ? two[0] : two[1];
}

// One round: the stretches that streams' extents (reads[n], only for n in takes) share,
// with what each does to the streams running through it, and the outcome of each stream
// at its own first cluster.
struct sweep {
    std::vector<region> regions;
    std::vector<uint32_t> next_lose[2]; // [vouched][i]: the first region from i it loses
    std::vector<uint32_t> next_tie[2];
    std::vector<uint32_t> next_hard;    // [i]: the first region from i that is hard
    std::vector<first_outcome> first;

    void run(const std::vector<std::vector<ntfs_extent>> &reads, const std::vector<bool> &takes,
             const std::vector<stream_read> &streams, const std::vector<standing> &how) {
        struct placed {
            s64 lcn, end, vcn;
            uint32_t stream;
        };
        std::vector<placed> ext;
        for (uint32_t n = 0; n < reads.size(); n++)
            if (takes[n])
                for (const ntfs_extent &e : reads[n])
                    if (e.length > 0)
                        ext.push_back({e.lcn, e.lcn + e.length, e.vcn, n});
        std::sort(ext.begin(), ext.end(), [](const placed &a, const placed &b) {
            return a.lcn != b.lcn ? a.lcn < b.lcn : a.stream < b.stream;
        });
        std::vector<uint32_t> by_end(ext.size());
        for (uint32_t i = 0; i < by_end.size(); i++)
            by_end[i] = i;
        std::sort(by_end.begin(), by_end.end(),
                  [&](uint32_t a, uint32_t b) { return ext[a].end < ext[b].end; });
        first.assign(reads.size(), first_outcome());
        active_set act[2];
        std::vector<uint32_t> firsts;
        size_t i = 0, j = 0;
        while (i < ext.size() || j < ext.size()) {
            const s64 p = std::min(i < ext.size() ? ext[i].lcn : NO_CLUSTER,
                                   j < ext.size() ? ext[by_end[j]].end : NO_CLUSTER);
            for (; j < ext.size() && ext[by_end[j]].end == p; j++) {
                const uint32_t s = ext[by_end[j]].stream;
                active_set &set = act[how[s].vouched];
                auto at = set.find(s);
                if (at != set.end() && --at->second == 0)
                    set.erase(at);
            }
            firsts.clear();
            for (; i < ext.size() && ext[i].lcn == p; i++) {
                const uint32_t s = ext[i].stream;
                act[how[s].vouched][s]++;
                if (ext[i].vcn == 0 && streams[s].first_lcn == p)
                    firsts.push_back(s);
            }
            const s64 q = std::min(i < ext.size() ? ext[i].lcn : NO_CLUSTER,
                                   j < ext.size() ? ext[by_end[j]].end : NO_CLUSTER);
            if (q == NO_CLUSTER || act[0].size() + act[1].size() < 2)
                continue;
            if (firsts.empty()) {
                emit(p, q, act, 0, NONE);
                continue;
            }
            decide_firsts(firsts, act, how);
            // A stream whose start is there and that keeps its first cluster owns it.
            uint32_t owners = 0, owner = NONE;
            for (uint32_t s : firsts)
                if (how[s].start_owner && !first[s].lose) {
                    owners++;
                    owner = s;
                }
            emit(p, p + 1, act, owners, owner);
            if (p + 1 < q)
                emit(p + 1, q, act, 0, NONE);
        }
        const uint32_t count = static_cast<uint32_t>(regions.size());
        next_hard.assign(count + 1, count);
        for (uint32_t r = count; r-- > 0;)
            next_hard[r] = regions[r].hard ? r : next_hard[r + 1];
        for (int v = 0; v < 2; v++) {
            next_lose[v].assign(count + 1, count);
            next_tie[v].assign(count + 1, count);
            for (uint32_t r = count; r-- > 0;) {
                next_lose[v][r] = regions[r].lose[v] ? r : next_lose[v][r + 1];
                next_tie[v][r] = regions[r].tie[v] ? r : next_tie[v][r + 1];
            }
        }
    }

    // The streams whose first cluster the stretch begins with. Against a read running
    // through it, a stream whose start is there owns it; between the streams that begin
    // there, and against a stream without its start, the whole-file checks decide.
    void decide_firsts(const std::vector<uint32_t> &firsts, const active_set act[2],
                       const std::vector<standing> &how) {
        active_set here[2];
        for (uint32_t s : firsts)
            here[how[s].vouched][s] = 1;
        for (uint32_t s : firsts) {
            const bool v = how[s].vouched;
            const active_set *among = how[s].start_owner ? here : act;
            first_outcome &o = first[s];
            if (!v && !among[1].empty()) {
                o.lose = true;
                o.other = among[1].begin()->first;
            } else {
                o.other = first_other(among[v], s);
                o.tie = o.other != NONE;
            }
        }
    }

    void emit(s64 start, s64 end, const active_set act[2], uint32_t owners, uint32_t owner) {
        region r;
        r.start = start;
        r.end = end;
        for (int v = 0; v < 2; v++) {
            auto it = act[v].begin();
            r.kind[v][0] = it != act[v].end() ? (it++)->first : NONE;
            r.kind[v][1] = it != act[v].end() ? it->first : NONE;
        }
        // A vouched read loses only to a start; one not vouched, to a vouched one too.
        r.hard = owners > 0;
        r.lose[1] = owners > 0;
        r.by[1] = owner;
        r.lose[0] = owners > 0 || !act[1].empty();
        r.by[0] = owners > 0 ? owner : r.kind[1][0];
        for (int v = 0; v < 2; v++)
            r.tie[v] = !r.lose[v] && act[v].size() >= 2;
        regions.push_back(r);
    }

    // The first stretch of read (in the stream's order) that the stream loses to a start
    // (HARD), loses (LOSE) or shares undecided (TIE), skipping its own first cluster: its
    // byte offset and the other stream, or false.
    enum looked_for { HARD, LOSE, TIE };
    bool find(const std::vector<ntfs_extent> &read, const stream_read &s, bool vouched,
              looked_for what, uint64_t cluster, uint32_t self, uint64_t &offset,
              uint32_t &other) const {
        const std::vector<uint32_t> &next = what == HARD   ? next_hard
                                            : what == LOSE ? next_lose[vouched]
                                                           : next_tie[vouched];
        for (const ntfs_extent &e : read) {
            const s64 end = e.lcn + e.length;
            auto at = std::upper_bound(regions.begin(), regions.end(), e.lcn,
                                       [](s64 lcn, const region &r) { return lcn < r.end; });
            uint32_t k = next[static_cast<uint32_t>(at - regions.begin())];
            if (k < regions.size() && e.vcn == 0 && regions[k].start == s.first_lcn &&
                regions[k].end == s.first_lcn + 1)
                k = next[k + 1];
            if (k < regions.size() && regions[k].start < end) {
                const region &r = regions[k];
                offset = static_cast<uint64_t>(e.vcn + (std::max(r.start, e.lcn) - e.lcn)) * cluster;
                other = what == HARD   ? r.by[1]
                        : what == LOSE ? r.by[vouched]
                                       : pick_other(r.kind[vouched], self);
                return true;
            }
        }
        return false;
    }

    // True when a stretch of read is shared with another stream.
    bool shared(const std::vector<ntfs_extent> &read) const {
        for (const ntfs_extent &e : read) {
            auto at = std::upper_bound(regions.begin(), regions.end(), e.lcn,
                                       [](s64 lcn, const region &r) { return lcn < r.end; });
            if (at != regions.end() && at->start < e.lcn + e.length)
                return true;
        }
        return false;
    }
};

// The read clipped before byte cut.
std::vector<ntfs_extent> clipped(const std::vector<ntfs_extent> &read, uint64_t cut,
                                 uint64_t cluster) {
    const s64 keep = static_cast<s64>(cut / cluster);
    std::vector<ntfs_extent> out;
    for (const ntfs_extent &e : read) {
        if (e.vcn >= keep)
            break;
        ntfs_extent c = e;
        if (c.vcn + c.length > keep)
            c.length = keep - c.vcn;
        out.push_back(c);
    }
    return out;
}

const size_t PIECE = 128u << 10;

} // namespace

struct ntfs_claim_finder {
    std::vector<stream_read> streams;
};

std::vector<ntfs_extent> ntfs_stream_read(ntfs_volume *vol, const data *d, bool *whole) {
    std::vector<ntfs_extent> out;
    if (whole != nullptr)
        *whole = false;
    if (vol == nullptr || d == nullptr || d->resident || d->runlist == nullptr ||
        vol->cluster_size == 0)
        return out;
    const uint64_t cluster = vol->cluster_size;
    const uint64_t valid = std::min(d->size_init, d->size_data);
    uint64_t pos = 0;
    for (const runlist_element *rl = d->runlist; pos < valid; rl++) {
        if (rl->length <= 0)
            return out;
        const uint64_t length = static_cast<uint64_t>(rl->length);
        if (length > (UINT64_MAX - pos) / cluster)
            return out;
        if (rl->lcn == LCN_HOLE) {
            pos += length * cluster;
            continue;
        }
        if (rl->lcn < 0 || rl->lcn >= vol->nr_clusters)
            return out;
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
            return out;
        pos += n * cluster;
    }
    if (whole != nullptr)
        *whole = true;
    return out;
}

ntfs_stream_source ntfs_stream_source_of(ntfs_volume *vol, const data *d) {
    ntfs_stream_source s;
    s.vol = vol;
    if (d == nullptr)
        return s;
    s.read = ntfs_stream_read(vol, d, &s.whole);
    s.valid = std::min(d->size_init, d->size_data);
    s.size = d->size_data;
    return s;
}

bool ntfs_stream_source_read(void *source_context, file_piece_sink sink, void *sink_context) {
    const ntfs_stream_source *s = static_cast<const ntfs_stream_source *>(source_context);
    if (s == nullptr || s->vol == nullptr || s->vol->cluster_size == 0)
        return false;
    const uint64_t cluster = s->vol->cluster_size;
    static const std::vector<char> zeros(PIECE, 0);
    auto put_zeros = [&](uint64_t n) {
        while (n > 0) {
            const uint32_t part = static_cast<uint32_t>(std::min<uint64_t>(n, PIECE));
            if (!sink(sink_context, zeros.data(), part))
                return false;
            n -= part;
        }
        return true;
    };
    const uint64_t per_read = std::max<uint64_t>(1, PIECE / cluster);
    std::vector<char> buffer(per_read * cluster);
    uint64_t pos = 0;
    for (const ntfs_extent &e : s->read) {
        const uint64_t at = static_cast<uint64_t>(e.vcn) * cluster;
        if (at > pos) {
            // A sparse part before the extent.
            if (!put_zeros(std::min(at, s->valid) - pos))
                return false;
            pos = std::min(at, s->valid);
        }
        for (s64 k = 0; k < e.length && pos < s->valid;) {
            const s64 want = static_cast<s64>(std::min<uint64_t>(per_read, e.length - k));
            if (ntfs_cluster_read(s->vol, e.lcn + k, want, buffer.data()) != want)
                return false;
            const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(want) * cluster,
                                                  s->valid - pos);
            if (!sink(sink_context, buffer.data(), static_cast<uint32_t>(n)))
                return false;
            pos += n;
            k += want;
        }
    }
    if (!s->whole)
        return false;
    // A sparse end, then the bytes past the initialized size.
    return put_zeros(s->size - pos);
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
    bool whole = false;
    std::vector<ntfs_extent> read = ntfs_stream_read(vol, d, &whole);
    if (read.empty())
        return;
    const s64 first = read.front().vcn == 0 ? read.front().lcn : -1;
    finder->streams.push_back({record, d->name != nullptr ? d->name : "", entry, first,
                               std::min(d->size_init, d->size_data), d->size_data, whole,
                               std::move(read)});
}

ntfs_claims *ntfs_claim_finder_decide(ntfs_claim_finder *finder, ntfs_volume *vol,
                                      const candidate_check &check) {
    if (finder == nullptr || finder->streams.empty() || vol == nullptr || vol->cluster_size == 0)
        return nullptr;
    const std::vector<stream_read> &streams = finder->streams;
    const uint32_t count = static_cast<uint32_t>(streams.size());
    const uint64_t cluster = vol->cluster_size;
    std::vector<std::vector<ntfs_extent>> reads(count);
    for (uint32_t n = 0; n < count; n++)
        reads[n] = streams[n].read;
    std::vector<standing> how(count);
    auto name_of = [&](uint32_t n) -> std::string {
        if (n == NONE)
            return std::string();
        const stream_read &s = streams[n];
        if (s.entry != nullptr && s.entry->name != nullptr)
            return s.entry->name;
        return "inode_" + std::to_string(s.record);
    };

    // The streams that share a cluster with another.
    std::vector<bool> in_claim(count, true);
    {
        sweep all;
        all.run(reads, in_claim, streams, how);
        for (uint32_t n = 0; n < count; n++)
            in_claim[n] = all.shared(reads[n]);
    }
    uint32_t claimed = 0;
    for (uint32_t n = 0; n < count; n++)
        claimed += in_claim[n];
    if (claimed == 0)
        return nullptr;

    // Their first bytes: a first cluster without its format's start holds another file's.
    std::vector<start_mark> marks(count, START_NO_SIGNATURE);
    std::vector<unsigned char> head(cluster);
    std::vector<bool> over(count, false);
    for (uint32_t n = 0; n < count; n++) {
        const stream_read &s = streams[n];
        if (!in_claim[n] || s.first_lcn < 0 || s.entry == nullptr)
            continue;
        if (ntfs_cluster_read(vol, s.first_lcn, 1, head.data()) != 1) {
            log_error("Couldn't read cluster %lld, the first of MFT record %llu.\n",
                      static_cast<long long>(s.first_lcn),
                      static_cast<unsigned long long>(s.record));
            continue;
        }
        const size_t length = static_cast<size_t>(
            std::min<uint64_t>(std::min<uint64_t>(s.valid, cluster), START_SIGNATURE_BYTES));
        marks[n] = start_signature_of(s.entry->name, head.data(), length, s.size);
        over[n] = marks[n] == START_ABSENT;
    }

    // What the whole-file check says of every read in a claim that stands, asked at once.
    ntfs_claims *claims = new ntfs_claims;
    std::vector<bool> unchecked(count, false);
    if (check.check != nullptr) {
        std::vector<uint32_t> asked;
        std::vector<ntfs_stream_source> sources;
        for (uint32_t n = 0; n < count; n++) {
            if (!in_claim[n] || over[n])
                continue;
            if (!streams[n].whole) {
                claims->vouched[{streams[n].record, streams[n].stream}] = false;
                continue;
            }
            asked.push_back(n);
            ntfs_stream_source src;
            src.vol = vol;
            src.read = streams[n].read;
            src.valid = streams[n].valid;
            src.size = streams[n].size;
            src.whole = true;
            sources.push_back(std::move(src));
        }
        // 1 vouched, 0 refused, -1 the check could not be run (no temporary copy).
        std::vector<signed char> answers(asked.size(), 0);
        std::vector<byte_ranges> unverified(asked.size());
        if (!asked.empty()) {
            if (check.batch != nullptr)
                check.batch(check.context, true);
            if (check.many != nullptr || check.answers != nullptr || check.covered != nullptr) {
                std::vector<uint64_t> sizes;
                std::vector<candidate_source> walks(asked.size(), ntfs_stream_source_read);
                std::vector<void *> contexts;
                for (ntfs_stream_source &src : sources) {
                    sizes.push_back(src.size);
                    contexts.push_back(&src);
                }
                if (check.covered != nullptr) {
                    check.covered(check.context, asked.size(), sizes.data(), walks.data(),
                                  contexts.data(), answers.data(), unverified.data());
                } else if (check.answers != nullptr) {
                    check.answers(check.context, asked.size(), sizes.data(), walks.data(),
                                  contexts.data(), answers.data());
                } else {
                    std::unique_ptr<bool[]> results(new bool[asked.size()]);
                    check.many(check.context, asked.size(), sizes.data(), walks.data(),
                               contexts.data(), results.get());
                    for (size_t k = 0; k < asked.size(); k++)
                        answers[k] = results[k] ? 1 : 0;
                }
            } else {
                for (size_t k = 0; k < asked.size(); k++)
                    answers[k] = check.check(check.context, sources[k].size,
                                             ntfs_stream_source_read, &sources[k]) ? 1 : 0;
            }
            if (check.batch != nullptr)
                check.batch(check.context, false);
        }
        for (size_t k = 0; k < asked.size(); k++) {
            const stream_read &s = streams[asked[k]];
            claims->vouched[{s.record, s.stream}] = answers[k] > 0;
            how[asked[k]].vouched = answers[k] > 0;
            unchecked[asked[k]] = answers[k] < 0;
            log_info("The whole-file check %s %s.\n",
                     answers[k] > 0 ? "vouches for" : answers[k] < 0 ? "could not be run on" : "does not vouch for",
                     name_of(asked[k]).c_str());
        }
        // A vouch does not stand for the clusters its check could not verify: a read that
        // another stream's read shares such a cluster with is judged as one nothing vouches
        // for (in all its claims), so that no one of the two is counted as written for it.
        // The clusters every read in a claim takes, sorted by their first, with the two
        // furthest ends of different streams among those begun so far: whether a read other
        // than n's takes a cluster before some end is then one binary search.
        struct taken {
            s64 lcn, end;
            uint32_t stream;
        };
        std::vector<taken> all;
        struct best_two {
            s64 end1 = -1, end2 = -1;
            uint32_t stream1 = NONE;
        };
        std::vector<best_two> upto;
        auto build = [&] {
            for (uint32_t o = 0; o < count; o++)
                if (in_claim[o] && !over[o])
                    for (const ntfs_extent &e : reads[o])
                        all.push_back({e.lcn, e.lcn + e.length, o});
            std::sort(all.begin(), all.end(), [](const taken &a, const taken &b) { return a.lcn < b.lcn; });
            best_two b;
            for (const taken &t : all) {
                if (t.stream == b.stream1)
                    b.end1 = std::max(b.end1, t.end);
                else if (t.end > b.end1) {
                    b.end2 = b.end1;
                    b.end1 = t.end;
                    b.stream1 = t.stream;
                } else
                    b.end2 = std::max(b.end2, t.end);
                upto.push_back(b);
            }
        };
        // Whether a read other than n's takes a cluster of [from, to).
        auto others_take = [&](const uint32_t n, const s64 from, const s64 to) {
            const auto past = std::lower_bound(all.begin(), all.end(), to,
                                               [](const taken &t, const s64 v) { return t.lcn < v; });
            if (past == all.begin())
                return false;
            const best_two &b = upto[(size_t)(past - all.begin()) - 1];
            return (b.stream1 != n ? b.end1 : b.end2) > from;
        };
        for (size_t k = 0; k < asked.size(); k++) {
            const uint32_t n = asked[k];
            if (answers[k] <= 0)
                continue;
            const byte_ranges blind = holding_whole_clusters(unverified[k], cluster, streams[n].size);
            if (blind.empty())
                continue;
            std::vector<std::pair<s64, s64>> lcns; // [from, to) of the blind clusters
            for (const ntfs_extent &e : reads[n])
                for (s64 v = 0; v < e.length; v++) {
                    const uint64_t at = (uint64_t)(e.vcn + v) * cluster;
                    const uint64_t end = std::min<uint64_t>(at + cluster, streams[n].size);
                    for (const auto &u : blind)
                        if (u.first <= at && end <= u.second) {
                            if (!lcns.empty() && lcns.back().second == e.lcn + v)
                                lcns.back().second++;
                            else
                                lcns.push_back({e.lcn + v, e.lcn + v + 1});
                            break;
                        }
                }
            if (all.empty())
                build();
            bool shared = false;
            for (const auto &l : lcns)
                shared = shared || others_take(n, l.first, l.second);
            const stream_read &s = streams[n];
            if (shared) {
                how[n].vouched = false;
                claims->vouched[{s.record, s.stream}] = false;
                log_info("The whole-file check of %s cannot verify a cluster another read shares.\n",
                         name_of(n).c_str());
            } else {
                claims->unverified[{s.record, s.stream}] = blind;
            }
        }
    }
    // A start stands unless its own whole-file check refuses its read: one that could not
    // be run refuses nothing.
    for (uint32_t n = 0; n < count; n++) {
        const bool refused = check.check != nullptr && !how[n].vouched && !unchecked[n] &&
                             streams[n].entry != nullptr &&
                             evidence_of(streams[n].entry->name) == EVIDENCE_WHOLE;
        how[n].start_owner = marks[n] == START_PRESENT && !refused;
    }

    // First the clusters that a start owns: a read running through one ends before it, and
    // claims nothing past it.
    std::vector<bool> takes(count);
    for (uint32_t n = 0; n < count; n++)
        takes[n] = in_claim[n] && !over[n];
    std::vector<uint64_t> cut(count, UINT64_MAX);
    std::vector<uint32_t> cut_by(count, NONE);
    {
        sweep round;
        round.run(reads, takes, streams, how);
        for (uint32_t n = 0; n < count; n++) {
            uint64_t offset;
            uint32_t other;
            if (takes[n] && round.find(reads[n], streams[n], how[n].vouched, sweep::HARD,
                                       cluster, n, offset, other)) {
                cut[n] = offset;
                cut_by[n] = other;
                reads[n] = clipped(reads[n], offset, cluster);
            }
        }
    }
    // Then who loses its own first cluster (not written; its claims do not stand).
    std::vector<uint32_t> lost_to(count, NONE);
    {
        sweep round;
        round.run(reads, takes, streams, how);
        for (uint32_t n = 0; n < count; n++)
            if (takes[n] && round.first[n].lose) {
                lost_to[n] = round.first[n].other;
                takes[n] = false;
            }
    }
    // Then the first cluster each of the others loses to a vouched read, where its copy
    // ends. A vouched read loses clusters only to starts: the reads it runs over are final.
    {
        sweep round;
        round.run(reads, takes, streams, how);
        for (uint32_t n = 0; n < count; n++) {
            uint64_t offset;
            uint32_t other;
            if (takes[n] && round.find(reads[n], streams[n], how[n].vouched, sweep::LOSE,
                                       cluster, n, offset, other)) {
                cut[n] = offset;
                cut_by[n] = other;
                reads[n] = clipped(reads[n], offset, cluster);
            }
        }
    }
    // Last, over what each of them writes, a cluster another writes too that nothing
    // decides.
    std::vector<uint32_t> tied(count, NONE);
    {
        sweep round;
        round.run(reads, takes, streams, how);
        for (uint32_t n = 0; n < count; n++) {
            if (!takes[n])
                continue;
            uint64_t offset;
            uint32_t other = NONE;
            if (round.first[n].tie)
                tied[n] = round.first[n].other;
            else if (round.find(reads[n], streams[n], how[n].vouched, sweep::TIE, cluster, n,
                                offset, other))
                tied[n] = other;
        }
    }

    for (uint32_t n = 0; n < count; n++) {
        if (!in_claim[n])
            continue;
        const stream_read &s = streams[n];
        ntfs_stream_claim claim;
        const char *how_text;
        if (over[n]) {
            claim = {NTFS_CLAIM_OVERWRITTEN, 0, std::string()};
            how_text = "its first cluster does not begin as its format does: not written";
        } else if (lost_to[n] != NONE) {
            claim = {NTFS_CLAIM_OWNED, 0, name_of(lost_to[n])};
            how_text = "its first cluster is another's: not written";
        } else if (cut_by[n] != NONE) {
            claim = {NTFS_CLAIM_OWNED, cut[n], name_of(cut_by[n])};
            how_text = "a later cluster is another's: written up to it";
        } else if (tied[n] != NONE) {
            claim = {NTFS_CLAIM_UNDECIDED, 0, name_of(tied[n])};
            how_text = "nothing decides a cluster it shares: written as read";
        } else {
            log_info("MFT record %llu (%s) shares clusters and owns those it reads.\n",
                     static_cast<unsigned long long>(s.record), name_of(n).c_str());
            continue;
        }
        log_info("MFT record %llu (%s) shares clusters: %s%s%s.\n",
                 static_cast<unsigned long long>(s.record), name_of(n).c_str(), how_text,
                 claim.other.empty() ? "" : "; the other is ", claim.other.c_str());
        claims->streams[{s.record, s.stream}] = claim;
    }
    log_info("Claims: %u deleted streams share clusters, %zu of them are not known whole.\n",
             claimed, claims->streams.size());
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

std::string ntfs_stream_format_name(const ufile *file, const data *d) {
    std::string name;
    if (file != nullptr && file->pref_name != nullptr)
        name = file->pref_name;
    if (d != nullptr && d->name != nullptr)
        name += std::string(":") + d->name;
    return name;
}

int ntfs_vouch_known(const ntfs_vouching &vouching, uint64_t record, const data *d) {
    const ntfs_stream_key key{record, d->name != nullptr ? d->name : ""};
    auto known = vouching.answers.find(key);
    if (known != vouching.answers.end())
        return known->second;
    if (vouching.claims != nullptr) {
        auto asked = vouching.claims->vouched.find(key);
        if (asked != vouching.claims->vouched.end())
            return asked->second;
    }
    return -1;
}

int ntfs_vouches(ntfs_vouching &vouching, ntfs_volume *vol, uint64_t record, const data *d) {
    if (vouching.check.check == nullptr)
        return -1;
    const int known = ntfs_vouch_known(vouching, record, d);
    if (known >= 0)
        return known;
    const ntfs_stream_key key{record, d->name != nullptr ? d->name : ""};
    ntfs_stream_source src = ntfs_stream_source_of(vol, d);
    const bool ok = src.whole && vouching.check.check(vouching.check.context, src.size,
                                                      ntfs_stream_source_read, &src);
    vouching.answers[key] = ok;
    return ok;
}
