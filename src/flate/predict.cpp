// PNG row filters for the predictor-15 image streams: each row is filtered
// five ways and keeps the one whose bytes, read as signed, have the least
// sum of magnitudes; small residues are what deflate codes best.  Flat
// drawings (icons, line art) are the exception: the filters turn their runs
// and repeated rows into varied residues at every edge, and the pixels
// themselves code shorter, so the streams are tried both ways.
#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <cstdlib>
#include <cstring>

#include "base/memory.h"
#include "flate/bands.h"
#include "flate/deflate.h"
#include "flate/workers.h"

namespace pagino {

namespace {

// Images of at most this many filtered bytes are compressed both ways; a
// larger one is judged on kBands bands of about kBandBytes each, thin and
// many so that they meet what the picture holds at any height, each of two
// rows at least so that the rows above are there to match.
constexpr std::uint64_t kTryWhole = std::uint64_t{1} << 19;
constexpr std::uint64_t kBands = 16, kBandBytes = std::uint64_t{1} << 14;

// Rows with filter 0: a zero byte before each.
void unfiltered_rows(const std::uint8_t *pixels, std::uint64_t row_bytes, std::uint64_t height, std::uint8_t *out) {
    for (std::uint64_t y = 0; y < height; ++y) {
        out[y * (row_bytes + 1)] = 0;
        if (row_bytes) std::memcpy(out + y * (row_bytes + 1) + 1, pixels + y * row_bytes, held_size(row_bytes));
    }
}

}  // namespace

// The loops below read only the unfiltered rows, so each byte is
// independent of the others and the compiler codes them for vectors: the
// Paeth choice and the magnitudes are written without branches.
namespace {

inline int paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    const int bc = pb <= pc ? b : c;
    return pa <= pb && pa <= pc ? a : bc;
}

// |v| of the low byte of v read as a signed one.
inline std::uint32_t magnitude(int v) { return static_cast<std::uint32_t>(std::abs(int(std::int8_t(v)))); }

template <unsigned Filter>
void filter_from(const std::uint8_t *row, const std::uint8_t *prev, std::uint64_t x, std::uint64_t row_bytes,
                 unsigned bpp, std::uint8_t *out) {
    for (; x < row_bytes; ++x) {
        const int v = row[x], a = row[x - bpp], b = prev[x], c = prev[x - bpp];
        int pred = 0;
        if constexpr (Filter == 1) pred = a;
        if constexpr (Filter == 2) pred = b;
        if constexpr (Filter == 3) pred = (a + b) >> 1;
        if constexpr (Filter == 4) pred = paeth(a, b, c);
        out[x] = static_cast<std::uint8_t>(v - pred);
    }
}

// The five sums of bytes [x, end) of a row with a row above, at most 2^24
// bytes at a time so that 32-bit sums hold them.
void sums_from(const std::uint8_t *row, const std::uint8_t *prev, std::uint64_t x, std::uint64_t end, unsigned bpp,
               std::uint64_t sum[5]) {
    while (x < end) {
        const std::uint64_t stop = end - x > (std::uint64_t{1} << 24) ? x + (std::uint64_t{1} << 24) : end;
        std::uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0;
        for (; x < stop; ++x) {
            const int v = row[x], a = row[x - bpp], b = prev[x], c = prev[x - bpp];
            s0 += magnitude(v);
            s1 += magnitude(v - a);
            s2 += magnitude(v - b);
            s3 += magnitude(v - ((a + b) >> 1));
            s4 += magnitude(v - paeth(a, b, c));
        }
        sum[0] += s0;
        sum[1] += s1;
        sum[2] += s2;
        sum[3] += s3;
        sum[4] += s4;
    }
}

}  // namespace

void predict_row(unsigned filter, const std::uint8_t *row, const std::uint8_t *prev, std::uint64_t row_bytes,
                 unsigned bpp, std::uint8_t *out) {
    // The first pixel has no left neighbours, and the first row nothing
    // above: those are the bytes a zero row above and zero left stand in for.
    std::uint64_t x = 0;
    const std::uint64_t head = prev ? (bpp < row_bytes ? bpp : row_bytes) : row_bytes;
    for (; x < head; ++x) {
        std::uint8_t a = x >= bpp ? row[x - bpp] : 0;
        std::uint8_t b = prev ? prev[x] : 0;
        std::uint8_t c = prev && x >= bpp ? prev[x - bpp] : 0;
        std::uint8_t pred = 0;
        switch (filter) {
        case 1: pred = a; break;
        case 2: pred = b; break;
        case 3: pred = static_cast<std::uint8_t>((unsigned{a} + b) >> 1); break;
        case 4: pred = static_cast<std::uint8_t>(paeth(a, b, c)); break;
        default: break;
        }
        out[x] = static_cast<std::uint8_t>(row[x] - pred);
    }
    if (x >= row_bytes) return;
    switch (filter) {
    case 1: return filter_from<1>(row, prev, x, row_bytes, bpp, out);
    case 2: return filter_from<2>(row, prev, x, row_bytes, bpp, out);
    case 3: return filter_from<3>(row, prev, x, row_bytes, bpp, out);
    case 4: return filter_from<4>(row, prev, x, row_bytes, bpp, out);
    default: std::memcpy(out + x, row + x, held_size(row_bytes - x));
    }
}

