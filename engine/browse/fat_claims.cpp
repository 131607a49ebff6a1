// fat_claims.cpp - finding the claims of a volume's deleted files and deciding them.
//
// The pass costs what the entries cost, never what their pairs do. Every read that is not
// a kept chain is a range of the volume's free clusters from the file's first one (the
// guess skips the clusters in use, a read in order stops at the first), so the first
// clusters that entries name, sorted, are enough: for each the free clusters before it,
// and whether a cluster in use lies between it and the one before. A read then covers the
// first clusters from its own up to the first one that its size does not reach, found by
// a binary search. What an entry's first cluster says of the claim (its start, its whole-
// file check) is the entry's own, and whether a read vouches is the file's own, so each
// decision is a sweep over the sorted first clusters: a cluster is claimed when some read
// that began before it still stands there, and a read's first standing cut is the next
// first cluster whose entry owns it. Kept chains are walked one cluster at a time, up to a
// bound on their steps for the whole volume.
#include "browse/fat_claims.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <vector>

#include "evidence/start_signature.h"
#include "core/log.h"

namespace {

const uint32_t NONE = UINT32_MAX;

// Which clusters of the volume are free, read from the allocation table (or bitmap) in
// pieces as the reads reach them, so that the guess past a long run of clusters in use
// costs a word for 64 clusters.
class free_map {
public:
    explicit free_map(const claim_volume &volume) : v_(volume) {}

    bool free(const uint32_t n) {
        const std::vector<uint64_t> &bits = piece(n >> PIECE_BITS);
        const uint32_t within = n & (PIECE - 1);
        return (bits[within / 64] >> (within % 64) & 1) != 0;
    }
    // The free clusters in [from, to).
    uint64_t count(uint64_t from, const uint64_t to) {
        uint64_t total = 0;
        while (from < to) {
            const std::vector<uint64_t> &bits = piece((uint32_t)(from >> PIECE_BITS));
            const uint64_t base = from & ~(uint64_t)(PIECE - 1);
            const uint64_t end = std::min<uint64_t>(to, base + PIECE);
            uint64_t i = from - base;
            const uint64_t stop = end - base;
            for (; i < stop && (i % 64) != 0; i++)
                total += bits[i / 64] >> (i % 64) & 1;
            for (; i + 64 <= stop; i += 64)
                total += (uint64_t)__builtin_popcountll(bits[i / 64]);
            for (; i < stop; i++)
                total += bits[i / 64] >> (i % 64) & 1;
            from = end;
        }
        return total;
    }
    // The free clusters in a row from from, up to to.
    uint64_t run(const uint64_t from, const uint64_t to) {
        uint64_t n = from;
        while (n < to) {
            const std::vector<uint64_t> &bits = piece((uint32_t)(n >> PIECE_BITS));
            const uint64_t base = n & ~(uint64_t)(PIECE - 1);
            const uint64_t i = n - base;
            if ((i % 64) == 0 && n + 64 <= to && bits[i / 64] == ~0ull) {
                n += 64;
                continue;
            }
            if ((bits[i / 64] >> (i % 64) & 1) == 0)
                break;
            n++;
        }
        return std::min<uint64_t>(n, to) - from;
    }

private:
    static const uint32_t PIECE_BITS = 15;
    static const uint32_t PIECE = 1u << PIECE_BITS;

    const std::vector<uint64_t> &piece(const uint32_t k) {
        std::vector<uint64_t> &bits = pieces_[k];
        if (bits.empty()) {
            bits.assign(PIECE / 64, 0);
            const uint64_t base = (uint64_t)k << PIECE_BITS;
            for (uint32_t i = 0; i < PIECE; i++) {
                const uint64_t n = base + i;
                if (n < 2 || n > v_.space.last_cluster)
                    continue;
                const bool used =
                    v_.space.in_use != nullptr
                        ? v_.space.in_use(v_.disk, v_.partition, v_.space.volume, (uint32_t)n)
                        : v_.space.entry(v_.disk, v_.partition, v_.space.volume, (uint32_t)n) != 0;
                if (!used)
                    bits[i / 64] |= 1ull << (i % 64);
            }
        }
        return bits;
    }

    const claim_volume &v_;
    std::unordered_map<uint32_t, std::vector<uint64_t>> pieces_;
};

// The strongest reason is kept for a file: an entry not written at all, then a read cut
// before another entry's first cluster, then a whole-file check that refuses, then a
// claim that nothing decides.
const unsigned int WEIGHT_UNDECIDED = 1;
const unsigned int WEIGHT_REFUSED = 2;
const unsigned int WEIGHT_CUT = 3;
const unsigned int WEIGHT_VOID = 4;

// The steps that the kept chains of a volume's deleted files may take together: chains
// that run into each other could otherwise cost their lengths times their count.
const uint64_t CHAIN_STEPS_MAX = 1ull << 24;

// The bytes of a first cluster that tell a text: enough to see a file of another kind.
const uint32_t TEXT_HEAD = (uint32_t)START_SIGNATURE_BYTES;

struct read_source {
    const claim_volume *volume;
    uint32_t first;
    uint64_t size;
    walk_rules rules;
};

bool read_source_walk(void *context, file_piece_sink sink, void *sink_context) {
    const read_source *r = (const read_source *)context;
    return walk_clusters(r->volume->disk, r->volume->partition, r->volume->space, r->first,
                         r->size, sink, sink_context, "claims: Can't read cluster %u.\n",
                         r->rules) == 0;
}

// The first index at or after l whose value is above x, over values set once.
class first_above {
public:
    explicit first_above(const std::vector<uint64_t> &values) {
        size_ = 1;
        while (size_ < values.size())
            size_ <<= 1;
        tree_.assign(2 * size_, 0);
        for (size_t i = 0; i < values.size(); i++)
            tree_[size_ + i] = values[i];
        for (size_t i = size_ - 1; i >= 1; i--)
            tree_[i] = std::max(tree_[2 * i], tree_[2 * i + 1]);
    }
    // NONE when there is none before end.
    uint32_t find(const uint32_t l, const uint32_t end, const uint64_t x) const {
        if (l >= end)
            return NONE;
        const uint32_t at = descend(1, 0, size_, l, x);
        return at < end ? at : NONE;
    }

private:
    uint32_t descend(const size_t node, const size_t lo, const size_t hi, const size_t l,
                     const uint64_t x) const {
        if (hi <= l || tree_[node] <= x)
            return NONE;
        if (hi - lo == 1)
            return (uint32_t)lo;
        const size_t mid = (lo + hi) / 2;
        const uint32_t left = descend(2 * node, lo, mid, l, x);
        return left != NONE ? left : descend(2 * node + 1, mid, hi, l, x);
    }

