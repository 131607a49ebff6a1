// fat_claims.cpp - finding the claims of a volume's deleted files and deciding them.
#include "browse/fat_claims.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "browse/start_signature.h"
#include "core/log.h"

namespace {

// F's read reaches G's first cluster offset bytes in (0: the two share it); f and g are
// places in the index's owners. guessed: the cluster lies past a cluster in use, in the
// guess that skips the clusters in use (F's read in order ends before it).
struct claim {
    uint32_t f;
    uint32_t g;
    uint64_t offset;
    bool guessed;
};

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

enum content_answer {
    NOT_LOOKED,  // a side is overwritten: the claim does not stand
    G_OWNS,
    F_OWNS,
    UNDECIDED
};

// Why an entry is not written at all, and how strongly that is known.
struct void_mark {
    not_whole_reason reason = NOT_WHOLE_OTHER;
    uint32_t other = UINT32_MAX; // place in owners
    bool set = false;
};

const unsigned int WEIGHT_UNDECIDED = 1;
const unsigned int WEIGHT_CUT = 2;
const unsigned int WEIGHT_VOID = 3;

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

const char *answer_text(const content_answer a) {
    switch (a) {
    case G_OWNS:
        return "the cluster holds the other entry's start: it is the other entry's";
    case F_OWNS:
        return "the file's read vouches whole: the cluster is the file's";
    case UNDECIDED:
        return "content does not decide";
    case NOT_LOOKED:
        break;
    }
    return "one of them is overwritten";
}

class claims {
public:
    claims(first_cluster_index &index, const claim_volume &volume) : ix_(index), v_(volume) {}

    bool run() {
        if (!find())
            return false;
        if (!decide())
            return false;
        ix_.decided = true;
        return true;
    }

private:
    const first_cluster_index::entry_info &info(const uint32_t pos) const {
        return ix_.entries[ix_.owners[pos].entry];
    }
    bool readable(const uint32_t pos) const {
        const first_cluster_index::entry_info &e = info(pos);
        return e.deleted && !e.is_folder && ix_.owners[pos].size > 0;
    }
    bool usable(const uint64_t n) const { return n >= 2 && n <= v_.space.last_cluster; }
    bool in_use(const uint32_t n) const {
        return v_.space.in_use != nullptr
                   ? v_.space.in_use(v_.disk, v_.partition, v_.space.volume, n)
                   : v_.space.entry(v_.disk, v_.partition, v_.space.volume, n) != 0;
    }
    bool stopped() const { return v_.stop != nullptr && v_.stop(); }
    std::string path(const uint32_t pos) const { return ix_.path_of(ix_.owners[pos].entry); }

    walk_rules read_rules(const uint32_t pos) const {
        walk_rules rules;
        rules.deleted = true;
        rules.contiguous = info(pos).contiguous;
        const uint32_t first = ix_.owners[pos].cluster;
        rules.chain = v_.chains && !rules.contiguous && usable(first) &&
                      v_.space.entry(v_.disk, v_.partition, v_.space.volume, first) != 0;
        return rules;
    }

    // The places in owners of the entries whose first cluster is n.
    std::pair<uint32_t, uint32_t> at(const uint32_t n) const {
        const auto lo = std::lower_bound(ix_.owners.begin(), ix_.owners.end(), n,
                                         [](const cluster_owner &o, const uint32_t c) {
                                             return o.cluster < c;
                                         });
        auto hi = lo;
        while (hi != ix_.owners.end() && hi->cluster == n)
            ++hi;
        return {(uint32_t)(lo - ix_.owners.begin()), (uint32_t)(hi - ix_.owners.begin())};
    }

    void add_at(const uint32_t pos, const uint32_t n, const uint64_t offset, const bool guessed) {
        const auto range = at(n);
        for (uint32_t j = range.first; j < range.second; j++)
            if (j != pos)
                list_.push_back({pos, j, offset, guessed});
    }

