// jpeg_seams.cpp - the seam watch of a JPEG's decode: libjpeg's entropy decoder wrapped, so
// that each MCU's coefficients are seen as they are decoded, without holding the picture.
#include "evidence/jpeg_seams.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "evidence/check_jpeg.h"

// The watch calls through the two leading members of libjpeg's entropy decoder, which
// jpeglib.h keeps opaque. libjpeg-turbo has kept them as they are from its first release
// to its 3.x series; another library, or a later series, needs its layout read again.
#if !defined(LIBJPEG_TURBO_VERSION_NUMBER) || LIBJPEG_TURBO_VERSION_NUMBER < 1005000 ||                        \
    LIBJPEG_TURBO_VERSION_NUMBER >= 4000000
#error "the seam watch knows the entropy decoder of libjpeg-turbo 1.5 to 3.x only"
#endif

namespace carve_check {

namespace {

struct entropy_view {
    void (*start_pass)(j_decompress_ptr);
    boolean (*decode_mcu)(j_decompress_ptr, JBLOCKROW *);
};

// The natural position of each coefficient in zigzag order.
const int ZIGZAG[DCTSIZE2] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                              12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                              35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                              58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The rows of MCUs held of a scan that codes DC values: the row judged and one on each side,
// and the row being decoded.
const int RING = 4;
// Seams are looked for where the decode crosses a multiple of this many bytes of its input:
// a volume's clusters are multiples of it, and a cluster of another file starts at one.
const uint64_t SEAM_STEP = 512;
// The MCUs left out on each side of a seam's column: the decode of foreign bytes takes a few
// MCUs to fall back into step with the picture's own codes after them.
const int SEAM_MARGIN = 6;
// The fewest MCUs on each side of a seam that its step is measured over.
const int SEAM_SIDE_MIN = 8;
// How far beyond its noise a step must stand, in standard errors, on both row boundaries.
const double SEAM_T = 6.0;
// The least step, in DC units, and how far the step's two measures may differ (a share of
// the larger).
const double SEAM_STEP_MIN = 2.0;
const double SEAM_LEVELS_MIN = 2.0;
const double SEAM_AGREE = 0.35;
// How much fewer of a moved side's differences may lie past half its step than the steady
// side's would.
const double SEAM_SHARE_SLACK = 0.15;
// The MCUs on each side of a step's column that place it.
const unsigned SEAM_LOCAL = 8;
// A refinement scan's run of blocks that gain no coefficient is coded by one symbol and
// the run's correction bits: past this many blocks, a run that spent a bit a block more
// than its corrections was decoded from bytes of no such run (zeros decode as one symbol
// a block). The slack covers the bytes that the decoder reads ahead.
const uint64_t QUIET_BLOCKS_MIN = 128;
const uint64_t QUIET_SLACK_BITS = 160;
// A refinement scan of DC values: this many blocks in a row whose DC differs from the last
// few of its component, all given the same bit, are no picture's (each bit is as likely 0
// as 1; a value seen again, as a gradient's rows of blocks repeat theirs, may well repeat
// its bit).
const uint64_t SAME_BIT_MAX = 256;
const int SAME_BIT_RECENT = 4;
// A refinement scan of AC coefficients: this many new coefficients in a row all of one sign,
// with this many blocks among them that each gained several, are no picture's (a smooth
// gradient gives one coefficient a block the same sign, and a wide one of fine tables,
// such as a sky at quality 90 or 100, some hundreds of them in a row with a few blocks
// gaining several).
const uint64_t SAME_SIGN_MAX = 1024;
const uint64_t SAME_SIGN_BLOCKS = 16;

// A progressive picture's DC scan gives no block's edges: a step it shows is held until the
// component's first scan of AC coefficients of vertical frequency, which gives them, and
// refused only if the edges step there too (a picture's own stripes and ripples move the
// DC values of a row, their edges run on). This many are held at once; more are let go.
const int PENDING_MAX = 16;

struct seam_pending {
    bool held = false;
    int component = 0;    // in the frame
    unsigned h = 1, v = 1; // the component's blocks across and down an MCU of the DC scan
    uint64_t m = 0;       // the MCU row judged
    unsigned left_end = 0, right_from = 0, moved_to = 0;
    double step = 0;
    float *edges = nullptr; // 4 rows of MCU columns: the bottom of block row mv - 1, the top
                            // of mv, the bottom of (m + 1)v - 1 and the top of (m + 1)v
    char what[JMSG_LENGTH_MAX] = {0};
};

struct seam_watch {
    void (*start_pass)(j_decompress_ptr) = nullptr;
    boolean (*decode_mcu)(j_decompress_ptr, JBLOCKROW *) = nullptr;
    unsigned cols_max = 0;
    // The scan at work.
    int Ss = 0, Se = 0, Ah = 0, Al = 0;
    bool dc = false; // it codes DC values from nothing
    int comps = 0;
    unsigned cols = 0, rows = 0;
    unsigned restart = 0; // MCUs between restart markers, 0 for none
    uint64_t mcu = 0;     // MCUs decoded of the scan
    int comp_of_block[D_MAX_BLOCKS_IN_MCU] = {0};
    bool in_band[DCTSIZE2] = {false}; // by natural position
    int blocks_of_comp[MAX_COMPS_IN_SCAN] = {0};
    uint64_t next_step = 0;
    // RING rows of MAX_COMPS_IN_SCAN components' mean DC per MCU, and of the marks of MCUs
    // where the decode crossed a multiple of SEAM_STEP bytes.
    float *value = nullptr;
    unsigned char *crossed = nullptr;
    // The prefix sums of two rows' clipped vertical differences and their squares.
    double *sum = nullptr, *square = nullptr;
    double *scratch = nullptr; // a row's differences, for their median
    JBLOCK before[D_MAX_BLOCKS_IN_MCU];
    // A refinement scan of AC coefficients: the run of blocks that gain no coefficient, its
    // blocks, the bits of its corrections and where its bytes start.
    uint64_t quiet_blocks = 0, quiet_bits = 0, quiet_from = 0;
    uint64_t last_read = 0; // where the decode stood after the last MCU
    // A refinement scan of DC values: the blocks in a row whose DC differs from the block
    // before it, all given the same bit, and that bit.
    uint64_t same_bit = 0;
    // A refinement scan of AC coefficients: the coefficients it made in a row all of one
    // sign, that sign, and the blocks among them that gained more than one.
    uint64_t same_sign = 0, same_sign_multi = 0;
    int last_sign = 0;
    int last_bit = -1;
    int last_dc[MAX_COMPS_IN_SCAN][SAME_BIT_RECENT] = {{0}};
    int last_dc_at[MAX_COMPS_IN_SCAN] = {0};