    size_t size_ = 1;
    std::vector<uint64_t> tree_;
};

class claims {
public:
    claims(first_cluster_index &index, const claim_volume &volume)
        : ix_(index), v_(volume), free_(volume) {}

    bool run() {
        if (v_.space.cluster_size != 0) {
            if (!find() || !ask() || !decide())
                return false;
        }
        ix_.decided = true;
        return true;
    }

private:
    // A first cluster that some entries name, free on the volume.
    struct point {
        uint32_t n;
        uint32_t lo, hi;       // the entries (places in owners)
        uint64_t before;       // the free clusters from the first point's cluster up to n
        bool gap;              // a cluster in use between the point before and this one
        uint64_t run;          // the free clusters in a row from n
        bool strong = false;   // an entry standing here owns it against a read that does not vouch
        bool weak = false;     // an entry standing here that nothing shows to own it
        bool vouched = false;  // an entry standing here whose own read vouches
        uint64_t weak_made = 0; // the latest creation stamp of the weak entries
    };
    // What the pass knows of one entry (by its place in owners).
    struct entry_state {
        uint32_t point = NONE;
        uint32_t reach = NONE;    // points before this are in its read (its guess included)
        uint32_t in_order = NONE; // points before this are in its read in order
        start_mark mark = START_NO_SIGNATURE;
        bool readable = false;
        bool chain = false;
        bool contiguous = false;
        bool reaches = false;     // its read as its copy takes it reaches its size
        bool guessed = false;     // that read is the guess past the clusters in use
        bool whole_kind = false;  // its format has a whole-file check, and the volume one
        bool text = false;        // its format is a text
        bool involved = false;    // some claim names it
        bool chained = false;     // a kept chain's read takes part in its claim
        bool contested = false;   // some other entry's verdict may turn on its read's answer
        bool vouches = false;
        bool unchecked = false;   // its check could not be run: it neither vouches nor refuses
        bool refused = false;     // its kind's whole-file check refused its read
        uint32_t text_stop = NONE; // a text: the first point where its bytes no longer read as text
        // Its name tells no kind and its first cluster shows none, nor reads as text: any
        // read over it, a refused guess's too, stands against it.
        bool opaque = false;
        bool gone = false;        // not written: its first cluster is another's
        // Its read vouches, but these ranges of it (holding whole clusters) its check
        // accepted without verifying them: a first cluster there is not decided by it.
        byte_ranges blind;
    };

    const first_cluster_index::entry_info &info(const uint32_t pos) const {
        return ix_.entries[ix_.owners[pos].entry];
    }
    bool usable(const uint64_t n) const { return n >= 2 && n <= v_.space.last_cluster; }
    bool in_use(const uint32_t n) const {
        return v_.space.in_use != nullptr
                   ? v_.space.in_use(v_.disk, v_.partition, v_.space.volume, n)
                   : v_.space.entry(v_.disk, v_.partition, v_.space.volume, n) != 0;
    }
    bool stopped() const { return v_.stop != nullptr && v_.stop(); }
    std::string path(const uint32_t pos) const { return ix_.path_of(ix_.owners[pos].entry); }
    uint64_t clusters_of(const uint32_t pos) const {
        const uint32_t cs = v_.space.cluster_size;
        return (ix_.owners[pos].size + cs - 1) / cs;
    }

    walk_rules read_rules(const uint32_t pos) const {
        walk_rules rules;
        rules.deleted = true;
        rules.contiguous = info(pos).contiguous;
        const uint32_t first = ix_.owners[pos].cluster;
        rules.chain = v_.chains && !rules.contiguous && usable(first) &&
                      v_.space.entry(v_.disk, v_.partition, v_.space.volume, first) != 0;
        return rules;
    }

    // The point of cluster n, or NONE.
    uint32_t point_at(const uint32_t n) const {
        const auto p = std::lower_bound(points_.begin(), points_.end(), n,
                                        [](const point &a, const uint32_t c) { return a.n < c; });
        return p != points_.end() && p->n == n ? (uint32_t)(p - points_.begin()) : NONE;
    }

    // Walks F's kept chain from its first cluster while the next one is free, handing each
    // point after its first to visit (the point, the bytes of the read before it); visit
    // answers false to stop. Returns the clusters read, or 0 once the steps' bound is
    // passed.
    template <typename Visit> uint64_t walk_chain(const uint32_t pos, Visit visit) {
        return walk_chain_clusters(pos, [&](const uint32_t c, const uint64_t at) {
            const uint32_t j = point_at(c);
            return j == NONE || visit(j, at);
        });
    }
    // The same over every cluster of the chain after its first (the cluster, the bytes of
    // the read before it).
    template <typename Visit> uint64_t walk_chain_clusters(const uint32_t pos, Visit visit) {
        const uint64_t clusters = clusters_of(pos);
        cluster_set seen;
        uint32_t c = ix_.owners[pos].cluster;
        seen.mark(c);
        uint64_t count = 1;
        while (count < clusters) {
            if (++chain_steps_ > CHAIN_STEPS_MAX) {
                bounded_ = true;
                return 0;
            }
            const uint32_t next = v_.space.entry(v_.disk, v_.partition, v_.space.volume, c);
            if (!usable(next) || in_use(next) || !seen.mark(next))
                break;
            c = next;
            if (!visit(c, count * v_.space.cluster_size))
                break;
            count++;
        }
        return count;
    }

    // What entry pos's first cluster shows, and the evidence of its kind: its name's, or,
    // for a name that tells none (no extension, or no name), what the cluster shows; *opaque
    // when that shows nothing and does not read as text either.
    start_mark mark_of(const uint32_t pos, file_evidence &evidence, bool &opaque) {
        const first_cluster_index::entry_info &e = info(pos);
        const uint32_t n = ix_.owners[pos].cluster;
        evidence = EVIDENCE_NONE;
        opaque = false;
        if (e.is_folder) {
            if (v_.reads_as_folder != nullptr)
                return v_.reads_as_folder(v_, n) ? START_PRESENT : START_ABSENT;
            return START_NO_SIGNATURE;
        }
        const bool named = name_tells_kind(e.name.c_str());
        evidence = named ? evidence_of(e.name.c_str()) : EVIDENCE_NONE;
        const uint64_t size = ix_.owners[pos].size;
        uint32_t length = std::min<uint32_t>(v_.space.cluster_size, TEXT_HEAD);
        if (evidence == EVIDENCE_TEXT || !named)
            length = (uint32_t)std::min<uint64_t>(length, size);
        if (length == 0)
            return START_NO_SIGNATURE;
        head_.resize(length);
        if (v_.disk->pread(v_.disk, head_.data(), length, v_.space.offset(v_.space.volume, n)) !=
            (int)length)
            return START_NO_SIGNATURE;
        if (!named) {
            if (start_shown_of(head_.data(), length, size, &evidence) == START_PRESENT)
                return START_PRESENT;
            text_reader text;
            text.feed(head_.data(), length);
            opaque = !text.reads();
            return START_NO_SIGNATURE;
        }
        if (evidence == EVIDENCE_TEXT) {
            // Bytes that read as text may be any text's: only their absence tells.
            text_reader text;
            text.feed(head_.data(), length);
            return text.reads() ? START_NO_SIGNATURE : START_ABSENT;
        }
        // What the copy looks at: the first 512 bytes of the cluster.
        if (size >= START_SIGNATURE_MIN && start_signature_known(e.name.c_str())) {
            const uint32_t copy_head = std::min<uint32_t>(length, 512);
            ix_.foreign_starts[ix_.owners[pos].entry] =
                start_signature_of(e.name.c_str(), head_.data(), copy_head, size) == START_ABSENT ? 1 : 0;
        }
        // A name whose kind has no fixed start still shows its file by a start that is there.
        return start_signature_of(e.name.c_str(), head_.data(), length, size);
    }

