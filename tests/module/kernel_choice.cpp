// kernel_choice.cpp - which curl kernel the 32-bit renderer takes, run under
// Wine on the processor at hand.
//
// Built once per renderer of the Windows tree: the DLL's, which must take the
// eight AVX-512 lanes exactly where the processor has AVX-512F, DQ and VL
// and the system saves their registers, else the four AVX2 lanes where the
// processor has AVX2 and the system saves the YMM registers, else the two
// SSE4.2 lanes where the processor has SSE4.2, else the two SSE2 lanes; and
// those of the test-only DLLs, with the SSE2 kernel forced
// (FOURPEEL_CURL_LANES=2), the SSE4.2 one where the processor has it
// (FOURPEEL_CURL_SSE42 as well) or the AVX2 one (FOURPEEL_CURL_LANES=4).
// The expectation comes from the compiler runtime's own reading of the
// processor (which checks the XCR0 state bits likewise), not from the
// renderer's code.
#include <cstdio>

#include "peel.h"

namespace {

const char *name(fourpeel::CurlKernel k)
{
    switch (k) {
    case fourpeel::CurlKernel::Avx512:
        return "eight AVX-512 lanes";
    case fourpeel::CurlKernel::Avx2:
        return "four AVX2 lanes";
    case fourpeel::CurlKernel::Sse42:
        return "two SSE4.2 lanes";
    case fourpeel::CurlKernel::Sse2:
        return "two SSE2 lanes";
    case fourpeel::CurlKernel::Portable:
        return "two portable lanes";
    }
    return "an unknown kernel";
}

} // namespace

int main()
{
    using fourpeel::CurlKernel;
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2");
    const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                        __builtin_cpu_supports("avx512vl");
    const bool sse42 = __builtin_cpu_supports("sse3") && __builtin_cpu_supports("ssse3") &&
                       __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("sse4.2");
#if defined(FOURPEEL_CURL_SSE42)
    const CurlKernel expected = sse42 ? CurlKernel::Sse42 : CurlKernel::Sse2;
#elif defined(FOURPEEL_CURL_LANES) && FOURPEEL_CURL_LANES == 4
    const CurlKernel expected = avx2 ? CurlKernel::Avx2 : sse42 ? CurlKernel::Sse42 : CurlKernel::Sse2;
#elif defined(FOURPEEL_CURL_LANES)
    const CurlKernel expected = CurlKernel::Sse2;
#else
    const CurlKernel expected = avx512 ? CurlKernel::Avx512
                                : avx2 ? CurlKernel::Avx2
                                : sse42 ? CurlKernel::Sse42
                                        : CurlKernel::Sse2;
#endif
    const CurlKernel kernel = fourpeel::curlKernel();
    std::printf("processor and system: AVX-512 %s, AVX2 %s, SSE4.2 %s; the renderer takes %s (%d lanes)\n",
                avx512 ? "yes" : "no", avx2 ? "yes" : "no", sse42 ? "yes" : "no", name(kernel), fourpeel::curlLanes());
    int failures = 0;
    if (kernel != expected) {
        std::printf("FAIL: expected %s\n", name(expected));
        ++failures;
    }
    if (fourpeel::curlLanes() != (expected == CurlKernel::Avx512 ? 8 : expected == CurlKernel::Avx2 ? 4 : 2)) {
        std::printf("FAIL: %d lanes for %s\n", fourpeel::curlLanes(), name(expected));
        ++failures;
    }
    // The answer is remembered after the first call; later ones must agree.
    if (fourpeel::curlKernel() != kernel) {
        std::printf("FAIL: a second call gives %s\n", name(fourpeel::curlKernel()));
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}
