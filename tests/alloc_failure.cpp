// Every allocation a conversion makes may fail: this program replaces the
// allocator, fails the n-th allocation of a conversion for every n in turn,
// and checks that each run either succeeds with the same bytes or fails with
// a message, releases every block it took, and leaves an existing output
// file as it was.  (Not built with the sanitizers, which bring allocators of
// their own; the blocks are counted here instead.)
#include "pagino.h"
#include "support.h"
#include "tiff/tiff.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

using namespace pagino;

extern "C" {
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);
void *__libc_memalign(std::size_t, std::size_t);
void __libc_free(void *);
}

namespace {

// The blocks taken while armed, in a table of fixed size that needs no
// allocation of its own.
constexpr std::size_t kSlots = 1 << 16;
std::atomic<void *> g_live[kSlots];
std::atomic<bool> g_armed{false};
std::atomic<long> g_count{0};     // allocations since arming
std::atomic<long> g_fail_at{-1};  // the allocation that fails (1-based), -1 none
std::atomic<bool> g_failed{false};
std::atomic<std::size_t> g_failed_size{0};  // what the failed allocation asked for
std::atomic<long> g_untracked{0};  // blocks the table had no room for

std::size_t slot_of(void *p) { return (reinterpret_cast<std::uintptr_t>(p) >> 4) * 2654435761u % kSlots; }

void remember(void *p) {
    for (std::size_t i = slot_of(p), k = 0; k < kSlots; ++k, i = (i + 1) % kSlots) {
        void *empty = nullptr;
        if (g_live[i].compare_exchange_strong(empty, p)) return;
    }
    ++g_untracked;
}
void forget(void *p) {
    for (std::size_t i = slot_of(p), k = 0; k < kSlots; ++k, i = (i + 1) % kSlots) {
        void *cur = p;
        if (g_live[i].compare_exchange_strong(cur, nullptr)) return;
        if (cur == nullptr && k > 64) return;  // far past where it would be
    }
}
long live_blocks() {
    long n = 0;
    for (auto &s : g_live) n += s.load() != nullptr;
    return n + g_untracked.load();
}

// True if this allocation must fail.
bool refuse(std::size_t size) {
    if (!g_armed.load(std::memory_order_relaxed)) return false;
    long n = ++g_count;
    if (n == g_fail_at.load()) {
        g_failed = true;
        g_failed_size = size;
        return true;
    }
    return false;
}
void *track(void *p) {
    if (p && g_armed.load(std::memory_order_relaxed)) remember(p);
    return p;
}

}  // namespace

extern "C" {
void *malloc(std::size_t n) {
    if (refuse(n)) return nullptr;
    return track(__libc_malloc(n));
}
void *calloc(std::size_t a, std::size_t b) {
    if (refuse(a * b)) return nullptr;
    return track(__libc_calloc(a, b));
}
void *realloc(void *p, std::size_t n) {
    if (refuse(n)) return nullptr;
    if (p) forget(p);
    void *q = __libc_realloc(p, n);
    if (!q && p && n) remember(p);  // the old block stays
    return track(q);
}
int posix_memalign(void **out, std::size_t align, std::size_t n) {
    if (refuse(n)) return ENOMEM;
    void *p = __libc_memalign(align, n);
    if (!p) return ENOMEM;
    *out = track(p);
    return 0;
}
void *aligned_alloc(std::size_t align, std::size_t n) {
    if (refuse(n)) return nullptr;
    return track(__libc_memalign(align, n));
}
void free(void *p) {
    if (!p) return;
    forget(p);
    __libc_free(p);
}
}

using namespace testsupport;

namespace {

class AllocationFailure : public ::testing::Test {
protected:
    void SetUp() override { pagino_init(); }
    void TearDown() override { pagino_init(); }
    temp_dir tmp;
    std::string out = tmp.file("out.pdf");
    const bytes old = {'o', 'l', 'd'};

    // From here on the n-th allocation fails, and every block is tracked.
    static void arm(long n) {
        for (auto &s : g_live) s = nullptr;
        g_untracked = 0;
        g_count = 0;
        g_failed = false;
        g_fail_at = n;
        g_armed = true;
    }