    // The first clusters of the entries, the reads of the deleted files among them, and
    // which entries some claim names.
    bool find() {
        state_.assign(ix_.owners.size(), entry_state());
        ix_.foreign_starts.assign(ix_.entries.size(), -1);
        for (uint32_t lo = 0; lo < ix_.owners.size();) {
            const uint32_t n = ix_.owners[lo].cluster;
            uint32_t hi = lo;
            while (hi < ix_.owners.size() && ix_.owners[hi].cluster == n)
                hi++;
            if ((points_.size() & 1023) == 0 && stopped())
                return false;
            if (usable(n) && free_.free(n)) {
                point p = {n, lo, hi, 0, false, 1};
                if (!points_.empty()) {
                    const point &last = points_.back();
                    const uint64_t between = free_.count((uint64_t)last.n + 1, n);
                    p.before = last.before + 1 + between;
                    p.gap = between != n - last.n - 1;
                }
                for (uint32_t pos = lo; pos < hi; pos++)
                    state_[pos].point = (uint32_t)points_.size();
                points_.push_back(p);
            }
            lo = hi;
        }
        const uint32_t m = (uint32_t)points_.size();
        if (m == 0)
            return true;
        // How far each file's read goes, in points and in free clusters.
        uint64_t tail_need = 0; // free clusters after the last point some read may take
        for (uint32_t pos = 0; pos < ix_.owners.size(); pos++) {
            entry_state &s = state_[pos];
            const first_cluster_index::entry_info &e = info(pos);
            if (s.point == NONE || !e.deleted || e.is_folder || ix_.owners[pos].size == 0)
                continue;
            s.readable = true;
            s.contiguous = e.contiguous;
            s.chain = read_rules(pos).chain;
            const uint64_t k = clusters_of(pos);
            const uint64_t to_end = points_[m - 1].before + 1 - points_[s.point].before;
            if (!s.chain && k > to_end)
                tail_need = std::max(tail_need, k - to_end);
        }
        // The clusters after the last point, as far as a read may need them.
        uint64_t tail_free = 0, tail_run = 0;
        {
            const point &last = points_[m - 1];
            uint64_t n = (uint64_t)last.n + 1;
            bool in_row = true;
            while (tail_free < tail_need && n <= v_.space.last_cluster) {
                const uint64_t to = std::min<uint64_t>((uint64_t)v_.space.last_cluster + 1,
                                                       n + (tail_need - tail_free));
                const uint64_t got = free_.count(n, to);
                if (in_row) {
                    const uint64_t row = free_.run(n, to);
                    tail_run += row;
                    in_row = row == to - n;
                }
                tail_free += got;
                n = to;
                if (stopped())
                    return false;
            }
        }
        // The free clusters in a row from each point, from the end back.
        for (uint32_t j = m; j-- > 0;) {
            point &p = points_[j];
            if (j + 1 == m)
                p.run = 1 + tail_run;
            else if (!points_[j + 1].gap)
                p.run = (points_[j + 1].n - p.n) + points_[j + 1].run;
            else
                p.run = 1 + free_.run((uint64_t)p.n + 1, points_[j + 1].n);
        }
        next_gap_.assign(m + 1, m);
        for (uint32_t j = m; j-- > 0;)
            next_gap_[j] = j + 1 < m && points_[j + 1].gap ? j + 1 : next_gap_[j + 1];
        // Each read, and the entries whose first clusters it covers.
        std::vector<uint32_t> reach_from(m + 1, 0); // the furthest reach of a read begun here
        for (uint32_t pos = 0; pos < ix_.owners.size(); pos++) {
            entry_state &s = state_[pos];
            if (!s.readable)
                continue;
            if ((pos & 1023) == 0 && stopped())
                return false;
            const uint32_t i = s.point;
            const uint64_t k = clusters_of(pos);
            if (points_[i].hi - points_[i].lo > 1)
                s.involved = true;
            if (s.chain) {
                const uint64_t got = walk_chain(pos, [&](const uint32_t j, uint64_t) {
                    s.involved = s.chained = true;
                    for (uint32_t g = points_[j].lo; g < points_[j].hi; g++)
                        state_[g].involved = state_[g].chained = true;
                    return true;
                });
                if (bounded_)
                    return true;
                s.reaches = got >= k;
                continue;
            }
            const auto end = std::lower_bound(
                points_.begin() + i + 1, points_.end(), points_[i].before + k,
                [](const point &p, const uint64_t b) { return p.before < b; });
            s.reach = (uint32_t)(end - points_.begin());
            s.in_order = std::min(s.reach, next_gap_[i]);
            const bool in_row = points_[i].run >= k;
            const uint64_t to_end = points_[m - 1].before + 1 - points_[i].before + tail_free;
            s.reaches = in_row || (!s.contiguous && to_end >= k);
            s.guessed = !in_row && !s.contiguous;
            const uint32_t covers = s.contiguous ? s.in_order : s.reach;
            if (covers > i + 1) {
                s.involved = true;
                reach_from[i] = std::max(reach_from[i], covers);
            }
        }
        covered(reach_from, [&](const uint32_t g) { state_[g].involved = true; });
        if (!share_chains())
            return !bounded_;
        // What each first cluster holds.
        for (uint32_t pos = 0; pos < ix_.owners.size(); pos++) {
            entry_state &s = state_[pos];
            if (s.point == NONE || (!s.readable && !s.involved))
                continue;
            if ((pos & 1023) == 0 && stopped())
                return false;
            file_evidence evidence = EVIDENCE_NONE;
            bool opaque = false;
            s.mark = mark_of(pos, evidence, opaque);
            s.opaque = opaque;
            s.text = evidence == EVIDENCE_TEXT;
            s.whole_kind = s.readable && v_.check.check != nullptr && evidence == EVIDENCE_WHOLE;
            s.gone = s.mark == START_ABSENT;
        }
        // A text's read ends where its bytes stop reading as text: nothing that does not
        // own its first cluster is claimed by it there or after, as its copy writes nothing
        // there (one that owns its cluster still cuts it, and says so).
        for (uint32_t pos = 0; pos < ix_.owners.size(); pos++) {
            entry_state &s = state_[pos];
            if (!s.readable || s.gone || !s.text || s.chain)
                continue;
            const uint32_t covers = s.contiguous ? s.in_order : s.reach;
            if (covers <= s.point + 1)
                continue;
            const uint32_t stop = text_end(pos, points_[covers - 1].n);
            if (stopped())
                return false;
            if (stop == NONE)
                continue;
            const auto at = std::lower_bound(points_.begin() + s.point + 1, points_.begin() + covers, stop,
                                             [](const point &p, const uint32_t c) { return p.n < c; });
            s.text_stop = (uint32_t)(at - points_.begin());
        }
        contest(m);
        for (const shared_cell &c : shared_)
            for (const uint32_t pos : {c.f, c.g})
                if (!state_[pos].gone)
                    state_[pos].contested = true;
        return true;
    }

