// dllmain.h - the DLL's one piece of state.
#ifndef FOURPEEL_DLLMAIN_H
#define FOURPEEL_DLLMAIN_H

#include <windows.h>

extern "C" {

// The module's instance handle: zero until process attach stores it, never
// changed afterwards, read only by kuDLLGetEffInfo.
extern HINSTANCE moduleInstance;

} // extern "C"

#endif
