// The loaders of a list conversion: however much memory they may hold at
// once, and however their loads overlap, the document is the same and its
// pages come in list order.
#include "front/front.h"
#include "pagino.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace pagino;

using namespace testsupport;

namespace {

// A limit on what the loaders hold: bytes of the budget and the entries in
// flight whatever they cost; 0 for the library's own.
struct limits {
    const char *name;
    std::uint64_t budget;
    std::int64_t least;
};

constexpr limits kLimits[] = {
    {"library's own", 0, 0},
    {"one byte, one entry", 1, 1},
    {"one picture's worth", 200 * 150 * 4, 1},
    {"everything", std::uint64_t{1} << 40, 1000},
};

class Loaders : public ::testing::Test {
protected:
    temp_dir tmp;
    std::vector<std::string> paths;
    std::vector<bytes> files;

    // Pictures of many sizes, some with alpha, every fifth a JPEG, so that
    // loads of very different cost overlap.
    void make_inputs(int count) {
        for (int i = 0; i < count; ++i) {
            const int w = i % 2 ? 9 + i : 200 - i % 37, h = i % 2 ? 7 + i % 11 : 150 - i % 23;
            std::string path;
            if (i % 5 == 4) {
                path = tmp.file("p" + std::to_string(i) + ".jpg");
                write_file(path, ref_jpeg_encode(photo_like_rgba(w, h, 100 + i)));
            } else {
                path = tmp.file("p" + std::to_string(i) + ".png");
                ref_png_write_rgba(path, photo_like_rgba(w, h, 100 + i, i % 3 == 0));
            }
            paths.push_back(path);
            files.push_back(read_file(path));
        }
    }

    // One conversion of the inputs with the settings and limits given; the
    // document, empty on failure.
    bytes convert(const limits &l, int compression, int grid, bool memory) {
        pagino_context *ctx = pagino_context_new();
        EXPECT_NE(ctx, nullptr);
        pagino_context_set(ctx, PAGINO_COMPRESSION, compression);
        pagino_context_set(ctx, PAGINO_GRID_COLUMNS, grid);
        pagino_context_set(ctx, PAGINO_GRID_ROWS, grid);
        ctx->state.load_budget = l.budget;
        ctx->state.least_in_flight = l.least;
        std::uint8_t *doc = nullptr;
        std::uint64_t size = 0;
        int ok;
        const auto n = static_cast<std::int32_t>(paths.size());
        if (memory) {
            std::vector<pagino_memory_image> images;
            for (const bytes &f : files) images.push_back({f.data(), f.size()});
            ok = pagino_convert_memory(ctx, images.data(), n, pagino_output_buffer(&doc, &size));
        } else {
            std::vector<const char *> list;
            for (const std::string &p : paths) list.push_back(p.c_str());
            ok = pagino_convert_files(ctx, list.data(), n, pagino_output_buffer(&doc, &size));
        }
        EXPECT_EQ(ok, 1) << pagino_context_last_error(ctx);
        pagino_context_free(ctx);
        bytes out(doc, doc + size);
        std::free(doc);
        return out;
    }
};

TEST_F(Loaders, EveryBudgetGivesTheSameBytes) {
    make_inputs(60);
    for (int compression : {0, 1})
        for (int grid : {1, 2})
            for (bool memory : {false, true}) {
                SCOPED_TRACE("compression " + std::to_string(compression) + ", grid " +
                             std::to_string(grid) + (memory ? ", memory" : ", files"));
                const bytes want = convert(kLimits[0], compression, grid, memory);
                ASSERT_FALSE(want.empty());
                for (const limits &l : kLimits) {
                    SCOPED_TRACE(l.name);
                    EXPECT_EQ(convert(l, compression, grid, memory), want);
                }
            }
    // And the document is a sound one.
    const std::string pdf = tmp.file("out.pdf");
    write_file(pdf, convert(kLimits[1], 1, 2, false));
    std::string log;
    EXPECT_TRUE(qpdf_check(pdf, &log)) << log;
}

TEST_F(Loaders, ManyPagesComeOutInListOrder) {
    // Every picture a size of its own, large and small ones alternating, so
    // that later loads finish before earlier ones; at 72 dpi a page is its
    // picture's size in points.
    make_inputs(400);
    for (const limits &l : {kLimits[0], kLimits[1], kLimits[3]})
        for (int compression : {0, 1}) {
            SCOPED_TRACE(std::string(l.name) + ", compression " + std::to_string(compression));
            pagino_context *ctx = pagino_context_new();
            pagino_context_set(ctx, PAGINO_COMPRESSION, compression);
            pagino_context_set(ctx, PAGINO_DPI, 72);
            ctx->state.load_budget = l.budget;
            ctx->state.least_in_flight = l.least;
            std::vector<const char *> list;
            for (const std::string &p : paths) list.push_back(p.c_str());
            const std::string pdf = tmp.file("order.pdf");
            ASSERT_EQ(pagino_convert_files(ctx, list.data(), static_cast<std::int32_t>(list.size()),
                                           pagino_output_path(pdf.c_str())),
                      1)
                << pagino_context_last_error(ctx);
            pagino_context_free(ctx);
            const std::vector<page_box> pages = pdfinfo_pages(pdf);
            ASSERT_EQ(pages.size(), paths.size());
            for (std::size_t i = 0; i < pages.size(); ++i) {
                const int w = i % 2 ? 9 + int(i) : 200 - int(i) % 37;
                const int h = i % 2 ? 7 + int(i) % 11 : 150 - int(i) % 23;
                EXPECT_NEAR(pages[i].width, w, 0.01) << "page " << i + 1;
                EXPECT_NEAR(pages[i].height, h, 0.01) << "page " << i + 1;
            }
        }
}

TEST_F(Loaders, AFailingEntryStillNamesTheFirstFailureWhateverTheBudget) {
    // Entry 7 is damaged and entry 30 missing: with loads held back or
    // all at once, the message names entry 7.
    make_inputs(40);
    bytes cut = files[7];
    cut.resize(cut.size() / 2);
    write_file(paths[7], cut);
    paths[30] = tmp.file("missing.png");
    for (const limits &l : kLimits) {
        SCOPED_TRACE(l.name);
        pagino_context *ctx = pagino_context_new();
        ctx->state.load_budget = l.budget;
        ctx->state.least_in_flight = l.least;
        std::vector<const char *> list;
        for (const std::string &p : paths) list.push_back(p.c_str());
        std::uint8_t *doc = nullptr;
        std::uint64_t size = 0;
        EXPECT_EQ(pagino_convert_files(ctx, list.data(), static_cast<std::int32_t>(list.size()),
                                       pagino_output_buffer(&doc, &size)),
                  0);
        EXPECT_EQ(doc, nullptr);
        EXPECT_EQ(std::string(pagino_context_last_failed_path(ctx)), paths[7]);
        pagino_context_free(ctx);
    }
}

}  // namespace
