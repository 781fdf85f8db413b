// CPUID leaf 1 gives PCLMULQDQ in bit 1 of ECX, OSXSAVE in bit 27 of ECX
// and SSE2 in bit 26 of EDX; leaf 7 (subleaf 0) gives AVX2 in bit 5 and
// BMI2 in bit 8 of EBX, VPCLMULQDQ in bit 10 of ECX. XGETBV 0 (XCR0) has
// bits 1 and 2 set when the system saves the SSE and AVX registers. A leaf
// above the highest one the CPU reports answers nothing, so it counts as
// absent.
#include "common/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>

namespace {

bool query_pclmul()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0)
        return false;
    return (ecx & (1u << 1)) != 0 && (edx & (1u << 26)) != 0;
}

// The EBX and ECX of leaf 7, subleaf 0; false when the CPU has no leaf 7.
bool query_leaf7(unsigned *ebx, unsigned *ecx)
{
    unsigned eax = 0, edx = 0;
    if (__get_cpuid_max(0, nullptr) < 7)
        return false;
    __cpuid_count(7, 0, eax, *ebx, *ecx, edx);
    return true;
}

bool query_bmi2()
{
    unsigned ebx = 0, ecx = 0;
    return query_leaf7(&ebx, &ecx) && (ebx & (1u << 8)) != 0;
}

bool query_bmi1()
{
    unsigned ebx = 0, ecx = 0;
    return query_leaf7(&ebx, &ecx) && (ebx & (1u << 3)) != 0;
}

bool system_saves_ymm()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & (1u << 27)) == 0)
        return false;
    unsigned low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (low & 6u) == 6u;
}

bool query_wide_pclmul()
{
    unsigned ebx = 0, ecx = 0;
    if (!query_pclmul() || !query_leaf7(&ebx, &ecx))
        return false;
    return (ebx & (1u << 5)) != 0 && (ecx & (1u << 10)) != 0 && system_saves_ymm();
}

}  // namespace

bool cpu_has_pclmul()
{
    static const bool has = query_pclmul();
    return has;
}

bool cpu_has_wide_pclmul()
{
    static const bool has = query_wide_pclmul();
    return has;
}

bool cpu_has_bmi2()
{
    static const bool has = query_bmi2();
    return has;
}

bool cpu_has_bmi1()
{
    static const bool has = query_bmi1();
    return has;
}

#else

bool cpu_has_pclmul() { return false; }
bool cpu_has_wide_pclmul() { return false; }
bool cpu_has_bmi2() { return false; }
bool cpu_has_bmi1() { return false; }

#endif
