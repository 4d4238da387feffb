// The pictures of a list conversion (pictures.cpp): each entry's listed
// once before the document begins, numbered in list order as the writer
// counts them, and each loaded on its own.
#ifndef PAGINO_FRONT_PICTURES_H
#define PAGINO_FRONT_PICTURES_H

#include "front/formats.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace pagino {

class picture_list {
public:
    picture_list();
    ~picture_list();
    picture_list(const picture_list &) = delete;
    picture_list &operator=(const picture_list &) = delete;

    // Lists every entry of in, on up to `threads` threads (frames: every
    // frame of an animation, image of a netpbm file and picture of a
    // multi-picture JPEG; parts_from: the size from which a TIFF file is
    // read in parts, 0 for kTiffInParts).  False if memory runs out.
    bool make(const input_list &in, bool frames, int threads, std::uint64_t parts_from = 0);

    // The pictures in all; the entry picture k belongs to; the first
    // picture of entry e (of entry count(), the count); what the listing
    // found of entry e.
    std::int64_t count() const { return total_; }
    std::int64_t entry_of(std::int64_t k) const;
    std::int64_t first_of(std::int64_t e) const;
    const entry_pictures &listing(std::int64_t e) const;

    // Loads picture k: as load_page and load_memory_page load a first
    // picture.  Loads of different pictures may run at once.
    bool load(std::int64_t k, const load_context &ctx, loaded_page *out, failure *why);

    // What loading picture k may hold at once (entry_cost for pictures).
    std::uint64_t cost(std::int64_t k, bool compact);

    // The alpha flags (alpha[k], and ok[k] false where they could not be
    // learnt) of entry e's pictures from picture `from` on, for the page
    // tree of the stored mode: decoded where the file may hold alpha,
    // keeping nothing but the flags.
    void look_alpha(std::int64_t e, std::int64_t from, bool *alpha, bool *ok);

    // After a pass that loaded pictures (or some of them) to check them:
    // the entries of several pictures let their files' bytes go, so that
    // the next pass of loads reads each again once.
    void rewind();

private:
    struct share;
    picture_source source_of(std::int64_t k, std::int64_t e) const;
    bool shared_bytes(std::int64_t e, share &sh, failure *why);
    bool load_frame(std::int64_t e, share &sh, const picture_source &src, const load_context &ctx,
                    loaded_page *out, failure *why);

    input_list in_;
    std::unique_ptr<entry_pictures[]> entries_;
    malloc_ptr<std::int64_t> first_;  // entry e's first picture; first_[count] the total
    std::unique_ptr<std::unique_ptr<share>[]> shares_;  // entries of several pictures of one file
    std::int64_t total_ = 0;
};

}  // namespace pagino

#endif
