// The output form that can grow (pagino_output2) and its write callback:
// every kind of it gives the bytes of the form it stands beside, the
// callback gets the document the buffer output gets, in order and on the
// calling thread, and its refusal ends the conversion at once; the records
// a library must refuse are refused.
#include "pagino.h"
#include "support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

using context_ptr = std::unique_ptr<pagino_context, decltype(&pagino_context_free)>;

context_ptr new_context(int compression) {
    context_ptr ctx(pagino_context_new(), pagino_context_free);
    EXPECT_NE(ctx, nullptr);
    EXPECT_EQ(pagino_context_set(ctx.get(), PAGINO_COMPRESSION, compression), 1);
    return ctx;
}

// What a write callback was given, and when it refuses.
struct taker {
    bytes got;
    std::vector<std::size_t> sizes;
    std::size_t refuse_at = SIZE_MAX;  // the piece it refuses, from 0
    pthread_t thread = pthread_self();
    bool on_caller = true;
    int pages_done = 0;  // progress reported when it was last called
    int pages_seen = 0;
    static int take(void *user, const std::uint8_t *data, std::size_t size) {
        auto &t = *static_cast<taker *>(user);
        t.on_caller = t.on_caller && pthread_equal(pthread_self(), t.thread);
        t.pages_seen = t.pages_done;
        if (t.sizes.size() == t.refuse_at) {
            t.sizes.push_back(size);
            return -1;
        }
        t.sizes.push_back(size);
        t.got.insert(t.got.end(), data, data + size);
        return 0;
    }
    static void progress(std::int32_t done, std::int32_t, void *user) {
        static_cast<taker *>(user)->pages_done = done;
    }
};

// The document the buffer output gives for the same conversion.
bytes buffered(int compression, const std::vector<const char *> &paths) {
    context_ptr ctx = new_context(compression);
    std::uint8_t *doc = nullptr;
    std::uint64_t size = 0;
    EXPECT_EQ(pagino_convert_files(ctx.get(), paths.data(), static_cast<std::int32_t>(paths.size()),
                                   pagino_output_buffer(&doc, &size)),
              1)
        << pagino_context_last_message(ctx.get());
    bytes out(doc, doc + size);
    pagino_free(doc);
    return out;
}

class WriteCallback : public ::testing::Test {
protected:
    temp_dir tmp;
    std::string png(const std::string &name, int w, int h, bool alpha) {
        const std::string path = tmp.file(name);
        ref_png_write_rgba(path, alpha ? noise_rgba(w, h, 3) : photo_like_rgba(w, h, 5));
        return path;
    }
    std::string jpeg() { return corpus("jpeg/testorig.jpg"); }
};

// Documents of one piece and of many, in both modes, with JPEG data copied
// from its file and pictures larger than the output's buffer: the pieces
// join into the buffer output's bytes.
TEST_F(WriteCallback, GetsTheDocumentTheBufferOutputGets) {
    const std::string small = png("small.png", 16, 9, false);
    const std::string big = png("big.png", 1000, 800, true);  // 3.2 MB of samples, no compression wins
    const std::string photo = png("photo.png", 300, 200, false);
    const std::string jpg = jpeg();
    // Fax data of a TIFF and a JPEG 2000 file, also copied from their files.
    const std::string g4 = tmp.file("g4.tif"), jp2 = tmp.file("a.jp2"), ppm = tmp.file("a.ppm");
    ASSERT_EQ(run("convert " + shell_quote(photo) + " -monochrome -compress group4 " + shell_quote(g4) + " && convert " +
                  shell_quote(photo) + " " + shell_quote(ppm) + " && opj_compress -i " + shell_quote(ppm) + " -o " +
                  shell_quote(jp2) + " >/dev/null"),
              0);
    const struct {
        const char *name;
        std::vector<const char *> paths;
        std::size_t least;  // the document is at least this long
    } cases[] = {
        {"one small page", {small.c_str()}, 0},
        {"JPEG data between pictures", {photo.c_str(), jpg.c_str(), small.c_str(), jpg.c_str()}, 0},
        {"fax and JPEG 2000 data between pictures", {g4.c_str(), small.c_str(), jp2.c_str(), g4.c_str()}, 0},
        {"more than 2 MiB", {small.c_str(), big.c_str(), photo.c_str(), big.c_str()}, std::size_t{5} << 20},
    };
    for (const auto &c : cases) {
        for (int compression : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (compression ? ", compact" : ", stored"));
            const bytes want = buffered(compression, c.paths);
            ASSERT_GE(want.size(), c.least);
            context_ptr ctx = new_context(compression);
            taker t;
            const pagino_output2 out = pagino_output_callback(taker::take, &t);
            ASSERT_EQ(pagino_convert_files2(ctx.get(), c.paths.data(),
                                            static_cast<std::int32_t>(c.paths.size()), &out),
                      1)
                << pagino_context_last_message(ctx.get());
            EXPECT_EQ(pagino_context_last_status(ctx.get()), PAGINO_OK);
            EXPECT_TRUE(t.got == want) << t.got.size() << " bytes, not " << want.size();
            EXPECT_TRUE(t.on_caller) << "called on a thread that is not the caller's";
            for (std::size_t n : t.sizes) EXPECT_GT(n, 0u);
            if (c.least) EXPECT_GT(t.sizes.size(), 2u) << "not streamed as it was written";
        }
    }
}

