// kernel_choice.cpp - which curl kernel the 32-bit renderer takes, run under
// Wine on the processor at hand.
//
// Built twice: with the renderer as the DLL has it, which must take the four
// AVX2 lanes exactly where the processor has AVX2 and the system saves the
// YMM registers, and with the renderer of the test-only DLL that forces two
// lanes (FOURPEEL_CURL_LANES=2), which must take two. The expectation comes
// from the compiler runtime's own reading of the processor (it checks AVX2
// and the XCR0 state bits likewise), not from the renderer's code.
#include <cstdio>

#include "peel.h"

int main()
{
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2");
#if defined(FOURPEEL_CURL_LANES)
    const int expected = FOURPEEL_CURL_LANES;
#else
    const int expected = avx2 ? 4 : 2;
#endif
    const int lanes = fourpeel::curlLanes();
    std::printf("processor and system %s AVX2; the renderer takes %d lanes\n", avx2 ? "run" : "do not run", lanes);
    if (lanes != expected) {
        std::printf("FAIL: expected %d lanes\n", expected);
        return 1;
    }
    // The answer is remembered after the first call; a second one must agree.
    if (fourpeel::curlLanes() != lanes) {
        std::printf("FAIL: a second call gives %d lanes\n", fourpeel::curlLanes());
        return 1;
    }
    return 0;
}