namespace {

// Rows first..end-1 of predict_rows, written from out on: each row's
// choice sees only its own pixels and those of the row above, so any range
// of rows may be filtered apart from the others.
void predict_range(const std::uint8_t *pixels, std::uint64_t row_bytes, std::uint64_t first, std::uint64_t end,
                   unsigned bpp, std::uint8_t *out) {
    for (std::uint64_t y = first; y < end; ++y) {
        const std::uint8_t *row = pixels + y * row_bytes;
        const std::uint8_t *prev = y ? row - row_bytes : nullptr;
        // All five sums in one pass; the first row's Up and Paeth equal None
        // and Sub, and Avg there is half of Sub.
        std::uint64_t sum[5] = {0, 0, 0, 0, 0};
        std::uint64_t x = 0;
        for (; x < row_bytes && x < bpp; ++x) {
            std::uint8_t v = row[x], b = prev ? prev[x] : 0;
            sum[0] += magnitude(v);
            sum[1] += magnitude(v);
            sum[2] += magnitude(static_cast<std::uint8_t>(v - b));
            sum[3] += magnitude(static_cast<std::uint8_t>(v - (b >> 1)));
            sum[4] += magnitude(static_cast<std::uint8_t>(v - b));
        }
        if (prev) {
            sums_from(row, prev, x, row_bytes, bpp, sum);
        } else {
            for (; x < row_bytes; ++x) {
                std::uint8_t v = row[x], a = row[x - bpp];
                sum[0] += magnitude(v);
                sum[1] += magnitude(static_cast<std::uint8_t>(v - a));
                sum[2] += magnitude(v);
                sum[3] += magnitude(static_cast<std::uint8_t>(v - (a >> 1)));
                sum[4] += magnitude(static_cast<std::uint8_t>(v - a));
            }
        }
        unsigned best = 0;
        for (unsigned f = 1; f < 5; ++f)
            if (sum[f] < sum[best]) best = f;
        std::uint8_t *o = out + (y - first) * (row_bytes + 1);
        o[0] = static_cast<std::uint8_t>(best);
        predict_row(best, row, prev, row_bytes, bpp, o + 1);
    }
}

// Rows of about kDeflateBand filtered bytes, at least one: the pieces that
// the filtering of a large picture is shared out in.
std::uint64_t rows_per_piece(std::uint64_t row_bytes) {
    const std::uint64_t r = kDeflateBand / (row_bytes + 1);
    return r ? r : 1;
}

// predict_rows or unfiltered_rows of a large picture, the pieces on several
// threads.
bool filter_shared(const std::uint8_t *pixels, std::uint64_t row_bytes, std::uint64_t height, unsigned bpp,
                   bool predict, std::uint8_t *out) {
    const std::uint64_t per = rows_per_piece(row_bytes), pieces = (height + per - 1) / per;
    return share_tasks(pieces, 0, [&](std::uint64_t k, int) {
        const std::uint64_t first = k * per, end = height - first < per ? height : first + per;
        if (predict)
            predict_range(pixels, row_bytes, first, end, bpp, out + first * (row_bytes + 1));
        else
            unfiltered_rows(pixels + first * row_bytes, row_bytes, end - first, out + first * (row_bytes + 1));
        return true;
    });
}

}  // namespace

void predict_rows(const std::uint8_t *pixels, std::uint64_t row_bytes, std::uint64_t height, unsigned bpp,
                  std::uint8_t *out) {
    predict_range(pixels, row_bytes, 0, height, bpp, out);
}

