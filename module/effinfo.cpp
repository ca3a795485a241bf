// effinfo.cpp - kuDLLGetEffInfo: what the host shows of the effect.
//
// Three texts from the module's string table and nine fixed values, among
// them the direction bits the host may set in FourpeelFrame::flags. Nothing is
// computed or cached: every call loads the strings again, so a call always
// leaves the record as a single call does.
#include "fourpeel.h"
#include "resource.h"

#ifdef _WIN32
#include <windows.h>

#include "dllmain.h"

namespace {
void loadText(UINT id, char *buffer, int size)
{
    // The module's own handle: the texts come from its own string table.
    LoadStringA(moduleInstance, id, buffer, size);
}
} // namespace
#else
#include "stringtable.h"

namespace {
void loadText(uint32_t id, char *buffer, int32_t size)
{
    fourpeelLoadString(id, buffer, size);
}
} // namespace
#endif

extern "C" FOURPEEL_API int32_t FOURPEEL_CALL kuDLLGetEffInfo(FourpeelInfo *info)
{
    if (info == nullptr)
        return 1;

    // A string that cannot be delivered leaves its field as the loader left it.
    loadText(IDS_EFF_NAME, info->effectName, sizeof info->effectName);
    loadText(IDS_EFF_CATEGORY, info->category, sizeof info->category);
    loadText(IDS_EFF_DESCRIPTION, info->description, sizeof info->description);

    info->zero196 = 0;
    info->zero248 = 0;
    info->zero216 = 0;
    info->zero220 = 0;
    info->directionMask = FOURPEEL_DIR_MASK;
    info->forwardFlag = FOURPEEL_DIR_FORWARD;
    info->reverseFlag = FOURPEEL_DIR_REVERSE;
    info->value264 = 40;
    info->zero212 = 0;
    return 1;
}