    // The clusters past their first ones that a kept chain shares with another kept chain
    // or with another read (shared_): each is a claim as a first cluster inside a read is.
    // The first clusters among them are the points' claims already. False when the pass
    // stopped (or the chains' bound was passed: bounded_).
    bool share_chains() {
        shared_.clear();
        struct cell {
            uint32_t cluster, pos;
            uint64_t at;
        };
        std::vector<cell> cells;
        for (uint32_t pos = 0; pos < ix_.owners.size(); pos++) {
            if (!state_[pos].readable || !state_[pos].chain)
                continue;
            walk_chain_clusters(pos, [&](const uint32_t c, const uint64_t at) {
                if (point_at(c) == NONE)
                    cells.push_back({c, pos, at});
                return true;
            });
            if (bounded_)
                return false;
        }
        if (cells.empty())
            return true;
        std::sort(cells.begin(), cells.end(), [](const cell &a, const cell &b) {
            return a.cluster != b.cluster ? a.cluster < b.cluster : a.pos < b.pos;
        });
        // Two chains at one cluster.
        for (size_t k = 0; k < cells.size();) {
            size_t e = k;
            while (e < cells.size() && cells[e].cluster == cells[k].cluster)
                e++;
            for (size_t a = k; a < e; a++)
                for (size_t b = a + 1; b < e; b++) {
                    if (++chain_steps_ > CHAIN_STEPS_MAX) {
                        bounded_ = true;
                        return false;
                    }
                    shared_.push_back({cells[a].pos, cells[b].pos, cells[a].at, cells[b].at});
                }
            k = e;
        }
        // A chain and a read of free clusters from its first: the read begun at point i of
        // k clusters takes the free clusters from there while fewer than k lie before them
        // (in a row only, for a file stored contiguous).
        std::vector<uint32_t> reads;
        for (uint32_t pos = 0; pos < ix_.owners.size(); pos++)
            if (state_[pos].readable && !state_[pos].chain)
                reads.push_back(pos);
        std::sort(reads.begin(), reads.end(),
                  [&](const uint32_t a, const uint32_t b) { return state_[a].point < state_[b].point; });
        const uint32_t m = (uint32_t)points_.size();
        std::vector<uint32_t> active;
        size_t next = 0;
        uint32_t at_point = NONE; // the last point at or before the cell's cluster
        uint64_t before = 0;      // the free clusters from the first point's to the cell's
        uint64_t counted_to = 0;  // before counts the free clusters below this one
        for (const cell &c : cells) {
            if (stopped())
                return false;
            while (at_point + 1 < m && points_[at_point + 1].n <= c.cluster) {
                at_point++;
                before = points_[at_point].before;
                counted_to = points_[at_point].n + 1ull;
            }
            if (at_point == NONE)
                continue;
            before += free_.count(counted_to, c.cluster);
            counted_to = c.cluster;
            const uint64_t index = before + 1; // c's place among the free clusters
            while (next < reads.size() && state_[reads[next]].point <= at_point)
                active.push_back(reads[next++]);
            size_t kept = 0;
            for (const uint32_t r : active) {
                if (++chain_steps_ > CHAIN_STEPS_MAX) {
                    bounded_ = true;
                    return false;
                }
                const point &p = points_[state_[r].point];
                const uint64_t k = clusters_of(r);
                const uint64_t taken = state_[r].contiguous ? std::min<uint64_t>(k, p.run) : k;
                const uint64_t into = index - p.before; // clusters of r's read before c
                if (into >= taken)
                    continue; // past its end, for this and every later cell
                active[kept++] = r;
                if (state_[r].contiguous && c.cluster - p.n >= p.run)
                    continue;
                shared_.push_back({c.pos, r, c.at, into * v_.space.cluster_size});
            }
            active.resize(kept);
        }
        return true;
    }

    // The first cluster of text entry pos's read, up to cluster last, whose bytes do not
    // read as text with those before them (read as its copy reads them: in order, past the
    // clusters in use unless the file lay in a row), or NONE.
    uint32_t text_end(const uint32_t pos, const uint32_t last) {
        const uint32_t cs = v_.space.cluster_size;
        std::vector<unsigned char> bytes(cs);
        text_reader text;
        uint64_t left = ix_.owners[pos].size;
        const bool skips = !state_[pos].contiguous;
        for (uint64_t c = ix_.owners[pos].cluster; left > 0 && c <= last && usable(c); c++) {
            if (!free_.free((uint32_t)c)) {
                if (!skips)
                    break;
                continue;
            }
            if (((c - ix_.owners[pos].cluster) & 1023) == 0 && stopped())
                return NONE;
            const uint32_t length = (uint32_t)std::min<uint64_t>(cs, left);
            if (v_.disk->pread(v_.disk, bytes.data(), length, v_.space.offset(v_.space.volume, (uint32_t)c)) !=
                (int)length)
                return NONE;
            text.feed(bytes.data(), length);
            if (!text.reads())
                return (uint32_t)c;
            left -= length;
        }
        return NONE;
    }