std::uint64_t zdeflate_rows(const std::uint8_t *pixels, std::uint64_t row_bytes, std::uint64_t height, unsigned bpp,
                            std::uint8_t *dst, deflate_effort effort, malloc_ptr<std::uint8_t> *coded) {
    if (effort == deflate_effort::normal && !coded) {
        deflate_rows_job job;
        bool failed = false;
        if (job.plan(pixels, row_bytes, height, bpp, dst, nullptr, &failed)) {
            if (!share_tasks(job.tasks(), 0, [&](std::uint64_t k, int worker) { return job.run(k, worker); }))
                return 0;
            return job.finish();
        }
        if (failed) return 0;
    }
    const std::uint64_t row = row_bytes + 1, size = height * row;
    malloc_ptr<std::uint8_t> filtered(static_cast<std::uint8_t *>(big_alloc(alloc_size(size ? size : 1))));
    if (!filtered) return 0;
    if (!filter_shared(pixels, row_bytes, height, bpp, true, filtered.get())) return 0;
    // Whole rows make a band: where a few bands would be much of the image,
    // the image itself is the trial.
    const std::uint64_t band_rows = kBandBytes / row + 2;
    // The two filterings are judged with the usual search, or the quick one
    // where that was asked for.
    const deflate_effort judge = effort == deflate_effort::quick ? effort : deflate_effort::normal;
    if (size <= kTryWhole || 2 * kBands * band_rows > height) {
        const std::uint64_t n = zdeflate_bands(filtered.get(), size, row, dst, 0, judge);
        if (n == 0) return 0;
        if (!filter_shared(pixels, row_bytes, height, bpp, false, filtered.get())) return 0;
        malloc_ptr<std::uint8_t> other(static_cast<std::uint8_t *>(big_alloc(alloc_size(zdeflate_bound(size)))));
        if (!other) return 0;
        const std::uint64_t m = zdeflate_bands(filtered.get(), size, row, other.get(), 0, judge);
        if (m == 0) return 0;
        const bool again = effort == deflate_effort::thorough || effort == deflate_effort::best;
        if (again || coded) {
            if (m >= n) predict_rows(pixels, row_bytes, height, bpp, filtered.get());
            // The shorter of the two coded again with the deeper search.
            const std::uint64_t k = again ? zdeflate_bands(filtered.get(), size, row, dst, 0, effort) : std::min(m, n);
            if (!again && m < n) std::memcpy(dst, other.get(), held_size(m));
            if (coded) *coded = std::move(filtered);
            return k;
        }
        if (m >= n) return n;
        std::memcpy(dst, other.get(), held_size(m));
        return m;
    }
    // Both filterings of the same bands, each band whole rows, and the
    // whole image then compressed the way that coded them shorter: one
    // trial after the other, since the rows are to be kept, or coded with
    // another search than the trials'.
    const std::uint64_t sample = kBands * band_rows * row;
    malloc_ptr<std::uint8_t> trial(
        static_cast<std::uint8_t *>(std::malloc(alloc_size(2 * sample + zdeflate_bound(sample)))));
    if (!trial) return 0;
    std::uint8_t *a = trial.get(), *b = a + sample, *z = b + sample;
    for (std::uint64_t k = 0; k < kBands; ++k) {
        const std::uint64_t first = (height - band_rows) * (2 * k + 1) / (2 * kBands);
        std::memcpy(a + k * band_rows * row, filtered.get() + first * row, held_size(band_rows * row));
        unfiltered_rows(pixels + first * row_bytes, row_bytes, band_rows, b + k * band_rows * row);
    }
    const std::uint64_t with_filters = zdeflate(a, sample, row, z, judge);
    const std::uint64_t without = zdeflate(b, sample, row, z, judge);
    if (with_filters == 0 || without == 0) return 0;
    trial.reset();
    if (without < with_filters && !filter_shared(pixels, row_bytes, height, bpp, false, filtered.get())) return 0;
    const std::uint64_t n = zdeflate_bands(filtered.get(), size, row, dst, 0, effort);
    if (coded) *coded = std::move(filtered);
    return n;
}

// ---- The tasks of a large picture -----------------------------------------------

bool deflate_rows_job::plan(const std::uint8_t *pixels, std::uint64_t row_bytes, std::uint64_t height, unsigned bpp,
                            std::uint8_t *dst, rows_feed *feed, bool *failed) {
    *failed = false;
    const std::uint64_t row = row_bytes + 1, size = height * row;
    const std::uint64_t band_rows = kBandBytes / row + 2;
    if (size <= kTryWhole || 2 * kBands * band_rows > height) return false;
    pixels_ = pixels;
    row_bytes_ = row_bytes;
    height_ = height;
    row_ = row;
    size_ = size;
    bpp_ = bpp;
    dst_ = dst;
    feed_ = feed;
    band_rows_ = band_rows;
    sample_ = kBands * band_rows * row;
    trial_bound_ = zdeflate_bound(sample_);
    per_ = rows_per_piece(row_bytes);
    pieces_ = (height + per_ - 1) / per_;
    filtered_.reset(static_cast<std::uint8_t *>(big_alloc(alloc_size(size))));
    trial_.reset(static_cast<std::uint8_t *>(std::malloc(alloc_size(2 * sample_ + 2 * trial_bound_))));
    piece_done_.reset(static_cast<std::atomic<bool> *>(std::malloc(alloc_size(pieces_ * sizeof(std::atomic<bool>)))));
    if (!filtered_ || !trial_ || !piece_done_) {
        *failed = true;
        return false;
    }
    for (std::uint64_t i = 0; i < pieces_; ++i) new (&piece_done_.get()[i]) std::atomic<bool>(false);
    a_ = trial_.get();
    b_ = a_ + sample_;
    z_ = b_ + sample_;
    // The bands not yet begun when the trials choose the rows unfiltered
    // are not begun at all; the pictures that get here (photographs mostly)
    // keep the filtered rows.
    banded_ = bands_.plan(filtered_.get(), size, row, dst, failed);
    if (*failed) return false;
    return true;
}

