// The pictures of a list conversion: every entry listed once before the
// document begins (the page tree and the progress count pictures, not
// entries), then each picture loaded on its own as the loaders reach it.
// The pictures of one file load side by side on several loaders: they
// share a single read of its bytes, held from the first picture's load to
// the last one's, and a GIF's frames share the reader that composes them,
// so that frame k is not composed again from the first frame for each k.
#include "front/formats.h"
#include "front/pictures.h"

#include "base/threads.h"
#include "bmp/bmp.h"
#include "gif/gif.h"
#include "pnm/pnm.h"
#include "tiff/tiff.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace pagino {

namespace {

// Loaders of a list's entries at once: each listing reads at most one file.
constexpr int kListThreads = 8;

// What the listing may keep of the files it read whole, for the loads of
// their pictures, so that a file of many pages is not read twice.
constexpr std::uint64_t kListingKeeps = std::uint64_t{64} << 20;

bool shares_bytes(image_format f) {
    return f == image_format::tiff || f == image_format::gif || f == image_format::pnm;
}

struct lister {
    const input_list *in;
    bool frames;
    std::uint64_t parts_from;
    entry_pictures *entries;
    std::int64_t count;
    std::atomic<std::int64_t> next{0};
    std::atomic<std::uint64_t> room{kListingKeeps};
    static bool keep(std::uint64_t size, void *user) {
        auto &room = static_cast<lister *>(user)->room;
        for (std::uint64_t left = room.load(std::memory_order_relaxed); left >= size;)
            if (room.compare_exchange_weak(left, left - size, std::memory_order_relaxed)) return true;
        return false;
    }
    void operator()() noexcept {
        for (std::int64_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;)
            list_entry(*in, i, frames, &entries[i], keep, this, parts_from);
    }
};

// What a picture of these formats holds while it loads beside its file's
// bytes, from their first bytes: a bitmap's or a GIF screen's pixels, 8
// bytes each (the picture's samples and, beside them, a mode's pixels or
// streams), else four times the file.
std::uint64_t header_cost(image_format f, const std::uint8_t *h, std::uint64_t n, std::uint64_t file_size) {
    auto le16 = [&](std::size_t at) { return std::uint64_t{h[at]} | std::uint64_t{h[at + 1]} << 8; };
    auto le32 = [&](std::size_t at) { return le16(at) | le16(at + 2) << 16; };
    std::uint64_t pixels = 0;
    if (f == image_format::gif && n >= 10) pixels = le16(6) * le16(8);
    if (f == image_format::bmp && n >= 26) {
        const std::uint64_t header = le32(14);
        const std::int64_t w = static_cast<std::int32_t>(le32(18)), hh = static_cast<std::int32_t>(le32(22));
        pixels = header == 12 ? le16(18) * le16(20) : static_cast<std::uint64_t>(w < 0 ? -w : w) *
                                                          static_cast<std::uint64_t>(hh < 0 ? -hh : hh);
    }
    // The pixel limit bounds every picture; the rest is told by its size.
    if (pixels > (std::uint64_t{1} << 27)) pixels = 0;
    return pixels ? 8 * pixels : 4 * file_size;
}

}  // namespace

// The shared state of an entry of several pictures.
struct picture_list::share {
    std::mutex lock;
    std::condition_variable ready;
    bool reading = false, read = false;
    failure why;             // a read that failed, for every picture of the entry
    file_bytes bytes;        // a file's, while its pictures load
    std::uint32_t left = 0;  // pictures not loaded yet
    // A GIF's frames: the reader and the frame it composes next.
    std::mutex gif_lock;
    std::unique_ptr<gif_reader> reader;
    std::uint32_t next_frame = 0;
};

picture_list::picture_list() = default;
picture_list::~picture_list() = default;

bool picture_list::make(const input_list &in, bool frames, int threads, std::uint64_t parts_from) {
    in_ = in;
    const std::int64_t n = in.count;
    entries_.reset(new (std::nothrow) entry_pictures[static_cast<std::size_t>(n)]);
    first_.reset(static_cast<std::int64_t *>(std::malloc(sizeof(std::int64_t) * static_cast<std::size_t>(n + 1))));
    shares_.reset(new (std::nothrow) std::unique_ptr<share>[static_cast<std::size_t>(n)]);
    if (!entries_ || !first_ || !shares_) return false;
    lister l{&in, frames, parts_from ? parts_from : kTiffInParts, entries_.get(), n};
    run_on_threads(worker_count(static_cast<std::uint64_t>(n), threads < kListThreads ? threads : kListThreads), l);
    std::int64_t total = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        first_.get()[i] = total;
        const entry_pictures &e = entries_[i];
        total += e.count;
        // A file read in parts shares none: each picture reads its own.
        if (e.count > 1 && shares_bytes(e.format) && !e.in_parts) {
            shares_[i].reset(new (std::nothrow) share);
            if (!shares_[i]) return false;
            shares_[i]->left = e.count;
            if (entries_[i].bytes.bytes) {
                shares_[i]->bytes = std::move(entries_[i].bytes);
                shares_[i]->read = true;
            }
        }
    }
    first_.get()[n] = total;
    total_ = total;
    return true;
}