// The same images through the memory and the directory calls: the
// callback gets what the files give.
TEST_F(WriteCallback, MemoryAndDirectoryCallsStreamAsTheFilesCall) {
    temp_dir dir;
    const std::string a = dir.file("a.png"), b = dir.file("b.jpg");
    ref_png_write_rgba(a, noise_rgba(700, 700, 9));
    write_file(b, read_file(jpeg()));
    const bytes want = buffered(1, {a.c_str(), b.c_str()});
    ASSERT_GT(want.size(), std::size_t{1} << 20);
    const bytes a_bytes = read_file(a), b_bytes = read_file(b);
    const pagino_memory_image images[] = {{a_bytes.data(), a_bytes.size()}, {b_bytes.data(), b_bytes.size()}};
    for (bool memory : {true, false}) {
        SCOPED_TRACE(memory ? "memory" : "directory");
        context_ptr ctx = new_context(1);
        taker t;
        const pagino_output2 out = pagino_output_callback(taker::take, &t);
        const int r = memory ? pagino_convert_memory2(ctx.get(), images, 2, &out)
                             : pagino_convert_directory2(ctx.get(), dir.path().c_str(), &out);
        EXPECT_EQ(r, memory ? 1 : 2) << pagino_context_last_message(ctx.get());
        EXPECT_TRUE(t.got == want);
    }
}

// A refusal ends the conversion at once: the callback is not called again,
// no page after it is written or waited for (a missing file at the end
// would otherwise be the failure, as a load's failure comes before the
// writer's), and the failure is the stop's, not a write error's.
TEST_F(WriteCallback, ARefusalStopsTheConversionWithNothingMoreWritten) {
    // Ten pages of about 2 MB each, in both modes: the output's buffer
    // fills on every page.
    std::vector<std::string> names;
    for (int i = 0; i < 10; ++i) names.push_back(png("p" + std::to_string(i) + ".png", 800, 600, true));
    names.push_back(tmp.file("missing.png"));
    std::vector<const char *> paths;
    for (const std::string &n : names) paths.push_back(n.c_str());
    for (int compression : {0, 1}) {
        for (std::size_t refuse_at : {0, 1, 5}) {
            SCOPED_TRACE((compression ? "compact, refused at " : "stored, refused at ") +
                         std::to_string(refuse_at));
            context_ptr ctx = new_context(compression);
            taker t;
            t.refuse_at = refuse_at;
            pagino_context_set_progress(ctx.get(), taker::progress, &t);
            const pagino_output2 out = pagino_output_callback(taker::take, &t);
            EXPECT_EQ(pagino_convert_files2(ctx.get(), paths.data(), 11, &out), 0);
            EXPECT_EQ(t.sizes.size(), refuse_at + 1) << "called after its refusal";
            EXPECT_EQ(t.pages_done, t.pages_seen) << "pages written after the refusal";
            EXPECT_LT(t.pages_done, 10);
            EXPECT_EQ(pagino_context_last_status(ctx.get()), PAGINO_STATUS_WRITE_STOPPED);
            EXPECT_EQ(pagino_context_last_error_kind(ctx.get()), PAGINO_ERROR_STOPPED);
            EXPECT_STREQ(pagino_context_last_message(ctx.get()), "stopped by the write callback");
            EXPECT_STREQ(pagino_context_last_error(ctx.get()),
                         "pagino_convert_files2: stopped by the write callback");
            EXPECT_STREQ(pagino_context_last_failed_path(ctx.get()), "");
            EXPECT_EQ(pagino_context_last_failed_index(ctx.get()), -1);
            EXPECT_EQ(pagino_context_last_errno(ctx.get()), 0);
        }
    }
    // A document of one piece, refused at the end: the same stop.
    context_ptr ctx = new_context(0);
    taker t;
    t.refuse_at = 0;
    const pagino_output2 out = pagino_output_callback(taker::take, &t);
    const std::string small = png("small.png", 4, 4, false);
    const char *one[] = {small.c_str()};
    EXPECT_EQ(pagino_convert_files2(ctx.get(), one, 1, &out), 0);
    EXPECT_EQ(t.sizes.size(), 1u);
    EXPECT_EQ(pagino_context_last_status(ctx.get()), PAGINO_STATUS_WRITE_STOPPED);
}