    // Runs convert() failing each allocation in turn, until a run makes
    // fewer allocations than the one it is told to fail.
    template <typename Convert>
    void every_allocation(Convert convert) {
        write_file(out, old);
        ASSERT_TRUE(convert()) << pagino_last_error();
        const bytes expected = read_file(out);
        convert();  // a second run, so that the C library's caches are filled
        const std::set<std::string> listing = dir_entries(tmp.path());
        long n = 1;
        for (;; ++n) {
            write_file(out, old);
            arm(n);
            int ok = convert();
            g_armed = false;
            const bool hit = g_failed;
            EXPECT_EQ(live_blocks(), 0) << "blocks left after failing allocation " << n;
            if (ok) {
                EXPECT_EQ(read_file(out), expected) << "allocation " << n;
            } else {
                EXPECT_TRUE(hit) << "failed with no failing allocation: " << pagino_last_error();
                EXPECT_STRNE(pagino_last_error(), "") << "allocation " << n;
                EXPECT_EQ(read_file(out), old) << "allocation " << n;
            }
            EXPECT_EQ(dir_entries(tmp.path()), listing) << "allocation " << n;
            if (!hit || ::testing::Test::HasFailure()) break;
        }
        EXPECT_GT(n, 3) << "the conversion made hardly any allocation";
    }
};

}  // namespace

TEST_F(AllocationFailure, PngPage) {
    std::string in = tmp.file("a.png");
    ref_png_write_rgba(in, photo_like_rgba(40, 30, 3, true));
    every_allocation([&] { return pagino_single(in.c_str(), out.c_str()); });
}

TEST_F(AllocationFailure, JpegPage) {
    std::string in = corpus("jpeg/testorig.jpg");
    every_allocation([&] { return pagino_single(in.c_str(), out.c_str()); });
}

TEST_F(AllocationFailure, ListWithInformation) {
    std::string a = tmp.file("a.png"), b = tmp.file("b.png"), c = corpus("jpeg/testgray.jpg");
    ref_png_write_rgba(a, photo_like_rgba(20, 10, 1, false));
    ref_png_write_rgba(b, photo_like_rgba(10, 20, 2, true));
    const char *list[] = {a.c_str(), c.c_str(), b.c_str(), a.c_str(), c.c_str(), b.c_str(), a.c_str()};
    ASSERT_EQ(pagino_set_info("Title", "Liste à sept pages"), 1);
    every_allocation([&] { return pagino_multiple(list, 7, out.c_str()); });
}

TEST_F(AllocationFailure, Directory) {
    std::string dir = tmp.file("in");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ref_png_write_rgba(dir + "/p1.png", photo_like_rgba(12, 12, 4, true));
    ref_png_write_rgba(dir + "/p10.png", photo_like_rgba(14, 12, 5, false));
    write_file(dir + "/p2.jpg", read_file(corpus("jpeg/testorig.jpg")));
    pagino_set_order(1);
    every_allocation([&] { return pagino_directory(dir.c_str(), out.c_str()) == 3; });
}

TEST_F(AllocationFailure, CompactPages) {
    // A page passed through, one decoded to its samples with a soft mask, a
    // palette page with a colour key, and a JPEG page.
    std::string a = tmp.file("a.png"), b = tmp.file("b.png");
    ref_png_write_rgba(a, photo_like_rgba(24, 16, 6, true));
    const std::string plain = corpus("pngsuite/basn2c08.png"), key = corpus("pngsuite/tbbn3p08.png"),
                      jpeg = corpus("jpeg/testorig.jpg");
    const char *list[] = {plain.c_str(), a.c_str(), key.c_str(), jpeg.c_str()};
    pagino_set_compression(1);
    every_allocation([&] { return pagino_multiple(list, 4, out.c_str()); });
}