    // Every deleted file's read, as the walk of its copy takes it, with the other entries'
    // first clusters inside it. A read in order goes on past the clusters in use as its guess
    // would (unless its file lay in a row): whether or not the guess is taken, the file may
    // have been written there, over what another entry's first cluster held. It jumps from
    // one first cluster to the next, counting the free clusters between them, so a file with
    // none in reach costs a lookup.
    bool find() {
        const uint32_t cs = v_.space.cluster_size;
        if (cs == 0)
            return true;
        free_map free(v_);
        for (uint32_t pos = 0; pos < ix_.owners.size(); pos++) {
            if (!readable(pos))
                continue;
            if ((pos & 1023) == 0 && stopped())
                return false;
            const cluster_owner &o = ix_.owners[pos];
            if (!usable(o.cluster))
                continue;
            const uint64_t clusters = (o.size + cs - 1) / cs;
            const walk_rules rules = read_rules(pos);
            if (rules.chain) {
                if (in_use(o.cluster))
                    continue;
                cluster_set seen;
                seen.mark(o.cluster);
                uint32_t c = o.cluster;
                for (uint64_t k = 0;;) {
                    add_at(pos, c, k * cs, false);
                    if (++k >= clusters)
                        break;
                    const uint32_t next = v_.space.entry(v_.disk, v_.partition, v_.space.volume, c);
                    if (!usable(next) || in_use(next) || !seen.mark(next))
                        break;
                    c = next;
                }
                continue;
            }
            const auto here = at(o.cluster);
            uint32_t k = here.second;
            if ((here.second - here.first < 2 && k >= ix_.owners.size()) || !free.free(o.cluster))
                continue;
            add_at(pos, o.cluster, 0, false);
            uint64_t taken = 1;      // clusters of the read before c
            uint64_t c = o.cluster + 1;
            bool guessed = false;    // past a cluster in use
            while (taken < clusters && k < ix_.owners.size()) {
                const uint32_t n = ix_.owners[k].cluster;
                if (n > v_.space.last_cluster)
                    break;
                const uint64_t between = free.count(c, n);
                if (taken + between >= clusters)
                    break;
                const auto there = at(n);
                k = there.second;
                const bool taken_by_live = !free.free(n);
                if (between != n - c || taken_by_live) {
                    if (rules.contiguous)
                        break;
                    guessed = true;
                }
                taken += between;
                c = (uint64_t)n + 1;
                if (taken_by_live)
                    continue;
                add_at(pos, n, taken * cs, guessed);
                taken++;
            }
        }
        return true;
    }

    start_mark mark(const uint32_t pos) {
        const auto have = marks_.find(pos);
        if (have != marks_.end())
            return have->second;
        start_mark m = START_NO_SIGNATURE;
        const uint32_t n = ix_.owners[pos].cluster;
        if (info(pos).is_folder) {
            if (v_.reads_as_folder != nullptr)
                m = v_.reads_as_folder(v_, n) ? START_PRESENT : START_ABSENT;
        } else if (usable(n)) {
            unsigned char head[512];
            const uint32_t length = v_.space.cluster_size < sizeof(head) ? v_.space.cluster_size
                                                                         : (uint32_t)sizeof(head);
            const uint64_t at = v_.space.offset(v_.space.volume, n);
            if (v_.disk->pread(v_.disk, head, length, at) == (int)length)
                m = start_signature_of(info(pos).name.c_str(), head, length);
        }
        marks_[pos] = m;
        return m;
    }

    // The file's read in order, or (guessed) its guess past the clusters in use, as a check
    // takes it.
    read_source source_of(const uint32_t pos, const bool guessed) const {
        read_source source = {&v_, ix_.owners[pos].cluster, ix_.owners[pos].size, read_rules(pos)};
        source.rules.guess_only = guessed;
        return source;
    }
    std::unordered_map<uint32_t, bool> &known(const bool guessed) {
        return guessed ? guess_vouched_ : vouched_;
    }
    void record(const uint32_t pos, const bool guessed, const bool ok) {
        known(guessed)[pos] = ok;
        log_info("The whole-file check %s %s%s.\n", ok ? "vouches for" : "does not vouch for",
                 path(pos).c_str(), guessed ? "'s guess past the clusters in use" : "");
    }

    // Whether the vouching check passes on the file's read in order, or (guessed) on its
    // guess past the clusters in use.
    bool vouches(const uint32_t pos, const bool guessed = false) {
        if (!readable(pos) || v_.check.check == nullptr)
            return false;
        const auto have = known(guessed).find(pos);
        if (have != known(guessed).end())
            return have->second;
        read_source source = source_of(pos, guessed);
        record(pos, guessed,
               v_.check.check(v_.check.context, source.size, read_source_walk, &source));
        return known(guessed)[pos];
    }

    // Asks at once every check that the answers to the standing claims will ask, where the
    // check can answer many together.
    void ask_all(const std::unordered_map<uint32_t, void_mark> &gone) {
        if (v_.check.check == nullptr || v_.check.many == nullptr)
            return;
        std::vector<std::pair<uint32_t, bool>> asked;
        std::unordered_set<uint64_t> seen;
        auto ask = [&](const uint32_t pos, const bool guessed) {
            if (readable(pos) && known(guessed).count(pos) == 0 &&
                seen.insert((uint64_t)pos << 1 | guessed).second)
                asked.push_back({pos, guessed});
        };
        for (const claim &c : list_) {
            if (gone.count(c.f) != 0 || gone.count(c.g) != 0 ||
                (c.offset > 0 && mark(c.g) == START_PRESENT))
                continue;
            ask(c.f, c.guessed);
            ask(c.g, false);
        }
        if (asked.empty())
            return;
        std::vector<read_source> sources;
        sources.reserve(asked.size());
        std::vector<uint64_t> sizes;
        std::vector<candidate_source> walks(asked.size(), read_source_walk);
        std::vector<void *> contexts;
        for (const auto &a : asked) {
            sources.push_back(source_of(a.first, a.second));
            sizes.push_back(sources.back().size);
        }
        for (read_source &s : sources)
            contexts.push_back(&s);
        std::unique_ptr<bool[]> results(new bool[asked.size()]);
        v_.check.many(v_.check.context, asked.size(), sizes.data(), walks.data(), contexts.data(),
                      results.get());
        for (size_t i = 0; i < asked.size(); i++)
            record(asked[i].first, asked[i].second, results[i]);
    }