// The path, descriptor and buffer kinds give what pagino_output gives; a
// longer record of a later header is taken; every record this library
// cannot be sure of is refused, and a buffer is emptied whatever fails.
TEST_F(WriteCallback, RecordsOfEveryKindAndTheOnesRefused) {
    const std::string small = png("small.png", 6, 5, true);
    const char *one[] = {small.c_str()};
    const bytes want = buffered(1, {small.c_str()});
    context_ptr ctx = new_context(1);

    const std::string path = tmp.file("out.pdf");
    const pagino_output2 to_path = pagino_output2_path(path.c_str());
    ASSERT_EQ(pagino_convert_files2(ctx.get(), one, 1, &to_path), 1);
    EXPECT_TRUE(read_file(path) == want);

    const std::string fd_path = tmp.file("fd.pdf");
    const int fd = ::open(fd_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const pagino_output2 to_fd = pagino_output2_fd(fd);
    ASSERT_EQ(pagino_convert_files2(ctx.get(), one, 1, &to_fd), 1);
    EXPECT_NE(fcntl(fd, F_GETFD), -1) << "the descriptor was closed";
    ::close(fd);
    EXPECT_TRUE(read_file(fd_path) == want);

    std::uint8_t *doc = nullptr;
    std::uint64_t size = 0;
    const pagino_output2 to_buffer = pagino_output2_buffer(&doc, &size);
    ASSERT_EQ(pagino_convert_files2(ctx.get(), one, 1, &to_buffer), 1);
    EXPECT_TRUE(bytes(doc, doc + size) == want);
    pagino_free(doc);

    // A later header's record: longer, with members this library does not
    // know, which it ignores.
    struct {
        pagino_output2 known;
        std::uint64_t later[2];
    } longer = {pagino_output2_buffer(&doc, &size), {~0ull, ~0ull}};
    longer.known.size = sizeof longer;
    ASSERT_EQ(pagino_convert_files2(ctx.get(), one, 1, &longer.known), 1);
    EXPECT_TRUE(bytes(doc, doc + size) == want);
    pagino_free(doc);

    taker t;
    pagino_output2 zeroed;
    std::memset(&zeroed, 0, sizeof zeroed);
    const auto with = [&](pagino_output2 o, auto change) {
        change(o);
        return o;
    };
    const struct {
        const char *name;
        pagino_output2 out;
    } refused[] = {
        {"zero-initialised", zeroed},
        {"kind none", with(pagino_output2_buffer(&doc, &size), [](pagino_output2 &o) { o.kind = PAGINO_OUTPUT_NONE; })},
        {"a kind to come", with(pagino_output2_buffer(&doc, &size), [](pagino_output2 &o) { o.kind = 5; })},
        {"shorter than the first form",
         with(pagino_output2_buffer(&doc, &size), [](pagino_output2 &o) { o.size = sizeof o - sizeof(void *); })},
        {"no path", pagino_output2_path(nullptr)},
        {"descriptor -1", pagino_output2_fd(-1)},
        {"buffer without its size", with(pagino_output2_buffer(&doc, &size), [](pagino_output2 &o) { o.buffer_size = nullptr; })},
        {"buffer without a place", pagino_output2_buffer(nullptr, &size)},
        {"callback without a function", pagino_output_callback(nullptr, &t)},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(pagino_convert_files2(ctx.get(), one, 1, &r.out), 0);
        EXPECT_EQ(pagino_context_last_status(ctx.get()), PAGINO_STATUS_BAD_ARGUMENTS);
        EXPECT_STREQ(pagino_context_last_error(ctx.get()), "pagino_convert_files2: bad arguments");
    }
    EXPECT_TRUE(t.sizes.empty());
    EXPECT_EQ(pagino_convert_files2(ctx.get(), one, 1, nullptr), 0);
    EXPECT_EQ(pagino_context_last_status(ctx.get()), PAGINO_STATUS_BAD_ARGUMENTS);

    // A buffer is NULL and 0 after any failure, of the arguments or later.
    const std::string missing = tmp.file("missing.png");
    const char *gone[] = {missing.c_str()};
    for (bool bad_list : {true, false}) {
        doc = reinterpret_cast<std::uint8_t *>(&t);
        size = 99;
        EXPECT_EQ(bad_list ? pagino_convert_memory2(ctx.get(), nullptr, 1, &to_buffer)
                           : pagino_convert_files2(ctx.get(), gone, 1, &to_buffer),
                  0);
        EXPECT_EQ(doc, nullptr) << bad_list;
        EXPECT_EQ(size, 0u) << bad_list;
    }
    EXPECT_EQ(pagino_context_last_status(ctx.get()), PAGINO_STATUS_CANNOT_OPEN);
    EXPECT_EQ(pagino_convert_memory2(ctx.get(), nullptr, 1, &to_buffer), 0);
    EXPECT_STREQ(pagino_context_last_error(ctx.get()), "pagino_convert_memory2: bad arguments");
    EXPECT_EQ(pagino_convert_directory2(ctx.get(), tmp.path().c_str(), nullptr), 0);
    EXPECT_STREQ(pagino_context_last_error(ctx.get()), "pagino_convert_directory2: bad arguments");
    EXPECT_EQ(pagino_convert_directory2(nullptr, tmp.path().c_str(), &to_buffer), 0);
}

}  // namespace
