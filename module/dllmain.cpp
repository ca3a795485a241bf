// dllmain.cpp - the DLL's entry routine.
//
// On process attach the loading thread's x87 unit is switched to 53-bit
// precision, so that whatever x87 arithmetic runs in this module (the C
// runtime's math functions among it) rounds to double as the renderer
// expects; the rounding mode and the exception masks stay as the host set
// them. The renderer itself computes in SSE2, which the control word does not
// affect. Then the instance handle is stored for kuDLLGetEffInfo.
#include "dllmain.h"

extern "C" {
HINSTANCE moduleInstance = nullptr;
}

namespace {

constexpr unsigned short X87_PRECISION_MASK = 0x0300; // bits 8-9: precision control
constexpr unsigned short X87_PRECISION_53 = 0x0200;   // double: 53-bit significands

void setDoublePrecision()
{
#if defined(__i386__) || defined(__x86_64__)
    unsigned short cw;
    __asm__ __volatile__("fnstcw %0" : "=m"(cw));
    cw = static_cast<unsigned short>((cw & ~X87_PRECISION_MASK) | X87_PRECISION_53);
    __asm__ __volatile__("fldcw %0" : : "m"(cw));
#endif
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/)
{
    if (reason == DLL_PROCESS_ATTACH) {
        setDoublePrecision();
        moduleInstance = instance;
    }
    return TRUE;
}
