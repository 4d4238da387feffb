// The processor features the library's vector routines may use, the one
// place where a routine is chosen by what the processor has.
//
// PAGINO_CPU=portable in the environment withholds every feature, so that
// each choice made at run time falls to the routine every processor runs:
// on a machine that would never pick them, that is how those routines get
// tested, and how a suspected fault in a vector routine is told apart from
// one in the format's code.  Any other value, or none, leaves the choice to
// the processor.  The environment is read once, on the first question, and
// never again: a process changing it later changes nothing.
//
// SSE2, which every x86-64 has, counts as a feature where a routine written
// for it is chosen against a plain twin (PNG rows, the inverse DCT, YCbCr to
// RGB); SSE2 written inline inside a routine that every build runs stays.
#ifndef PAGINO_BASE_CPU_H
#define PAGINO_BASE_CPU_H

namespace pagino {

enum cpu_feature : unsigned {
    cpu_sse2 = 1u << 0,
    cpu_ssse3 = 1u << 1,
    cpu_avx = 1u << 2,
    cpu_avx2 = 1u << 3,
    cpu_bmi2 = 1u << 4,
    cpu_pclmul = 1u << 5,
    cpu_avx512bw = 1u << 6,
};

// The features the routines may use: what the processor reports, less what
// PAGINO_CPU withholds.  Safe from any thread.
unsigned cpu_features();

// True when every feature of the mask may be used.
inline bool cpu_has(unsigned features) { return (cpu_features() & features) == features; }

// What the processor reports, whatever the environment says.
unsigned cpu_detected();

// The features a value of PAGINO_CPU leaves of those detected (value null
// when the variable is not set).
unsigned cpu_allowed(const char *value, unsigned detected);

}  // namespace pagino

#endif