    // Hands mark every entry at a point that a read begun at an earlier point covers
    // (reach_from[i]: the points before this one are covered by a read begun at point i),
    // in one sweep.
    template <typename Mark> void covered(const std::vector<uint32_t> &reach_from, Mark mark) {
        uint32_t furthest = 0;
        for (uint32_t j = 0; j < (uint32_t)points_.size(); j++) {
            if (furthest > j)
                for (uint32_t g = points_[j].lo; g < points_[j].hi; g++)
                    mark(g);
            furthest = std::max(furthest, reach_from[j]);
        }
    }

    // Which entries some other entry's verdict may turn on: an entry whose first cluster
    // no longer shows its kind (gone) decides nothing, so an entry is contested only when
    // it shares its first cluster with a standing entry, when its read covers a standing
    // entry's first cluster, or when a standing read covers its own. The reads along kept
    // chains are all taken as contested.
    void contest(const uint32_t m) {
        std::vector<uint32_t> standing_at(m, 0);
        for (uint32_t pos = 0; pos < ix_.owners.size(); pos++)
            if (state_[pos].point != NONE && !state_[pos].gone)
                standing_at[state_[pos].point]++;
        std::vector<uint64_t> standing_before(m + 1, 0);
        for (uint32_t j = 0; j < m; j++)
            standing_before[j + 1] = standing_before[j] + standing_at[j];
        std::vector<uint32_t> reach_from(m + 1, 0);
        for (uint32_t pos = 0; pos < ix_.owners.size(); pos++) {
            entry_state &s = state_[pos];
            if (s.point == NONE || s.gone)
                continue;
            const uint32_t i = s.point;
            if (standing_at[i] > 1 || s.chained)
                s.contested = true;
            if (!s.readable || s.chain)
                continue;
            const uint32_t covers = s.contiguous ? s.in_order : s.reach;
            if (covers > i + 1) {
                if (standing_before[covers] - standing_before[i + 1] > 0)
                    s.contested = true;
                reach_from[i] = std::max(reach_from[i], covers);
            }
        }
        covered(reach_from, [&](const uint32_t g) {
            if (!state_[g].gone)
                state_[g].contested = true;
        });
    }

    // answer: 1 vouched, 0 refused, -1 the check could not be run. A read that was not
    // checked does not vouch, yet nothing refused it: its guess claims as a read that
    // nothing decides does, and a file of a kind with a whole-file check counts as failed.
    void record(const uint32_t pos, const int answer, const byte_ranges *unverified = nullptr) {
        entry_state &s = state_[pos];
        const bool ok = answer > 0;
        if (ok && unverified != nullptr)
            s.blind = holding_whole_clusters(*unverified, v_.space.cluster_size, ix_.owners[pos].size);
        s.vouches = ok;
        s.unchecked = answer < 0;
        log_info("The whole-file check %s %s%s.\n",
                 ok ? "vouches for" : s.unchecked ? "could not be run on" : "does not vouch for",
                 path(pos).c_str(), s.guessed ? "'s guess past the clusters in use" : "");
        if (!ok && !s.whole_kind)
            return;
        if (s.unchecked) {
            fail(pos, NOT_WHOLE_UNCHECKED, NONE, UINT64_MAX, WEIGHT_REFUSED);
            return;
        }
        s.refused = !ok;
        claim_verdict &v = ix_.verdicts[ix_.owners[pos].entry];
        v.whole = ok ? claim_verdict::WHOLE_VOUCHED : claim_verdict::WHOLE_REFUSED;
        v.guessed = s.guessed;
        v.unverified = s.blind;
        if (!ok)
            fail(pos, NOT_WHOLE_NOT_ITS_KIND, NONE, UINT64_MAX, WEIGHT_REFUSED);
    }

    // The source of a file's read as its copy takes it, for a check.
    read_source source_of(const uint32_t pos) const {
        read_source source = {&v_, ix_.owners[pos].cluster, ix_.owners[pos].size, read_rules(pos)};
        source.rules.guess_only = state_[pos].guessed;
        return source;
    }

    // Asks the whole-file check of every deleted file that some other entry's verdict may
    // turn on (contested), on its read as its copy takes it: batched where the check
    // answers many together. A file whose format has a whole-file check and that nothing
    // contests is left to the check of what its copy writes (WHOLE_LATER): the answer
    // decides only whether it counts. A read that cannot reach its size is not asked: no
    // check vouches for it.
    bool ask() {
        if (v_.check.check == nullptr || bounded_)
            return true;
        std::vector<uint32_t> asked;
        for (uint32_t pos = 0; pos < ix_.owners.size(); pos++) {
            const entry_state &s = state_[pos];
            if (!s.readable || s.gone || !s.reaches)
                continue;
            if (s.contested) {
                asked.push_back(pos);
            } else if (s.whole_kind) {
                ix_.verdicts[ix_.owners[pos].entry].whole = claim_verdict::WHOLE_LATER;
            }
        }
        if (asked.empty())
            return true;
        if (v_.check.many == nullptr && v_.check.answers == nullptr) {
            for (const uint32_t pos : asked) {
                if (stopped())
                    return false;
                read_source source = source_of(pos);
                record(pos, v_.check.check(v_.check.context, source.size, read_source_walk,
                                           &source) ? 1 : 0);
            }
            return true;
        }
        std::vector<read_source> sources;
        sources.reserve(asked.size());
        std::vector<uint64_t> sizes;
        std::vector<candidate_source> walks(asked.size(), read_source_walk);
        std::vector<void *> contexts;
        for (const uint32_t pos : asked) {
            sources.push_back(source_of(pos));
            sizes.push_back(sources.back().size);
        }
        for (read_source &s : sources)
            contexts.push_back(&s);
        std::vector<signed char> answers(asked.size(), 0);
        std::vector<byte_ranges> unverified(asked.size());
        if (v_.check.covered != nullptr) {
            v_.check.covered(v_.check.context, asked.size(), sizes.data(), walks.data(), contexts.data(),
                             answers.data(), unverified.data());
        } else if (v_.check.answers != nullptr) {
            v_.check.answers(v_.check.context, asked.size(), sizes.data(), walks.data(),
                             contexts.data(), answers.data());
        } else {
            std::unique_ptr<bool[]> results(new bool[asked.size()]);
            v_.check.many(v_.check.context, asked.size(), sizes.data(), walks.data(),
                          contexts.data(), results.get());
            for (size_t i = 0; i < asked.size(); i++)
                answers[i] = results[i] ? 1 : 0;
        }
        if (stopped())
            return false;
        for (size_t i = 0; i < asked.size(); i++)
            record(asked[i], answers[i], &unverified[i]);
        return true;
    }

