// What the x86 CPU the library runs on offers beyond the base instruction
// set, for the engines' routines that are compiled twice and chosen at run
// time. Asked of CPUID directly rather than through the compiler's CPU model
// tables (__builtin_cpu_supports), which bring several KB of run-time into
// a statically linked program or DLL for these questions. Each answer
// is computed once and kept; every call returns the same value.
#pragma once

// True when the CPU has PCLMULQDQ (carry-less multiplication) and SSE2.
// Always false off x86.
bool cpu_has_pclmul();

// True when the CPU has 256-bit carry-less multiplication (VPCLMULQDQ),
// AVX2 and PCLMULQDQ, and the system saves the 256-bit registers (XCR0
// shows the SSE and AVX states, which XGETBV may be asked for: OSXSAVE).
// Always false off x86.
bool cpu_has_wide_pclmul();

// True when the CPU has BMI2 (shifts by a register count: shrx, shlx;
// bzhi). Always false off x86.
bool cpu_has_bmi2();

// True when the CPU has BMI1 (bit field extraction: bextr). Always false
// off x86.
bool cpu_has_bmi1();
