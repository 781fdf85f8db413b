// CPUID leaf 1 gives PCLMULQDQ in bit 1 of ECX and SSE2 in bit 26 of EDX;
// leaf 7 (subleaf 0) gives BMI2 in bit 8 of EBX. A leaf above the highest
// one the CPU reports answers nothing, so it counts as absent.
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

bool query_bmi2()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_max(0, nullptr) < 7)
        return false;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return (ebx & (1u << 8)) != 0;
}

}  // namespace

bool cpu_has_pclmul()
{
    static const bool has = query_pclmul();
    return has;
}

bool cpu_has_bmi2()
{
    static const bool has = query_bmi2();
    return has;
}

#else

bool cpu_has_pclmul() { return false; }
bool cpu_has_bmi2() { return false; }

#endif