TEST_F(AllocationFailure, DocumentInMemory) {
    // A document of over 2 MiB: its buffer leaves small blocks for the room
    // reserved for its growth, and with that room refused it doubles, so
    // that refusal alone must not fail the conversion.  Whichever
    // allocation fails, the document is whole or nothing is handed over,
    // and nothing is left behind.
    std::string in = tmp.file("big.png");
    ref_png_write_rgba(in, photo_like_rgba(1100, 800, 7, false));
    const char *list[] = {in.c_str()};
    auto convert = [&](std::uint8_t **doc, std::uint64_t *size) {
        pagino_context *ctx = pagino_context_new();
        if (!ctx) return 0;
        const int ok = pagino_convert_files(ctx, list, 1, pagino_output_buffer(doc, size));
        pagino_context_free(ctx);
        return ok;
    };
    std::uint8_t *doc = nullptr;
    std::uint64_t size = 0;
    ASSERT_EQ(convert(&doc, &size), 1);
    ASSERT_GT(size, std::uint64_t{2} << 20);
    const bytes expected(doc, doc + size);
    std::free(doc);
    bool room_refused = false;
    long n = 1;
    for (;; ++n) {
        doc = nullptr;
        size = 0;
        arm(n);
        const int ok = convert(&doc, &size);
        g_armed = false;
        const bool hit = g_failed;
        if (hit && g_failed_size >= (std::size_t{64} << 20)) {
            room_refused = true;
            EXPECT_EQ(ok, 1) << "a refused room failed the conversion";
        }
        if (ok == 1) {
            ASSERT_TRUE(doc);
            EXPECT_TRUE(bytes(doc, doc + size) == expected) << "allocation " << n;
            forget(doc);
            std::free(doc);
        } else {
            EXPECT_TRUE(hit) << "failed with no failing allocation";
            EXPECT_FALSE(doc) << "allocation " << n;
        }
        EXPECT_EQ(live_blocks(), 0) << "blocks left after failing allocation " << n;
        if (!hit || ::testing::Test::HasFailure()) break;
    }
    EXPECT_GT(n, 3);
    EXPECT_TRUE(room_refused) << "no allocation asked for the room";
}

// The TIFF reader on files of several kinds: each allocation of a listing,
// a decode and a passthrough description fails in turn; each run gives the
// rows of the run that failed nothing, or a message, and frees every block.
TEST_F(AllocationFailure, TiffImages) {
    const char *names[] = {"pages.tif", "rgb_jpeg_strips.tif", "rgba_planar.tif", "g4_lsb.tif", "rgb_tiles_deflate.tif",
                           "palette_lzw.tif"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        const bytes file = read_file(std::string(PAGINO_SOURCE_DIR) + "/fuzz/seeds/tiff_decode/" + name);
        ASSERT_FALSE(file.empty());
        // Every image's rows, and every passthrough form's bytes, one after another.
        auto run_all = [&](bytes *out) -> const char * {
            tiff_images list;
            if (const char *e = tiff_list(file.data(), file.size(), &list)) return e;
            for (std::uint32_t i = 0; i < list.count; ++i) {
                decoded_picture pic;
                if (const char *e = tiff_decode(file.data(), file.size(), list.images.get()[i], &pic)) return e;
                out->insert(out->end(), pic.rows.get(), pic.rows.get() + pic.row_bytes * static_cast<std::uint64_t>(pic.height));
                tiff_pass pass;
                if (const char *e = tiff_passthrough(file.data(), file.size(), list.images.get()[i], &pass)) return e;
                const std::uint8_t *p = pass.owned ? pass.owned.get() : file.data() + pass.offset;
                if (pass.kind != tiff_pass_kind::none) out->insert(out->end(), p, p + pass.length);
            }
            return nullptr;
        };
        bytes expected;
        ASSERT_EQ(run_all(&expected), nullptr);
        long n = 1;
        for (;; ++n) {
            bytes got;
            got.reserve(expected.size() + 1);  // the test's own buffer takes no allocation while armed
            arm(n);
            const char *e = run_all(&got);
            g_armed = false;
            const bool hit = g_failed;
            if (!e) EXPECT_EQ(got, expected) << "allocation " << n;
            else EXPECT_TRUE(hit && std::string(e) == "tiff: out of memory") << e << " at allocation " << n;
            EXPECT_EQ(live_blocks(), 0) << "blocks left after failing allocation " << n;
            if (!hit || ::testing::Test::HasFailure()) break;
        }
        EXPECT_GT(n, 2);
    }
}
