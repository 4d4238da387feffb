// The processor's features, asked once, and the PAGINO_CPU switch that
// withholds them (see cpu.h).  The only state is the answer, made under
// the guard of a function-local static, so any thread may ask first.
#include "base/cpu.h"

#include <cstdlib>
#include <cstring>

namespace pagino {

unsigned cpu_detected() {
    unsigned f = 0;
#if defined(__SSE2__)
    f |= cpu_sse2;  // the build's target has it
#endif
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    // The compiler's runtime also checks that the system saves the wider
    // registers, without which AVX would fault.
    if (__builtin_cpu_supports("ssse3")) f |= cpu_ssse3;
    if (__builtin_cpu_supports("avx")) f |= cpu_avx;
    if (__builtin_cpu_supports("avx2")) f |= cpu_avx2;
    if (__builtin_cpu_supports("bmi2")) f |= cpu_bmi2;
    if (__builtin_cpu_supports("pclmul")) f |= cpu_pclmul;
    if (__builtin_cpu_supports("avx512bw")) f |= cpu_avx512bw;
#endif
    return f;
}

unsigned cpu_allowed(const char *value, unsigned detected) {
    if (value && std::strcmp(value, "portable") == 0) return 0;
    return detected;
}

unsigned cpu_features() {
    static const unsigned features = cpu_allowed(std::getenv("PAGINO_CPU"), cpu_detected());
    return features;
}

}  // namespace pagino