    void fail(const uint32_t pos, const not_whole_reason reason, const uint32_t other,
              const uint64_t limit, const unsigned int weight) {
        claim_verdict &v = ix_.verdicts[ix_.owners[pos].entry];
        v.failed = true;
        v.limit = std::min(v.limit, limit);
        if (weight > v.weight) {
            v.weight = weight;
            v.reason = reason;
            v.other = other != NONE ? ix_.owners[other].entry : UINT32_MAX;
        }
    }
    void void_entry(const uint32_t pos, const not_whole_reason reason, const uint32_t other) {
        state_[pos].gone = true;
        fail(pos, reason, other, 0, WEIGHT_VOID);
    }
    // F and G both claim a cluster that nothing decides: both count as failed.
    void undecided(const uint32_t f, const uint32_t g, const uint64_t f_limit = UINT64_MAX) {
        fail(f, NOT_WHOLE_UNDECIDED, g, f_limit, WEIGHT_UNDECIDED);
        fail(g, NOT_WHOLE_UNDECIDED, f, UINT64_MAX, WEIGHT_UNDECIDED);
    }
    // Whether a standing entry owns its first cluster against a read that does not vouch:
    // its own read vouches, or its fixed start is there and its format has no whole-file
    // check that could refuse it (one that has must vouch).
    bool strong(const uint32_t pos) const {
        const entry_state &s = state_[pos];
        return s.vouches || (s.mark == START_PRESENT && !s.whole_kind);
    }
    // The bytes of F's read (begun at point i) before point j.
    uint64_t offset(const uint32_t i, const uint32_t j) const {
        return (points_[j].before - points_[i].before) * v_.space.cluster_size;
    }
    // Whether the cluster at byte at of the vouching read pos lies wholly inside bytes its
    // check did not verify: its vouch does not decide that cluster.
    bool blind_at(const uint32_t pos, const uint64_t at) const {
        const entry_state &s = state_[pos];
        if (!s.vouches || s.blind.empty())
            return false;
        const uint64_t size = ix_.owners[pos].size;
        if (at >= size)
            return false;
        const uint64_t end = std::min<uint64_t>(at + v_.space.cluster_size, size);
        for (const auto &u : s.blind)
            if (u.first <= at && end <= u.second)
                return true;
        return false;
    }
    bool blind_point(const uint32_t pos, const uint32_t j) const {
        const entry_state &s = state_[pos];
        return !s.blind.empty() && !s.chain && j > s.point && j < s.reach && blind_at(pos, offset(s.point, j));
    }
    // The first clusters of other entries that lie in clusters a vouching read's check did
    // not verify are taken as against a read that nothing vouches for: an entry that owns
    // its first cluster (its own read vouches, or its start shows and nothing could refuse
    // it) ends the read before it; any other stands against it, and nothing decides.
    void decide_blind() {
        for (uint32_t pos = 0; pos < ix_.owners.size(); pos++) {
            const entry_state &s = state_[pos];
            if (!s.readable || s.gone || !s.vouches || s.blind.empty())
                continue;
            auto meet = [&](const uint32_t j, const uint64_t at) {
                for (uint32_t g = points_[j].lo; g < points_[j].hi; g++) {
                    if (g == pos || state_[g].gone)
                        continue;
                    if (strong(g))
                        fail(pos, NOT_WHOLE_UNVERIFIED_OWNED, g, at, WEIGHT_CUT);
                    else {
                        fail(pos, NOT_WHOLE_UNVERIFIED_UNDECIDED, g, UINT64_MAX, WEIGHT_UNDECIDED);
                        fail(g, NOT_WHOLE_UNDECIDED, pos, UINT64_MAX, WEIGHT_UNDECIDED);
                    }
                }
            };
            if (s.chain) {
                walk_chain(pos, [&](const uint32_t j, const uint64_t at) {
                    if (blind_at(pos, at))
                        meet(j, at);
                    return true;
                });
                continue;
            }
            // Only the points that lie in its blind ranges: found by the free clusters before
            // them, which grow with the points, so that the cost is the claims there.
            const uint64_t cs = v_.space.cluster_size, base = points_[s.point].before;
            for (const auto &u : s.blind) {
                const uint64_t from = base + (u.first + cs - 1) / cs;
                const auto first = std::lower_bound(points_.begin() + s.point + 1, points_.end(), from,
                                                    [](const point &p, const uint64_t b) { return p.before < b; });
                for (uint32_t j = (uint32_t)(first - points_.begin());
                     j < s.reach && j < points_.size() && (points_[j].before - base) * cs < u.second; j++)
                    if (blind_point(pos, j))
                        meet(j, offset(s.point, j));
            }
        }
    }
    uint32_t standing(const uint32_t j, const bool want_strong) const {
        for (uint32_t g = points_[j].lo; g < points_[j].hi; g++)
            if (!state_[g].gone && strong(g) == want_strong)
                return g;
        return NONE;
    }

