// The processor features the vector routines may use, and PAGINO_CPU=portable,
// which withholds them.  Every place that picks a routine at run time is
// asked what it picked: in the test_cpu entry (the variable empty) the widest
// routine, by the compiler's own account of the processor rather than the
// library's; in the test_cpu_portable entry (the variable set) the routine
// every processor runs.  A new place that picks a routine belongs in
// choices().
#include "base/adler32.h"
#include "base/cpu.h"
#include "base/crc32.h"
#include "flate/inflate_stream.h"
#include "jpeg/decoder.h"
#include "jpeg/encoder.h"
#include "jpeg/ycc.h"
#include "png/decoder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace pagino;

namespace {

// The processor's features as the compiler's runtime tells them.
struct processor {
    bool sse2 = false, ssse3 = false, avx = false, avx2 = false, bmi2 = false, pclmul = false, avx512bw = false;
};

processor this_processor() {
    processor p;
#if defined(__SSE2__)
    p.sse2 = true;
#endif
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    p.ssse3 = __builtin_cpu_supports("ssse3");
    p.avx = __builtin_cpu_supports("avx");
    p.avx2 = __builtin_cpu_supports("avx2");
    p.bmi2 = __builtin_cpu_supports("bmi2");
    p.pclmul = __builtin_cpu_supports("pclmul");
    p.avx512bw = __builtin_cpu_supports("avx512bw");
#endif
    return p;
}

// One place that picks a routine: what it picked, and what it must pick
// given all of p's features.  0 is always the portable routine.
struct choice {
    const char *what;
    int picked;
    int widest;
};

std::vector<choice> choices(const processor &p) {
    std::vector<choice> c;
#if defined(__x86_64__) && !defined(__AVX2__)
    const bool wide_inflate = p.avx2 && p.bmi2;
#else
    const bool wide_inflate = false;  // built for one processor: one loop
#endif
    c.push_back({"inflate's fast loop (1: BMI2 and AVX2)", inflate_stream::wide_fast_loop(), wide_inflate});
    c.push_back({"PNG RGB8 rows (1: SSE2, 2: SSSE3)", pngdec::rgb8_row_kernels(), p.sse2 ? (p.ssse3 ? 2 : 1) : 0});
    c.push_back({"JPEG inverse DCT (1: SSE2, 2: AVX, 3: AVX2)", static_cast<int>(jpg::pick_idct()),
                 p.avx2 ? 3 : p.avx ? 2 : p.sse2 ? 1 : 0});
    c.push_back({"JPEG YCbCr (1: SSE2, 2: AVX2)", jpg::pick_ycc(), p.avx2 ? 2 : p.sse2 ? 1 : 0});
    c.push_back({"JPEG encoder (1: AVX2)", static_cast<int>(jpg::pick_enc()), p.avx2});
    c.push_back({"CRC-32 (1: carry-less multiply)", crc32_folds(), p.sse2 && p.pclmul});
#if defined(PAGINO_ADLER32_AVX2)
    c.push_back({"Adler-32 (1: AVX2)", adler32_sum::has_avx2(), p.avx2});
    c.push_back({"Adler-32 (1: AVX-512)", adler32_sum::has_avx512(), p.avx512bw});
#endif
    return c;
}

unsigned mask_of(const processor &p) {
    return (p.sse2 ? cpu_sse2 : 0u) | (p.ssse3 ? cpu_ssse3 : 0u) | (p.avx ? cpu_avx : 0u) | (p.avx2 ? cpu_avx2 : 0u) |
           (p.bmi2 ? cpu_bmi2 : 0u) | (p.pclmul ? cpu_pclmul : 0u) | (p.avx512bw ? cpu_avx512bw : 0u);
}

bool switched_on() {
    const char *v = std::getenv("PAGINO_CPU");
    return v && std::strcmp(v, "portable") == 0;
}

TEST(CpuSwitch, OnlyTheWordPortableWithholdsTheFeatures) {
    struct value_case {
        const char *value;
        bool portable;
    };
    const value_case cases[] = {
        {nullptr, false}, {"", false},          {"portable", true},  {"native", false},
        {"port", false},  {"portables", false}, {"portable ", false},
    };
    for (unsigned detected : {0u, cpu_sse2 | cpu_avx2, ~0u})
        for (const value_case &c : cases)
            EXPECT_EQ(cpu_allowed(c.value, detected), c.portable ? 0u : detected)
                << (c.value ? c.value : "(unset)") << " over " << detected;
}

TEST(CpuSwitch, EveryPlaceTakesTheWidestRoutineTheProcessorHas) {
    ASSERT_FALSE(switched_on()) << "the test_cpu entry runs without PAGINO_CPU=portable";
    const processor p = this_processor();
    EXPECT_EQ(cpu_detected(), mask_of(p));
    EXPECT_EQ(cpu_features(), mask_of(p));
    for (const choice &c : choices(p)) EXPECT_EQ(c.picked, c.widest) << c.what;

    // Read once: a later change of the environment is not seen.
    setenv("PAGINO_CPU", "portable", 1);
    EXPECT_EQ(cpu_features(), mask_of(p));
    for (const choice &c : choices(p)) EXPECT_EQ(c.picked, c.widest) << c.what << ", the variable set late";
    unsetenv("PAGINO_CPU");
}

TEST(CpuPortable, EveryPlaceTakesThePortableRoutine) {
    ASSERT_TRUE(switched_on()) << "the test_cpu_portable entry runs with PAGINO_CPU=portable";
    const processor p = this_processor();
    EXPECT_EQ(cpu_detected(), mask_of(p));
    EXPECT_EQ(cpu_features(), 0u);
    for (const choice &c : choices(p)) EXPECT_EQ(c.picked, 0) << c.what;

    // Read once: the switch stays on for the life of the process.
    unsetenv("PAGINO_CPU");
    EXPECT_EQ(cpu_features(), 0u);
    for (const choice &c : choices(p)) EXPECT_EQ(c.picked, 0) << c.what << ", the variable unset late";
    setenv("PAGINO_CPU", "portable", 1);
}

}  // namespace