std::uint64_t deflate_rows_job::trial_first_row(std::uint64_t k) const {
    return (height_ - band_rows_) * (2 * k + 1) / (2 * kBands);
}

// Band `made` of the trial's rows, filtered from the pixels (which is what
// the filtered picture holds there) or not, once its rows are there.
std::uint64_t deflate_rows_job::trial_gate::need(std::uint64_t upto) {
    deflate_rows_job &j = *job;
    const std::uint64_t band_bytes = j.band_rows_ * j.row_;
    while (made < kBands && made * band_bytes < upto) {
        const std::uint64_t first = j.trial_first_row(made);
        if (!j.wait_rows(first + j.band_rows_)) break;
        if (predict)
            predict_range(j.pixels_, j.row_bytes_, first, first + j.band_rows_, j.bpp_, j.a_ + made * band_bytes);
        else
            unfiltered_rows(j.pixels_ + first * j.row_bytes_, j.row_bytes_, j.band_rows_, j.b_ + made * band_bytes);
        ++made;
    }
    return made * band_bytes;
}

bool deflate_rows_job::run(std::uint64_t k, int worker) {
    if (k < 2) {
        // A trial stops once it has written as much as the other's whole
        // stream: the choice is then known.  The unfiltered rows of a
        // photograph code half as long again, and slower, than its residues.
        trial_gate gate;
        gate.job = this;
        gate.predict = k == 0;
        const std::uint64_t n = zdeflate_unless_longer(k ? b_ : a_, sample_, row_, z_ + k * trial_bound_, &beaten_[k],
                                                       deflate_effort::normal, &gate);
        if (n == 0 || (feed_ && feed_->ready() == rows_feed::kStopped)) {
            failed_.store(true);
            return false;
        }
        lengths_[k] = n;
        beaten_[1 - k].store(n, std::memory_order_relaxed);
        if (trials_left_.fetch_sub(1) == 1 && lengths_[1] < lengths_[0]) unfiltered_.store(true);
        return true;
    }
    if (k < 2 + pieces_) {
        const std::uint64_t i = k - 2, first = i * per_, end = height_ - first < per_ ? height_ : first + per_;
        const bool there = wait_rows(end);
        if (there) predict_range(pixels_, row_bytes_, first, end, bpp_, filtered_.get() + first * row_);
        else failed_.store(true);
        // Done either way: a band waiting for it must not wait for ever.
        piece_done_.get()[i].store(true, std::memory_order_release);
        pieces_changed_.wake();
        return there;
    }
    const std::uint64_t band = k - 2 - pieces_;
    if (unfiltered_.load()) return true;
    // The pieces are handed out before any band, and wait for nothing but
    // rows: each one waited for here is under way on another thread.
    std::uint64_t from, to;
    bands_.reads(band, &from, &to);
    for (std::uint64_t i = from / row_ / per_; i < pieces_ && i * per_ * row_ < to; ++i)
        pieces_changed_.wait_until([&] { return piece_done_.get()[i].load(std::memory_order_acquire); });
    if (failed_.load()) return false;
    return unfiltered_.load() || bands_.run(band, worker);
}

std::uint64_t deflate_rows_job::finish() {
    if (failed_.load() || (feed_ && feed_->ready() != height_)) return 0;
    trial_.reset();
    if (lengths_[1] >= lengths_[0]) {
        // The filtered rows: every band has run, since only the other
        // choice stops them.
        return banded_ ? bands_.finish() : zdeflate(filtered_.get(), size_, row_, dst_);
    }
    if (!filter_shared(pixels_, row_bytes_, height_, bpp_, false, filtered_.get())) return 0;
    return zdeflate_bands(filtered_.get(), size_, row_, dst_);
}

}  // namespace pagino