    bool decide() {
        if (bounded_) {
            // The chains' bound stopped the pass: every deleted file counts as failed.
            ix_.complete = false;
            ix_.verdicts.clear();
            log_warning("Claims: the kept chains of the deleted files pass %llu steps: every "
                        "deleted file counts as failed.\n",
                        (unsigned long long)CHAIN_STEPS_MAX);
            return true;
        }
        const uint32_t m = (uint32_t)points_.size();
        // Entries whose own first cluster shows another file's bytes: when a claim names
        // them they are not written; otherwise a text is written as read (a format with a
        // fixed start the copy tells by itself).
        for (uint32_t pos = 0; pos < ix_.owners.size(); pos++) {
            const entry_state &s = state_[pos];
            if (!s.gone)
                continue;
            if (s.involved)
                fail(pos, NOT_WHOLE_OVERWRITTEN, NONE, 0, WEIGHT_VOID);
            else if (s.readable && s.text)
                fail(pos, NOT_WHOLE_FOREIGN_START, NONE, UINT64_MAX, WEIGHT_VOID);
        }
        decide_blind();
        // A read that vouches owns the first clusters of the entries inside it whose own
        // reads do not; where both vouch, neither owns and both count as failed.
        {
            uint32_t best = NONE; // the vouching read, begun before, that reaches furthest
            std::vector<uint32_t> vouching_at(m, NONE);
            for (uint32_t pos = 0; pos < ix_.owners.size(); pos++) {
                const entry_state &s = state_[pos];
                if (!s.readable || s.gone || !s.vouches)
                    continue;
                if (s.chain) {
                    walk_chain(pos, [&](const uint32_t j, uint64_t at) {
                        if (blind_at(pos, at))
                            return true; // decided by decide_blind
                        for (uint32_t g = points_[j].lo; g < points_[j].hi; g++) {
                            if (state_[g].gone)
                                continue;
                            if (state_[g].vouches)
                                undecided(pos, g);
                            else
                                void_entry(g, NOT_WHOLE_OWNED, pos);
                        }
                        return true;
                    });
                    continue;
                }
                uint32_t &at = vouching_at[s.point];
                if (at == NONE || state_[at].reach < s.reach)
                    at = pos;
            }
            if (bounded_)
                return decide();
            for (uint32_t j = 0; j < m; j++) {
                if ((j & 1023) == 0 && stopped())
                    return false;
                if (best != NONE && state_[best].reach > j && !blind_point(best, j))
                    for (uint32_t g = points_[j].lo; g < points_[j].hi; g++) {
                        if (state_[g].gone)
                            continue;
                        if (state_[g].vouches)
                            fail(g, NOT_WHOLE_UNDECIDED, best, UINT64_MAX, WEIGHT_UNDECIDED);
                        else
                            void_entry(g, NOT_WHOLE_OWNED, best);
                    }
                if (vouching_at[j] != NONE &&
                    (best == NONE || state_[vouching_at[j]].reach > state_[best].reach))
                    best = vouching_at[j];
            }
            // A vouching read with another vouching entry inside it.
            std::vector<uint32_t> next_vouched(m + 1, NONE);
            for (uint32_t j = m; j-- > 0;) {
                next_vouched[j] = next_vouched[j + 1];
                for (uint32_t g = points_[j].lo; g < points_[j].hi; g++)
                    if (!state_[g].gone && state_[g].vouches)
                        next_vouched[j] = g;
            }
            for (uint32_t pos = 0; pos < ix_.owners.size(); pos++) {
                const entry_state &s = state_[pos];
                if (!s.readable || s.gone || !s.vouches || s.chain || s.point + 1 >= m)
                    continue;
                const uint32_t g = next_vouched[s.point + 1];
                if (g != NONE && state_[g].point < s.reach && !blind_point(pos, state_[g].point))
                    fail(pos, NOT_WHOLE_UNDECIDED, g, UINT64_MAX, WEIGHT_UNDECIDED);
            }
        }
        // Entries that share a first cluster: only their reads tell them apart (a start
        // there may be either's). A read that vouches owns it against those that do not;
        // otherwise every one of them is written as read and counts as failed.
        for (uint32_t j = 0; j < m; j++) {
            const point &p = points_[j];
            if (p.hi - p.lo < 2)
                continue;
            std::vector<uint32_t> standing_here, vouching;
            bool any_read = false;
            for (uint32_t g = p.lo; g < p.hi; g++)
                if (!state_[g].gone) {
                    standing_here.push_back(g);
                    any_read = any_read || state_[g].readable;
                    if (state_[g].vouches)
                        vouching.push_back(g);
                }
            if (standing_here.size() < 2 || !any_read)
                continue;
            const std::vector<uint32_t> &undecided_here = vouching.empty() ? standing_here : vouching;
            for (const uint32_t g : standing_here) {
                if (!vouching.empty() && !state_[g].vouches)
                    void_entry(g, NOT_WHOLE_OWNED, vouching[0]);
                else if (undecided_here.size() > 1)
                    fail(g, NOT_WHOLE_UNDECIDED,
                         undecided_here[g == undecided_here[0] ? 1 : 0], UINT64_MAX,
                         WEIGHT_UNDECIDED);
            }
        }
        // Clusters that a kept chain shares with another read past both first clusters: a
        // read that vouches owns them against one that does not, which ends before them;
        // where both vouch, or neither, nothing decides and both count as failed (a read
        // made later by both stamps ending the other's before them). A guess that its own
        // check refused claims nothing past its clusters in order.
        for (const shared_cell &c : shared_) {
            const entry_state &f = state_[c.f], &g = state_[c.g];
            if (f.gone || g.gone)
                continue;
            if (!g.chain && !g.vouches && g.whole_kind && !g.unchecked &&
                c.g_at >= std::min<uint64_t>(clusters_of(c.g), points_[g.point].run) * v_.space.cluster_size)
                continue;
            // A vouch counts here only where its check verified the cluster.
            const bool f_vouches = f.vouches && !blind_at(c.f, c.f_at);
            const bool g_vouches = g.vouches && !blind_at(c.g, c.g_at);
            if (f_vouches != g_vouches) {
                const uint32_t loser = f_vouches ? c.g : c.f;
                const bool blind = (loser == c.f ? f : g).vouches;
                fail(loser, blind ? NOT_WHOLE_UNVERIFIED_OWNED : NOT_WHOLE_OWNED, f_vouches ? c.f : c.g,
                     f_vouches ? c.g_at : c.f_at, WEIGHT_CUT);
                continue;
            }
            const uint64_t f_made = ix_.owners[c.f].made, g_made = ix_.owners[c.g].made;
            const bool stamped = f_made != 0 && g_made != 0 && f_made != g_made && !f.vouches;
            fail(c.f, NOT_WHOLE_UNDECIDED, c.g, stamped && g_made > f_made ? c.f_at : UINT64_MAX, WEIGHT_UNDECIDED);
            fail(c.g, NOT_WHOLE_UNDECIDED, c.f, stamped && f_made > g_made ? c.g_at : UINT64_MAX, WEIGHT_UNDECIDED);
        }
        // What stands at each first cluster against reads that do not vouch.
        std::vector<uint64_t> weak_made(m, 0);
        for (uint32_t j = 0; j < m; j++) {
            point &p = points_[j];
            for (uint32_t g = p.lo; g < p.hi; g++) {
                if (state_[g].gone)
                    continue;
                if (strong(g))
                    p.strong = true;
                else {
                    p.weak = true;
                    p.weak_made = std::max(p.weak_made, ix_.owners[g].made);
                }
            }
            weak_made[j] = p.weak_made;
        }
        // Beside the weak points: those where a weak entry stands that its own check did not
        // refuse (a refused read claims nothing against a file whose start shows), and those
        // where an opaque entry stands.
        std::vector<uint32_t> next_strong(m + 1, m), next_weak(m + 1, m), next_firm(m + 1, m),
            next_opaque(m + 1, m);
        for (uint32_t j = m; j-- > 0;) {
            next_strong[j] = points_[j].strong ? j : next_strong[j + 1];
            next_weak[j] = points_[j].weak ? j : next_weak[j + 1];
            bool firm = false, opaque = false;
            for (uint32_t g = points_[j].lo; g < points_[j].hi; g++)
                if (!state_[g].gone && !strong(g)) {
                    firm = firm || !state_[g].refused;
                    opaque = opaque || state_[g].opaque;
                }
            next_firm[j] = firm ? j : next_firm[j + 1];
            next_opaque[j] = opaque ? j : next_opaque[j + 1];
        }
        std::vector<uint32_t> opaque_to(m, 0), opaque_by(m, NONE);
        const first_above later(weak_made);
        // Each read that does not vouch stands up to the first cluster that an entry owns;
        // every entry that nothing decides before it counts as failed with it. A read that
        // its whole-file check refuses stands only in order: its guess claims nothing. A G
        // made later by both creation stamps ends the read before its first cluster, and
        // the entries after it still count as failed.
        std::vector<uint32_t> standing_to(m, 0), standing_by(m, NONE);
        for (uint32_t pos = 0; pos < ix_.owners.size(); pos++) {
            const entry_state &s = state_[pos];
            if (!s.readable || s.gone || s.vouches)
                continue;
            if ((pos & 1023) == 0 && stopped())
                return false;
            const uint32_t i = s.point;
            const uint64_t made = ix_.owners[pos].made;
            if (s.chain) {
                uint64_t limit = UINT64_MAX;
                walk_chain(pos, [&](const uint32_t j, const uint64_t at) {
                    const uint32_t owner = standing(j, true);
                    if (owner != NONE) {
                        fail(pos, NOT_WHOLE_OWNED, owner, at, WEIGHT_CUT);
                        return false;
                    }
                    for (uint32_t g = points_[j].lo; g < points_[j].hi; g++) {
                        if (state_[g].gone)
                            continue;
                        const uint64_t g_made = ix_.owners[g].made;
                        if (limit == UINT64_MAX && made != 0 && g_made > made)
                            limit = at;
                        undecided(pos, g, limit);
                    }
                    return true;
                });
                continue;
            }
            const uint32_t stands = (s.whole_kind && !s.unchecked) || s.contiguous ? s.in_order : s.reach;
            const uint32_t cut = next_strong[i + 1 < m ? i + 1 : m];
            const uint32_t end = std::min({stands, cut, s.text_stop});
            // A guess that claims nothing is still written as it reads, and a cluster that
            // another entry is shown to own ends it there as it ends a read in order.
            const uint32_t written = s.contiguous ? s.in_order : s.reach;
            if (cut < written)
                fail(pos, NOT_WHOLE_OWNED, standing(cut, true), offset(i, cut), WEIGHT_CUT);
            // An entry whose first cluster shows nothing of any kind is claimed by every read
            // written over it, a guess that claims nothing else too.
            const uint32_t over = std::min({written, cut, s.text_stop});
            if (i + 1 < m && next_opaque[i + 1] < over) {
                const uint32_t first = next_opaque[i + 1];
                uint32_t g = points_[first].lo;
                while (g + 1 < points_[first].hi && (state_[g].gone || !state_[g].opaque))
                    g++;
                fail(pos, NOT_WHOLE_UNDECIDED, g, UINT64_MAX, WEIGHT_UNDECIDED);
                if (over > opaque_to[i]) {
                    opaque_to[i] = over;
                    opaque_by[i] = pos;
                }
            }
            // Against a read whose start shows, an entry that its own check refused stands
            // for nothing.
            const std::vector<uint32_t> &weak_from = s.mark == START_PRESENT && !s.whole_kind ? next_firm : next_weak;
            if (i + 1 < m && weak_from[i + 1] < end) {
                const uint32_t first = weak_from[i + 1];
                const uint32_t when = made != 0 ? later.find(i + 1, end, made) : NONE;
                fail(pos, NOT_WHOLE_UNDECIDED, standing(first, false),
                     when != NONE ? offset(i, when) : UINT64_MAX, WEIGHT_UNDECIDED);
                if (end > standing_to[i]) {
                    standing_to[i] = end;
                    standing_by[i] = pos;
                }
            }
        }
        if (bounded_)
            return decide();
        // The entries that nothing decides, inside a read that stands over them, and the
        // opaque ones inside a read written over them.
        uint32_t by = NONE, to = 0, opaque_by_now = NONE, opaque_to_now = 0;
        for (uint32_t j = 0; j < m; j++) {
            if (to > j && points_[j].weak)
                for (uint32_t g = points_[j].lo; g < points_[j].hi; g++)
                    if (!state_[g].gone && !strong(g))
                        fail(g, NOT_WHOLE_UNDECIDED, by, UINT64_MAX, WEIGHT_UNDECIDED);
            if (opaque_to_now > j)
                for (uint32_t g = points_[j].lo; g < points_[j].hi; g++)
                    if (!state_[g].gone && state_[g].opaque)
                        fail(g, NOT_WHOLE_UNDECIDED, opaque_by_now, UINT64_MAX, WEIGHT_UNDECIDED);
            if (standing_to[j] > to) {
                to = standing_to[j];
                by = standing_by[j];
            }
            if (opaque_to[j] > opaque_to_now) {
                opaque_to_now = opaque_to[j];
                opaque_by_now = opaque_by[j];
            }
        }
        // An entry whose name tells no kind and whose first cluster shows none, nor reads as
        // text, with nothing standing against it: nothing tells that its bytes are one file's
        // (an entry whose name entries were reused, over the middle of another file). It is
        // written as read and counted as failed.
        for (uint32_t pos = 0; pos < ix_.owners.size(); pos++)
            if (state_[pos].opaque && !state_[pos].gone)
                fail(pos, NOT_WHOLE_NO_KIND, NONE, UINT64_MAX, WEIGHT_UNDECIDED);
        size_t failed = 0;
        for (const auto &v : ix_.verdicts)
            failed += v.second.failed ? 1 : 0;
        log_info("Claims: %zu first clusters of deleted entries looked at, %zu files not known "
                 "to be whole.\n", (size_t)m, failed);
        return true;
    }

    first_cluster_index &ix_;
    const claim_volume &v_;
    free_map free_;
    std::vector<point> points_;        // by cluster
    std::vector<entry_state> state_;   // by place in owners
    std::vector<uint32_t> next_gap_;   // the first point after j with a cluster in use before it
    std::vector<unsigned char> head_;
    // A cluster past the first ones that kept chain f shares with read g (a chain's too),
    // the bytes of each read before it.
    struct shared_cell {
        uint32_t f, g;
        uint64_t f_at, g_at;
    };
    std::vector<shared_cell> shared_;
    uint64_t chain_steps_ = 0;
    bool bounded_ = false;
};

} // namespace

bool decide_claims(first_cluster_index &index, const claim_volume &volume) {
    index.verdicts.clear();
    index.foreign_starts.clear();
    index.decided = false;
    if (volume.check.batch != nullptr)
        volume.check.batch(volume.check.context, true);
    const bool done = claims(index, volume).run();
    if (volume.check.batch != nullptr)
        volume.check.batch(volume.check.context, false);
    return done;
}