    // What the content says of one claim that stands on both sides.
    content_answer answer(const claim &c) {
        // Inside F's read, G's start is not F's bytes. At a shared first cluster the start
        // there may be either's (a thumbnail is a JPEG whatever its name says), so only
        // the whole-file checks tell.
        if (c.offset > 0 && mark(c.g) == START_PRESENT)
            return G_OWNS;
        const bool vf = vouches(c.f, c.guessed);
        const bool vg = vouches(c.g);
        if (vf && !vg)
            return F_OWNS;
        if (vg && !vf)
            return G_OWNS;
        return UNDECIDED;
    }

    void fail(const uint32_t pos, const not_whole_reason reason, const uint32_t other,
              const uint64_t limit, const unsigned int weight) {
        claim_verdict &v = ix_.verdicts[ix_.owners[pos].entry];
        v.failed = true;
        v.limit = std::min(v.limit, limit);
        if (weight > v.weight) {
            v.weight = weight;
            v.reason = reason;
            v.other = other != UINT32_MAX ? ix_.owners[other].entry : UINT32_MAX;
        }
    }

    bool decide() {
        // Entries whose own first cluster shows another file's bytes.
        std::unordered_map<uint32_t, void_mark> gone;
        for (const claim &c : list_)
            for (const uint32_t pos : {c.f, c.g})
                if (gone.count(pos) == 0 && mark(pos) == START_ABSENT) {
                    gone[pos].set = true;
                    gone[pos].reason = NOT_WHOLE_OVERWRITTEN;
                }
        ask_all(gone);
        if (stopped())
            return false;
        std::vector<content_answer> answers(list_.size(), NOT_LOOKED);
        for (size_t i = 0; i < list_.size(); i++) {
            if (stopped())
                return false;
            const claim &c = list_[i];
            if (gone.count(c.f) != 0 || gone.count(c.g) != 0)
                continue;
            answers[i] = answer(c);
            log_info("Claim: the %s of %s reaches the first cluster %u of %s, %llu bytes in: "
                     "%s.\n", c.guessed ? "guess" : "read", path(c.f).c_str(),
                     ix_.owners[c.g].cluster, path(c.g).c_str(), (unsigned long long)c.offset,
                     answer_text(answers[i]));
        }
        // What a file's read shows to be its own is not the other entry's.
        for (size_t i = 0; i < list_.size(); i++) {
            const claim &c = list_[i];
            if (answers[i] == F_OWNS && gone.count(c.g) == 0)
                gone[c.g] = {NOT_WHOLE_OWNED, c.f, true};
            else if (answers[i] == G_OWNS && c.offset == 0 && gone.count(c.f) == 0)
                gone[c.f] = {NOT_WHOLE_OWNED, c.g, true};
        }
        for (const auto &g : gone)
            fail(g.first, g.second.reason, g.second.other, 0, WEIGHT_VOID);
        // Each read in order: it stands up to the first cluster that it is shown not to
        // own, or that an entry made later names where nothing decides.
        for (size_t i = 0; i < list_.size();) {
            const uint32_t f = list_[i].f;
            size_t end = i;
            while (end < list_.size() && list_[end].f == f)
                end++;
            if (gone.count(f) == 0) {
                const cluster_owner &of = ix_.owners[f];
                for (size_t k = i; k < end; k++) {
                    const claim &c = list_[k];
                    if (gone.count(c.g) != 0)
                        continue; // an overwritten entry's claim does not stand
                    if (answers[k] == G_OWNS) {
                        fail(f, NOT_WHOLE_OWNED, c.g, c.offset, WEIGHT_CUT);
                        break;
                    }
                    if (answers[k] != UNDECIDED)
                        continue;
                    const cluster_owner &og = ix_.owners[c.g];
                    const bool later = og.made != 0 && of.made != 0 && og.made > of.made;
                    fail(c.g, NOT_WHOLE_UNDECIDED, f, UINT64_MAX, WEIGHT_UNDECIDED);
                    fail(f, NOT_WHOLE_UNDECIDED, c.g, later ? c.offset : UINT64_MAX,
                         WEIGHT_UNDECIDED);
                    if (later)
                        break;
                }
            }
            i = end;
        }
        if (!list_.empty())
            log_info("Claims: %zu found, %zu files not known to be whole.\n", list_.size(),
                     ix_.verdicts.size());
        return true;
    }

    first_cluster_index &ix_;
    const claim_volume &v_;
    std::vector<claim> list_;
    std::unordered_map<uint32_t, start_mark> marks_;
    std::unordered_map<uint32_t, bool> vouched_;
    std::unordered_map<uint32_t, bool> guess_vouched_;
};

} // namespace

bool decide_claims(first_cluster_index &index, const claim_volume &volume) {
    index.verdicts.clear();
    index.decided = false;
    if (volume.check.batch != nullptr)
        volume.check.batch(volume.check.context, true);
    const bool done = claims(index, volume).run();
    if (volume.check.batch != nullptr)
        volume.check.batch(volume.check.context, false);
    return done;
}