std::int64_t picture_list::entry_of(std::int64_t k) const {
    // The first entry whose pictures end past k.
    std::int64_t lo = 0, hi = in_.count - 1;
    while (lo < hi) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        if (first_.get()[mid + 1] <= k) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

picture_source picture_list::source_of(std::int64_t k, std::int64_t e) const {
    picture_source src;
    src.index = static_cast<std::uint32_t>(k - first_.get()[e]);
    const entry_pictures &l = entries_[e];
    if (l.refs) src.ref = &l.refs.get()[src.index];
    src.in_parts = l.in_parts;
    return src;
}

bool picture_list::shared_bytes(std::int64_t e, share &sh, failure *why) {
    std::unique_lock<std::mutex> held(sh.lock);
    while (sh.reading) sh.ready.wait(held);
    if (!sh.read && sh.why.status == PAGINO_OK) {
        sh.reading = true;
        held.unlock();
        file_bytes file;
        failure f;
        const bool ok = read_whole_file(in_.paths[e], UINT64_MAX, &file);
        if (!ok) {
            f.status = PAGINO_STATUS_CANNOT_OPEN;
            why_unread(in_.paths[e], &f);
        }
        held.lock();
        sh.reading = false;
        sh.read = ok;
        sh.bytes = std::move(file);
        sh.why = f;
        sh.ready.notify_all();
    }
    if (!sh.read) *why = sh.why;
    return sh.read;
}

bool picture_list::load_frame(std::int64_t e, share &sh, const picture_source &src, const load_context &ctx,
                              loaded_page *out, failure *why) {
    held_bytes mem;
    const bool in_memory = held_entry(in_, e, &mem);
    const std::uint8_t *data = in_memory ? mem.data : sh.bytes.bytes.get();
    const std::uint64_t size = in_memory ? mem.size : sh.bytes.size;
    decoded_picture pic;
    const char *fault = nullptr;
    {
        std::lock_guard<std::mutex> held(sh.gif_lock);
        // A frame after the one asked for was composed first: the frames
        // are composed again from the first.
        if (!sh.reader || sh.next_frame > src.index) {
            sh.reader.reset(new (std::nothrow) gif_reader(data, size));
            sh.next_frame = 0;
            if (!sh.reader) {
                *why = failure{PAGINO_STATUS_OUT_OF_MEMORY};
                return false;
            }
            fault = sh.reader->open();
        }
        while (!fault && sh.next_frame < src.index) {
            fault = sh.reader->next(nullptr);
            ++sh.next_frame;
        }
        if (!fault) fault = sh.reader->next(&pic);
        ++sh.next_frame;
        if (fault) sh.reader.reset();
    }
    *out = loaded_page{};
    *why = failure{};
    if (fault) return decoder_failed(fault, gif_fault(fault), kGifStatuses, why);
    return picture_page(std::move(pic), ctx, out, why);
}

bool picture_list::load(std::int64_t k, const load_context &ctx, loaded_page *out, failure *why) {
    const std::int64_t e = entry_of(k);
    const entry_pictures &l = entries_[e];
    picture_source src = source_of(k, e);
    share *sh = shares_[e].get();
    if (!sh) return load_picture(in_, e, l, src, ctx, out, why);
    held_bytes mem;
    const bool in_memory = held_entry(in_, e, &mem);
    bool ok = in_memory || shared_bytes(e, *sh, why);
    if (ok) {
        if (!in_memory) {
            src.bytes = sh->bytes.bytes.get();
            src.size = sh->bytes.size;
        }
        src.path = in_memory ? nullptr : in_.paths[e];
        ok = l.format == image_format::gif ? load_frame(e, *sh, src, ctx, out, why)
                                           : load_picture(in_, e, l, src, ctx, out, why);
    }
    // The last picture's load lets the file's bytes go.
    std::lock_guard<std::mutex> held(sh->lock);
    if (--sh->left == 0) {
        std::lock_guard<std::mutex> gif(sh->gif_lock);
        sh->reader.reset();
        sh->bytes = file_bytes{};
    }
    return ok;
}

void picture_list::rewind() {
    for (std::int64_t e = 0; e < in_.count; ++e) {
        share *sh = shares_[e].get();
        if (!sh) continue;
        std::lock_guard<std::mutex> held(sh->lock);
        std::lock_guard<std::mutex> gif(sh->gif_lock);
        sh->reader.reset();
        sh->next_frame = 0;
        sh->bytes = file_bytes{};
        sh->read = false;
        sh->why = failure{};
        sh->left = entries_[e].count;
    }
}

std::uint64_t picture_list::cost(std::int64_t k, bool compact) {
    const std::int64_t e = entry_of(k);
    const entry_pictures &l = entries_[e];
    const picture_source src = source_of(k, e);
    if (l.format == image_format::png || l.format == image_format::none ||
        (l.format == image_format::jpeg && !src.ref))
        return entry_cost(in_, e, compact);
    if (l.format == image_format::jpeg) return 65536;  // a picture's headers, read ahead of its first scan
    // A TIFF image's decode, and as much again for a mode's pixels or
    // streams (and, read in parts, as much again at most for its data).
    if (src.ref && src.ref->cost) return (src.in_parts ? 3 : 2) * src.ref->cost;
    // Without a listing's figure, from the file's first bytes.
    std::uint8_t head[32] = {};
    std::uint64_t got = 0, size = 0;
    held_bytes held;
    const bool in_memory = held_entry(in_, e, &held);
    if (in_memory) {
        size = held.size;
        got = size < sizeof head ? size : sizeof head;
        if (got) std::memcpy(head, held.data, static_cast<std::size_t>(got));
    } else {
        // Only a regular file is opened (no FIFO's writer let in).
        struct stat st;
        if (stat(in_.paths[e], &st) != 0 || !S_ISREG(st.st_mode)) return 0;
        unique_fd fd(open(in_.paths[e], O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
        size = static_cast<std::uint64_t>(st.st_size);
        const ssize_t n = pread(fd.get(), head, sizeof head, 0);
        got = n > 0 ? static_cast<std::uint64_t>(n) : 0;
    }
    // A JPEG 2000 file is held whole, and nothing more.
    if (l.format == image_format::jp2) return in_memory ? 0 : size;
    // The file's bytes are held once for all its pictures.
    return header_cost(l.format, head, got, size) + (in_memory ? 0 : size / l.count);
}

std::int64_t picture_list::first_of(std::int64_t e) const { return first_.get()[e]; }

const entry_pictures &picture_list::listing(std::int64_t e) const { return entries_[e]; }

namespace {

// Picture k's alpha from its samples, decoded as its load decodes them;
// false where the decode fails (the load then says why).
struct alpha_looker {
    const std::uint8_t *data;
    std::uint64_t size;
    image_format format;
    std::unique_ptr<gif_reader> reader;  // the frames so far, of a GIF
    std::uint32_t next_frame = 0;

    bool look(const picture_source &src, bool *alpha) {
        decoded_picture pic;
        const char *e = nullptr;
        switch (format) {
        case image_format::tiff: {
            tiff_image img;
            if (src.ref && !src.ref->alpha) return true;
            if (!src.ref || tiff_image_at(data, size, src.ref->at, &img) || tiff_decode(data, size, img, &pic))
                return false;
            break;
        }
        case image_format::gif:
            if (!reader) {
                reader.reset(new (std::nothrow) gif_reader(data, size));
                if (!reader || reader->open()) return false;
            }
            while (!e && next_frame < src.index) e = reader->next(nullptr), ++next_frame;
            if (!e) e = reader->next(&pic), ++next_frame;
            break;
        case image_format::bmp: e = bmp_decode(data, size, &pic); break;
        case image_format::pnm: e = pnm_decode(data, size, src.index, &pic); break;
        default: return true;
        }
        if (e) return false;
        *alpha = picture_has_alpha(pic);
        return true;
    }
};

}  // namespace

void picture_list::look_alpha(std::int64_t e, std::int64_t from, bool *alpha, bool *ok) {
    const entry_pictures &l = entries_[e];
    const std::int64_t first = first_.get()[e], end = first_.get()[e + 1];
    if (from < first) from = first;
    for (std::int64_t k = from; k < end; ++k) alpha[k] = false, ok[k] = true;
    if (from >= end) return;
    if (l.format == image_format::png || l.format == image_format::none) {
        ok[first] = pagino::look_alpha(in_, e, &alpha[first]);
        return;
    }
    if (l.format == image_format::jpeg || l.format == image_format::jp2) return;
    held_bytes held;
    const bool in_memory = held_entry(in_, e, &held);
    if (l.in_parts && !in_memory) {
        // Each picture that may have alpha from its own parts of the file.
        for (std::int64_t k = from; k < end; ++k) {
            const picture_source src = source_of(k, e);
            if (src.ref && !src.ref->alpha) continue;
            file_bytes parts;
            failure why;
            alpha_looker looker{nullptr, 0, l.format, nullptr};
            ok[k] = src.ref && read_tiff_parts(in_.paths[e], src.ref->at, &parts, &why);
            if (ok[k]) looker.data = parts.bytes.get(), looker.size = parts.size;
            if (ok[k]) ok[k] = looker.look(src, &alpha[k]);
        }
        return;
    }
    file_bytes file;
    alpha_looker looker{nullptr, 0, l.format, nullptr};
    if (in_memory) {
        looker.data = held.data;
        looker.size = held.size;
    } else if (read_whole_file(in_.paths[e], UINT64_MAX, &file)) {
        looker.data = file.bytes.get();
        looker.size = file.size;
    } else {
        for (std::int64_t k = from; k < end; ++k) ok[k] = false;
        return;
    }
    for (std::int64_t k = from; k < end; ++k) ok[k] = looker.look(source_of(k, e), &alpha[k]);
}

}  // namespace pagino