    // A scan that codes whole blocks: of each MCU, besides its mean DC, the mean brightness
    // of its top and bottom rows of pixels, in DC units (from the DC and the coefficients of
    // vertical frequency of its top and bottom blocks), and the weights that give them.
    bool edges = false;
    float *top = nullptr, *bottom = nullptr;
    double weight[MAX_COMPS_IN_SCAN][DCTSIZE] = {{0}};
    int mcu_width[MAX_COMPS_IN_SCAN] = {0}, mcu_height[MAX_COMPS_IN_SCAN] = {0};
    // A progressive picture's steps held for their edges, and whether the scan at work gives
    // the edges of its one component.
    seam_pending pending[PENDING_MAX];
    int pendings = 0;
    bool gives_edges = false;

    size_t slot(const uint64_t row, const int comp, const unsigned col) const {
        return ((row % RING) * MAX_COMPS_IN_SCAN + (unsigned)comp) * cols_max + col;
    }
    float &at(const uint64_t row, const int comp, const unsigned col) { return value[slot(row, comp, col)]; }
    // How an MCU of row r differs from the one above it: where the blocks' edges are known,
    // the brightness across the boundary between them (near 0 wherever the picture runs on
    // smoothly, through its edges and stripes too, which the blocks' coefficients carry),
    // else the step of their DC values.
    double up(const uint64_t r, const int comp, const unsigned col) const {
        return edges ? (double)top[slot(r, comp, col)] - (double)bottom[slot(r - 1, comp, col)]
                     : (double)value[slot(r, comp, col)] - (double)value[slot(r - 1, comp, col)];
    }
};

seam_watch *watch_of(j_decompress_ptr c) { return (seam_watch *)((jpeg_decoder *)c->client_data)->seams; }

[[noreturn]] void seam_refuse(j_decompress_ptr c, const char *what) {
    jpeg_decoder *d = (jpeg_decoder *)c->client_data;
    snprintf(d->message, sizeof(d->message), "%s", what);
    longjmp(d->jump, 1);
}

// The scan that libjpeg has just started.
void seam_scan_start(j_decompress_ptr c, seam_watch *w) {
    w->Ss = c->Ss, w->Se = c->Se, w->Ah = c->Ah, w->Al = c->Al;
    w->dc = c->Ss == 0 && c->Ah == 0;
    for (int z = 0; z < DCTSIZE2; z++)
        w->in_band[ZIGZAG[z]] = z >= c->Ss && z <= c->Se;
    w->comps = c->comps_in_scan;
    w->cols = c->MCUs_per_row;
    w->rows = c->MCU_rows_in_scan;
    w->restart = c->restart_interval;
    w->mcu = 0;
    for (int k = 0; k < MAX_COMPS_IN_SCAN; k++)
        w->blocks_of_comp[k] = 0;
    for (int b = 0; b < c->blocks_in_MCU && b < D_MAX_BLOCKS_IN_MCU; b++) {
        w->comp_of_block[b] = c->MCU_membership[b];
        w->blocks_of_comp[c->MCU_membership[b]]++;
    }
    jpeg_decoder *d = (jpeg_decoder *)c->client_data;
    const uint64_t read = d->pulled - d->src.bytes_in_buffer;
    w->next_step = (read / SEAM_STEP + 1) * SEAM_STEP;
    w->last_read = read;
    w->quiet_blocks = w->quiet_bits = 0;
    w->same_bit = 0;
    w->last_bit = -1;
    w->same_sign = w->same_sign_multi = 0;
    w->last_sign = 0;
    for (int k = 0; k < MAX_COMPS_IN_SCAN; k++)
        for (int r = 0; r < SAME_BIT_RECENT; r++)
            w->last_dc[k][r] = 0;
    if (w->cols > w->cols_max)
        w->dc = false; // never: the widest scan is counted when the watch starts
    // A sequential scan's blocks come whole: the mean of a block's top row of pixels is its
    // DC and sum over v of sqrt(2) cos(v pi / 16) Q(0,v) / Q(0,0) times its coefficient of
    // vertical frequency v, its bottom row's the same with the odd terms negated.
    w->edges = w->dc && !c->progressive_mode;
    w->gives_edges = c->progressive_mode && c->Ah == 0 && c->Ss >= 1 && c->Ss <= 2 && c->Se >= 2 &&
                     c->comps_in_scan == 1 && w->pendings > 0;
    if (w->gives_edges) {
        const JQUANT_TBL *q = c->cur_comp_info[0]->quant_table;
        w->gives_edges = q != nullptr && q->quantval[0] != 0;
        for (int v = 1; w->gives_edges && v < DCTSIZE; v++)
            w->weight[0][v] = std::sqrt(2.0) * std::cos(v * M_PI / 16) * q->quantval[v * DCTSIZE] / q->quantval[0];
    }
    for (int k = 0; k < w->comps && w->edges; k++) {
        const jpeg_component_info *info = c->cur_comp_info[k];
        const JQUANT_TBL *q = info != nullptr ? info->quant_table : nullptr;
        if (q == nullptr || q->quantval[0] == 0) {
            w->edges = false;
            break;
        }
        w->mcu_width[k] = w->comps > 1 ? info->MCU_width : 1;
        w->mcu_height[k] = w->comps > 1 ? info->MCU_height : 1;
        w->weight[k][0] = 0;
        for (int v = 1; v < DCTSIZE; v++)
            w->weight[k][v] = std::sqrt(2.0) * std::cos(v * M_PI / 16) * q->quantval[v * DCTSIZE] / q->quantval[0];
    }
}

// The coefficients that a progressive scan changed in one block, against what its band and
// its bits allow: nothing outside the band; in a first scan, values of its precision; in a
// refinement, a zero made +-1 of its bit, or a value given that bit on its side.
bool seam_changes_ok(const seam_watch *w, const JCOEF *was, const JCOEF *now) {
    const int bit = 1 << w->Al;
    for (int k = 0; k < DCTSIZE2; k++) {
        if (was[k] == now[k])
            continue;
        if (!w->in_band[k])
            return false;
        if (w->Ah == 0)
            continue;
        if (k == 0) {
            if (now[k] != (JCOEF)(was[k] | bit))
                return false;
            continue;
        }
        if (was[k] == 0) {
            if (now[k] != bit && now[k] != -bit)
                return false;
        } else if ((was[k] & bit) != 0 || now[k] != (was[k] > 0 ? was[k] + bit : was[k] - bit)) {
            return false;
        }
    }
    return true;
}

// The clipped difference of a component's DC between an MCU and the one above it (rows r
// and r - 1 held).
double seam_up(seam_watch *w, const uint64_t r, const int comp, const unsigned col, const double clip) {
    const double v = w->up(r, comp, col);
    return v > clip ? clip : v < -clip ? -clip : v;
}

// Fills the prefix sums of row r's clipped differences against the row above.
void seam_prefix(seam_watch *w, const uint64_t r, const int comp, const double clip, const int which) {
    double *sum = w->sum + which * (w->cols_max + 1), *square = w->square + which * (w->cols_max + 1);
    sum[0] = 0, square[0] = 0;
    for (unsigned x = 0; x < w->cols; x++) {
        const double v = seam_up(w, r, comp, x, clip);
        sum[x + 1] = sum[x] + v;
        square[x + 1] = square[x] + v * v;
    }
}

// Mean and squared standard error of the prefix sums' values over [from, to).
void seam_mean(const seam_watch *w, const int which, const unsigned from, const unsigned to, double &mean,
               double &error) {
    const double *sum = w->sum + which * (w->cols_max + 1), *square = w->square + which * (w->cols_max + 1);
    const double n = (double)(to - from);
    mean = (sum[to] - sum[from]) / n;
    const double var = (square[to] - square[from]) / n - mean * mean;
    error = (var > 0.25 ? var : 0.25) / n;
}

// The robust spread of a component's vertical differences over row r: the mean of their
// absolute values clipped at a generous bound.
double seam_spread(seam_watch *w, const uint64_t r, const int comp) {
    double total = 0;
    for (unsigned x = 0; x < w->cols; x++)
        total += std::fabs(w->up(r, comp, x));
    return total / w->cols;
}

double seam_median(seam_watch *w, const uint64_t r, const int comp, const unsigned from, const unsigned to);

// The share of the differences of row r against row r - 1 over [from, to) that lie past
// ref + above, on sign's side.
double seam_share(seam_watch *w, const uint64_t r, const int comp, const unsigned from, const unsigned to,
                  const double ref, const double above, const double sign) {
    double on = 0;
    for (unsigned x = from; x < to; x++)
        if ((w->up(r, comp, x) - ref) * sign > above)
            on++;
    return on / (double)(to - from);
}

// Whether the side [from, to) of row r's differences moved by step as a whole against the
// steady side [still_from, still_to): as many of its differences lie past half the step as
// would if each of the steady side's were moved by the step (a drawing's boxes, whose
// edges step only some of a side, leave the rest where the steady side is).
bool seam_moved(seam_watch *w, const uint64_t r, const int comp, const unsigned from, const unsigned to,
                const unsigned still_from, const unsigned still_to, const double step) {
    const double sign = step > 0 ? 1 : -1, half = std::fabs(step) / 2;
    const double ref = seam_median(w, r, comp, still_from, still_to);
    const double expected = seam_share(w, r, comp, still_from, still_to, ref, -half, sign);
    return seam_share(w, r, comp, from, to, ref, half, sign) >= expected - SEAM_SHARE_SLACK;
}

// The median of the differences of row r against row r - 1 over [from, to).
double seam_median(seam_watch *w, const uint64_t r, const int comp, const unsigned from, const unsigned to) {
    for (unsigned x = from; x < to; x++)
        w->scratch[x - from] = w->up(r, comp, x);
    const unsigned n = to - from;
    std::nth_element(w->scratch, w->scratch + n / 2, w->scratch + n);
    return w->scratch[n / 2];
}

// Holds a progressive DC scan's step for its edges.
void seam_hold(j_decompress_ptr c, seam_watch *w, const int comp, const uint64_t m, const unsigned left_end,
               const unsigned right_from, const unsigned moved_to, const double step, const char *what) {
    for (seam_pending &p : w->pending) {
        if (p.held)
            continue;
        const jpeg_component_info *info = c->cur_comp_info[comp];
        p.held = true;
        p.component = info->component_index;
        p.h = w->comps > 1 ? (unsigned)info->MCU_width : 1;
        p.v = w->comps > 1 ? (unsigned)info->MCU_height : 1;
        p.m = m;
        p.left_end = left_end, p.right_from = right_from;
        // The last MCU column may lack blocks of its own in the component's scans.
        p.moved_to = std::min(moved_to, (unsigned)(info->width_in_blocks / p.h));
        p.step = step;
        for (size_t k = 0; k < 4 * (size_t)w->cols_max; k++)
            p.edges[k] = 0;
        snprintf(p.what, sizeof(p.what), "%s", what);
        w->pendings++;
        return;
    }
}

// The least step of a component's DC values, in their units, that counts as a seam:
// SEAM_STEP_MIN, and SEAM_LEVELS_MIN grey levels of its pixels (a DC value is eight times
// its block's mean level over its quantiser: a picture of fine tables, quality 100 say,
// steps its smooth shadings' DC values by a dozen units across a row's boundary).
double seam_step_min(const jpeg_component_info *info) {
    const JQUANT_TBL *q = info != nullptr ? info->quant_table : nullptr;
    if (q == nullptr || q->quantval[0] == 0)
        return SEAM_STEP_MIN;
    return std::max(SEAM_STEP_MIN, 8.0 * SEAM_LEVELS_MIN / q->quantval[0]);
}

// Mean and squared standard error of values over [from, to).
void seam_plain_mean(const double *values, const unsigned from, const unsigned to, double &mean, double &error) {
    double sum = 0, square = 0;
    for (unsigned x = from; x < to; x++)
        sum += values[x], square += values[x] * values[x];
    const double n = (double)(to - from);
    mean = sum / n;
    const double var = square / n - mean * mean;
    error = (var > 0.25 ? var : 0.25) / n;
}

// A held step once its edges are in: refused if the edges step as the DC values did, on
// both boundaries.
void seam_judge_held(j_decompress_ptr c, seam_watch *w, seam_pending &p) {
    p.held = false;
    w->pendings--;
    if (p.moved_to < p.right_from + SEAM_SIDE_MIN)
        return;
    const unsigned cols = w->cols_max;
    double *above = w->scratch, *below = w->sum; // cols_max and 2 * (cols_max + 1) values
    for (unsigned x = 0; x < p.moved_to; x++) {
        above[x] = ((double)p.edges[cols + x] - (double)p.edges[x]) / p.h;
        below[x] = ((double)p.edges[3 * cols + x] - (double)p.edges[2 * cols + x]) / p.h;
    }
    double a_r, a_re, a_l, a_le, b_r, b_re, b_l, b_le;
    seam_plain_mean(above, p.right_from, p.moved_to, a_r, a_re);
    seam_plain_mean(above, 0, p.left_end, a_l, a_le);
    seam_plain_mean(below, p.right_from, p.moved_to, b_r, b_re);
    seam_plain_mean(below, 0, p.left_end, b_l, b_le);
    const double a = a_r - a_l, b = b_l - b_r;
    const double ta = a / std::sqrt(a_re + a_le), tb = b / std::sqrt(b_re + b_le);
    const double least = seam_step_min(&c->comp_info[p.component]);
    if (std::fabs(a) < least || std::fabs(b) < least || (a > 0) != (b > 0) || (a > 0) != (p.step > 0))
        return;
    if (std::fabs(ta) < SEAM_T || std::fabs(tb) < SEAM_T)
        return;
    if (std::fabs(a - b) > SEAM_AGREE * std::max(std::fabs(a), std::fabs(b)))
        return;
    seam_refuse(c, p.what);
}

// What a progressive scan of one component's first AC coefficients gives of the held steps'
// edges: the block at row br, column bc of the component.
void seam_edges_in(j_decompress_ptr c, seam_watch *w, const JCOEF *q) {
    const uint64_t br = w->mcu / w->cols;
    const unsigned bc = (unsigned)(w->mcu % w->cols);
    const int component = c->cur_comp_info[0]->component_index;
    double top = q[0], bottom = q[0];
    for (int v = 1; v < DCTSIZE; v++) {
        const double term = w->weight[0][v] * q[v * DCTSIZE];
        top += term;
        bottom += (v & 1) ? -term : term;
    }
    for (seam_pending &p : w->pending) {
        if (!p.held || p.component != component)
            continue;
        const unsigned x = bc / p.h;
        const uint64_t first = p.m * p.v;
        if (x < w->cols_max) {
            if (br + 1 == first)
                p.edges[x] += (float)bottom;
            if (br == first)
                p.edges[w->cols_max + x] += (float)top;
            if (br + 1 == first + p.v)
                p.edges[2 * w->cols_max + x] += (float)bottom;
            if (br == first + p.v)
                p.edges[3 * w->cols_max + x] += (float)top;
        }
        if (br == first + p.v && bc + 1 == w->cols)
            seam_judge_held(c, w, p);
    }
}

// Judges row m of a DC scan (rows m - 1 to m + 1 held) at each column where the decode
// crossed a multiple of SEAM_STEP: the picture's DC values from there on stepping by one
// constant per component, the step seen on the boundary above row m right of the column
// and on the boundary below it left of the column, the rest of both boundaries steady.
void seam_judge_row(j_decompress_ptr c, seam_watch *w, const uint64_t m) {
    if (m < 1 || m + 1 >= w->rows || w->cols < 2 * (SEAM_SIDE_MIN + SEAM_MARGIN))
        return;
    bool any = false;
    for (unsigned x = 0; x < w->cols; x++)
        any = any || w->crossed[(m % RING) * w->cols_max + x] != 0;
    if (!any)
        return;
    for (int comp = 0; comp < w->comps; comp++) {
        const double clip = 4 * (seam_spread(w, m, comp) + seam_spread(w, m + 1, comp)) / 2 + 4;
        // Row m against row m - 1, then row m + 1 against row m.
        seam_prefix(w, m, comp, clip, 0);
        seam_prefix(w, m + 1, comp, clip, 1);
        for (unsigned x = 0; x < w->cols; x++) {
            if (w->crossed[(m % RING) * w->cols_max + x] == 0)
                continue;
            const unsigned x0 = x;
            if (x0 < SEAM_SIDE_MIN + SEAM_MARGIN || x0 + SEAM_MARGIN + SEAM_SIDE_MIN > w->cols)
                continue;
            // The step's start is a few MCUs past the crossing.
            const unsigned left_end = x0 - SEAM_MARGIN > SEAM_SIDE_MIN ? x0 - SEAM_MARGIN : SEAM_SIDE_MIN;
            const unsigned right_from = x0 + SEAM_MARGIN;
            // The step lasts to the next restart marker, or to the scan's end: through row
            // m + 1 whole (that row's left side then steps against row m), or to an end
            // within row m (row m + 1 then steps back against row m's right side). Ends
            // within row m + 1 are left alone.
            const uint64_t start = m * w->cols + x0, row_end = (m + 1) * w->cols;
            uint64_t end = (uint64_t)w->rows * w->cols;
            if (w->restart != 0)
                end = std::min(end, (start / w->restart + 1) * w->restart);
            bool through = true;
            unsigned moved_to = w->cols;
            if (end <= row_end)
                through = false, moved_to = (unsigned)(end - m * w->cols);
            else if (end < row_end + w->cols)
                continue;
            if (moved_to < right_from + SEAM_SIDE_MIN)
                continue;
            double a_r, a_re, a_l, a_le, b_r, b_re, b_l, b_le;
            seam_mean(w, 0, right_from, moved_to, a_r, a_re);
            seam_mean(w, 0, 0, left_end, a_l, a_le);
            seam_mean(w, 1, right_from, moved_to, b_r, b_re);
            seam_mean(w, 1, 0, left_end, b_l, b_le);
            const double a = a_r - a_l, b = b_l - b_r;
            const double ta = a / std::sqrt(a_re + a_le), tb = b / std::sqrt(b_re + b_le);
            const double least = seam_step_min(c->cur_comp_info[comp]);
            if (std::fabs(a) < least || std::fabs(b) < least || (a > 0) != (b > 0))
                continue;
            if (std::fabs(ta) < SEAM_T || std::fabs(tb) < SEAM_T)
                continue;
            if (std::fabs(a - b) > SEAM_AGREE * std::max(std::fabs(a), std::fabs(b)))
                continue;
            // Most of each side's MCUs moved, not a few edges that a drawing's boxes make.
            const double sign = a > 0 ? 1 : -1;
            if (!seam_moved(w, m, comp, right_from, moved_to, 0, left_end, a))
                continue;
            if (through ? !seam_moved(w, m + 1, comp, 0, left_end, right_from, w->cols, b)
                        : !seam_moved(w, m + 1, comp, right_from, moved_to, 0, left_end, -b))
                continue;
            // Where the step is: the column of the boundary below row m where its differences
            // step the most over SEAM_LOCAL MCUs on each side, near the crossing; the boundary
            // above row m must step there too (the two boundaries of a drawing's boxes, side
            // by side and one row apart, step at their own columns, a gap between).
            unsigned at = 0;
            double best = 0;
            const unsigned look_from = std::max(SEAM_LOCAL, x0 > SEAM_MARGIN ? x0 - SEAM_MARGIN : 0);
            const unsigned look_to = std::min(moved_to - SEAM_LOCAL, x0 + 4 * SEAM_MARGIN);
            for (unsigned k = look_from; k <= look_to; k++) {
                double l, le, r, re;
                seam_mean(w, 1, k - SEAM_LOCAL, k, l, le);
                seam_mean(w, 1, k, k + SEAM_LOCAL, r, re);
                if ((l - r) * sign > best)
                    best = (l - r) * sign, at = k;
            }
            if (at == 0 || best < std::fabs(b) / 2)
                continue;
            double above, above_e;
            seam_mean(w, 0, at, at + SEAM_LOCAL, above, above_e);
            if ((above - a_l) * sign < std::fabs(a) / 2)
                continue;
            // The row above the step, which a seam leaves as it was, has no edge of its own
            // there (a drawing's boxes have sides that run down through the rows).
            bool edge = false;
            for (unsigned k = at >= 2 ? at - 2 : 1; k <= at + 2 && k < w->cols; k++)
                edge = edge || std::fabs((double)w->at(m - 1, comp, k) - (double)w->at(m - 1, comp, k - 1)) >=
                                   std::fabs(a + b) / 4;
            if (edge)
                continue;
            char what[JMSG_LENGTH_MAX];
            snprintf(what, sizeof(what),
                     "another picture's coded data: its DC values of component %d step by %.0f from MCU %u of "
                     "row %llu of scan %d on",
                     comp, (a + b) / 2, at, (unsigned long long)m, c->input_scan_number);
            if (!c->progressive_mode)
                seam_refuse(c, what);
            seam_hold(c, w, comp, m, left_end, right_from, moved_to, (a + b) / 2, what);
            break;
        }
    }
}

// Ends a refinement scan's run of blocks that gained no coefficient where the decode stood
// at read: refused when it spent more bits than its corrections and one symbol.
void seam_quiet_end(j_decompress_ptr c, seam_watch *w, const uint64_t read) {
    const uint64_t blocks = w->quiet_blocks, bits = 8 * (read - w->quiet_from);
    // Each correction bit counted twice: where they run to bytes of all ones (a smooth
    // shading's), each such byte is followed by a stuffed zero byte.
    const uint64_t corrections = 2 * w->quiet_bits;
    w->quiet_blocks = w->quiet_bits = 0;
    if (blocks < QUIET_BLOCKS_MIN || bits <= corrections)
        return;
    // Three quarters of a bit a block: an encoder's runs, cut where their corrections fill
    // its buffer, spend well under half.
    if ((bits - corrections) * 4 > 3 * blocks + 4 * QUIET_SLACK_BITS)
        seam_refuse(c, "a refinement scan spends a symbol on each block of a run that gains nothing: foreign bytes");
}

// What a refinement scan did to the blocks of one MCU.
void seam_refined(j_decompress_ptr c, seam_watch *w, JBLOCKROW *data, const int blocks, const uint64_t read) {
    if (w->restart != 0 && w->mcu % w->restart == 0) {
        // A restart marker ends every run.
        seam_quiet_end(c, w, w->last_read);
        w->same_bit = 0;
        w->last_bit = -1;
    }
    if (w->Ss > 0) {
        const JCOEF *was = w->before[0], *now = data[0][0];
        uint64_t corrections = 0;
        int gained = 0;
        for (int k = 1; k < DCTSIZE2; k++) {
            if (!w->in_band[k])
                continue;
            if (was[k] != 0) {
                corrections++;
            } else if (now[k] != 0) {
                gained++;
                const int sign = now[k] > 0 ? 1 : -1;
                if (sign != w->last_sign)
                    w->same_sign = w->same_sign_multi = 0;
                w->last_sign = sign;
                w->same_sign++;
            }
        }
        if (gained > 1 && w->same_sign >= (uint64_t)gained)
            w->same_sign_multi++;
        if (w->same_sign >= SAME_SIGN_MAX && w->same_sign_multi >= SAME_SIGN_BLOCKS)
            seam_refuse(c, "a refinement scan makes a long run of new coefficients all of one sign: foreign bytes");
        if (gained > 0) {
            seam_quiet_end(c, w, w->last_read);
        } else {
            if (w->quiet_blocks == 0)
                w->quiet_from = w->last_read;
            w->quiet_blocks++;
            w->quiet_bits += corrections;
        }
        if (w->mcu + 1 == (uint64_t)w->rows * w->cols)
            seam_quiet_end(c, w, read);
        return;
    }
    for (int b = 0; b < blocks; b++) {
        const int comp = w->comp_of_block[b];
        const int coarse = w->before[b][0], bit = data[b][0][0] != coarse ? 1 : 0;
        bool seen = false;
        for (int r = 0; r < SAME_BIT_RECENT; r++)
            seen = seen || coarse == w->last_dc[comp][r];
        if (seen)
            continue;
        w->last_dc[comp][w->last_dc_at[comp]] = coarse;
        w->last_dc_at[comp] = (w->last_dc_at[comp] + 1) % SAME_BIT_RECENT;
        w->same_bit = bit == w->last_bit ? w->same_bit + 1 : 1;
        w->last_bit = bit;
        if (w->same_bit > SAME_BIT_MAX)
            seam_refuse(c, "a refinement scan gives the same bit to the DC of every block of a stretch: foreign bytes");
    }
}

boolean seam_decode_mcu(j_decompress_ptr c, JBLOCKROW *data) {
    seam_watch *w = watch_of(c);
    const bool progressive = c->progressive_mode;
    const int blocks = c->blocks_in_MCU < D_MAX_BLOCKS_IN_MCU ? c->blocks_in_MCU : D_MAX_BLOCKS_IN_MCU;
    // A refinement is held against the block before it whole. A first scan writes only its
    // band, save where a run overruns the band: libjpeg then writes the last coefficient.
    const bool refining = progressive && w->Ah > 0;
    const bool overrun_seen = progressive && !refining && w->Ss > 0 && w->Se < DCTSIZE2 - 1;
    JCOEF last = 0;
    if (refining)
        for (int b = 0; b < blocks; b++)
            memcpy(w->before[b], data[b], sizeof(JBLOCK));
    else if (overrun_seen)
        last = data[0][0][DCTSIZE2 - 1];
    const boolean done = (*w->decode_mcu)(c, data);
    if (!done)
        return done;
    if (refining) {
        for (int b = 0; b < blocks; b++)
            if (!seam_changes_ok(w, w->before[b], data[b][0]))
                seam_refuse(c, "a progressive scan sets coefficients that its band and bits cannot: foreign bytes");
    } else if (overrun_seen && data[0][0][DCTSIZE2 - 1] != last) {
        seam_refuse(c, "a progressive scan sets coefficients that its band and bits cannot: foreign bytes");
    }
    jpeg_decoder *d = (jpeg_decoder *)c->client_data;
    const uint64_t read = d->pulled - d->src.bytes_in_buffer;
    if (refining)
        seam_refined(c, w, data, blocks, read);
    if (w->gives_edges && w->pendings > 0 && w->cols > 0)
        seam_edges_in(c, w, data[0][0]);
    if (w->dc && w->cols > 0) {
        const uint64_t row = w->mcu / w->cols;
        const unsigned col = (unsigned)(w->mcu % w->cols);
        if (col == 0) {
            if (row >= 2)
                seam_judge_row(c, w, row - 2);
            memset(w->crossed + (row % RING) * w->cols_max, 0, w->cols_max);
        }
        float sums[MAX_COMPS_IN_SCAN] = {0};
        for (int b = 0; b < blocks; b++)
            sums[w->comp_of_block[b]] += (float)data[b][0][0];
        for (int k = 0; k < w->comps; k++)
            w->at(row, k, col) = w->blocks_of_comp[k] > 0 ? sums[k] / (float)w->blocks_of_comp[k] : 0;
        if (w->edges) {
            // A component's blocks in the MCU run left to right, then top to bottom.
            double tops[MAX_COMPS_IN_SCAN] = {0}, bottoms[MAX_COMPS_IN_SCAN] = {0};
            int seen[MAX_COMPS_IN_SCAN] = {0};
            for (int b = 0; b < blocks; b++) {
                const int k = w->comp_of_block[b], j = seen[k]++;
                const JCOEF *q = data[b][0];
                double t = q[0], u = q[0];
                for (int v = 1; v < DCTSIZE; v++) {
                    const double term = w->weight[k][v] * q[v * DCTSIZE];
                    t += term;
                    u += (v & 1) ? -term : term;
                }
                if (j < w->mcu_width[k])
                    tops[k] += t;
                if (j >= (w->mcu_height[k] - 1) * w->mcu_width[k])
                    bottoms[k] += u;
            }
            for (int k = 0; k < w->comps; k++) {
                const size_t at = w->slot(row, k, col);
                w->top[at] = (float)(tops[k] / w->mcu_width[k]);
                w->bottom[at] = (float)(bottoms[k] / w->mcu_width[k]);
            }
        }
        if (read >= w->next_step) {
            w->crossed[(row % RING) * w->cols_max + col] = 1;
            w->next_step = (read / SEAM_STEP + 1) * SEAM_STEP;
        }
        if (w->mcu + 1 == (uint64_t)w->rows * w->cols && w->rows >= 2)
            seam_judge_row(c, w, w->rows - 2);
    }
    w->mcu++;
    w->last_read = read;
    return done;
}

#if JPEG_LIB_VERSION >= 70
#define SEAM_SCALED_SIZE DCT_h_scaled_size
#else
#define SEAM_SCALED_SIZE DCT_scaled_size
#endif

void seam_start_pass(j_decompress_ptr c) {
    seam_watch *w = watch_of(c);
    entropy_view *e = (entropy_view *)c->entropy;
    // A sequential scan's decoder keeps a block's AC coefficients only where the IDCT will
    // use them, which it does not at the 1/8 scale that the check decodes at: it decides
    // when the pass starts, from the components' output block sizes, so these are raised
    // for that call alone (the watch needs the coefficients for the blocks' edges).
    int sizes[MAX_COMPS_IN_SCAN] = {0};
    const bool raise = !c->progressive_mode;
    for (int k = 0; raise && k < c->comps_in_scan; k++) {
        sizes[k] = c->cur_comp_info[k]->SEAM_SCALED_SIZE;
        if (sizes[k] < 2)
            c->cur_comp_info[k]->SEAM_SCALED_SIZE = 2;
    }
    (*w->start_pass)(c);
    for (int k = 0; raise && k < c->comps_in_scan; k++)
        c->cur_comp_info[k]->SEAM_SCALED_SIZE = sizes[k];
    if (e->decode_mcu != seam_decode_mcu) {
        w->decode_mcu = e->decode_mcu;
        e->decode_mcu = seam_decode_mcu;
    }
    seam_scan_start(c, w);
}

} // namespace

void jpeg_seams_watch(jpeg_decoder *d, j_decompress_ptr c) {
    if (d->seams != nullptr || c->entropy == nullptr)
        return;
    seam_watch *w = (seam_watch *)(*c->mem->alloc_small)((j_common_ptr)c, JPOOL_IMAGE, sizeof(seam_watch));
    new (w) seam_watch();
    // The widest row of MCUs a scan may have: one block a MCU of the widest component.
    unsigned cols = c->MCUs_per_row;
    for (int k = 0; k < c->num_components; k++)
        cols = std::max(cols, (unsigned)c->comp_info[k].width_in_blocks);
    w->cols_max = cols + 1;
    w->value = (float *)(*c->mem->alloc_large)((j_common_ptr)c, JPOOL_IMAGE,
                                               sizeof(float) * RING * MAX_COMPS_IN_SCAN * w->cols_max);
    w->crossed = (unsigned char *)(*c->mem->alloc_large)((j_common_ptr)c, JPOOL_IMAGE, RING * w->cols_max);
    w->sum = (double *)(*c->mem->alloc_large)((j_common_ptr)c, JPOOL_IMAGE, sizeof(double) * 2 * (w->cols_max + 1));
    w->square = (double *)(*c->mem->alloc_large)((j_common_ptr)c, JPOOL_IMAGE, sizeof(double) * 2 * (w->cols_max + 1));
    w->scratch = (double *)(*c->mem->alloc_large)((j_common_ptr)c, JPOOL_IMAGE, sizeof(double) * w->cols_max);
    w->top = (float *)(*c->mem->alloc_large)((j_common_ptr)c, JPOOL_IMAGE,
                                             sizeof(float) * RING * MAX_COMPS_IN_SCAN * w->cols_max);
    w->bottom = (float *)(*c->mem->alloc_large)((j_common_ptr)c, JPOOL_IMAGE,
                                                sizeof(float) * RING * MAX_COMPS_IN_SCAN * w->cols_max);
    memset(w->crossed, 0, RING * w->cols_max);
    if (c->progressive_mode)
        for (seam_pending &p : w->pending)
            p.edges = (float *)(*c->mem->alloc_large)((j_common_ptr)c, JPOOL_IMAGE, sizeof(float) * 4 * w->cols_max);
    entropy_view *e = (entropy_view *)c->entropy;
    w->start_pass = e->start_pass;
    w->decode_mcu = e->decode_mcu;
    e->start_pass = seam_start_pass;
    e->decode_mcu = seam_decode_mcu;
    d->seams = w;
    // libjpeg has started the first scan before it made the watch possible: a sequential
    // one is started again if no MCU of it is decoded yet (a progressive decoder's start
    // counts the scans it has seen, so it is never started twice).
    if (!c->progressive_mode && c->input_iMCU_row == 0 && c->input_scan_number <= 1)
        seam_start_pass(c);
    else
        seam_scan_start(c, w);
}

} // namespace carve_check
