/* dll_host.c - a 32-bit Windows host for fourpeel.dll.
 *
 *   dll_host effinfo CODEPAGE   loads the DLL and checks the description
 *                               record byte for byte in the ANSI code page
 *                               CODEPAGE (950 or 1252; the test sets the
 *                               locale that gives it)
 *   dll_host loader             exports by name and ordinal, the x87 control
 *                               word after loading, the entry routine
 *   dll_host version            the version resource as a host's file
 *                               properties read it (GetFileVersionInfoA)
 *
 * It loads the DLL as a host does, by file name, and finds the functions with
 * GetProcAddress; nothing of the module is linked in. Built for Windows it
 * runs under Wine; built against tests/pehost's windows.h it runs on the PE
 * host, natively or under qemu-i386. Exit status 0 when every check passed;
 * each failure is printed.
 */
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef int32_t(__cdecl *ApplyEffectFn)(int32_t apply, const void *frame);
typedef int32_t(__cdecl *GetEffInfoFn)(void *info);
typedef BOOL(WINAPI *EntryFn)(HINSTANCE, DWORD, LPVOID);

static int failures;

#define CHECK(cond, ...)                                                                     \
    do {                                                                                     \
        if (!(cond)) {                                                                       \
            ++failures;                                                                      \
            printf("FAIL %s:%d: %s: ", __FILE__, __LINE__, #cond);                           \
            printf(__VA_ARGS__);                                                             \
            printf("\n");                                                                    \
        }                                                                                    \
    } while (0)

enum { RECORD_BYTES = 300, WRITTEN_BYTES = 268 };

/* The record a call must leave in a 0xFF-filled buffer: the three texts as
 * LoadStringA delivers them in the code page, each followed by one zero byte
 * and nothing else, the nine 32-bit values, and 0xFF everywhere else. */
typedef struct Texts {
    const char *category, *effectName, *description;
    size_t categoryLen, effectNameLen, descriptionLen;
} Texts;

/* Code page 950 (Big5): 4, 11 and 31 bytes. */
static const char CP950_CATEGORY[] = "\xa9\xb3\xa4\xf9";
static const char CP950_NAME[] = "\xa9\xe7\xa5\xb4\x20\x42\x2d\xa9\xb3\xa4\xf9";
static const char CP950_DESCRIPTION[] = "\xa5\x7c\xa4\xf9\xa8\xe2\xad\xd3\xa4\x40\xb2\xd5\xa6\x61"
                                        "\xb3\x51\xad\xe9\xb6\x7d\xa1\x41\xc5\x53\xa5\x58\x20\x56"
                                        "\x62\xa1\x43";
/* Code page 1252 has none of the Chinese characters: each becomes the
 * default character '?', except the full-width comma, which the code page's
 * best-fit mapping turns into ','. */
static const char CP1252_CATEGORY[] = "??";
static const char CP1252_NAME[] = "?? B-??";
static const char CP1252_DESCRIPTION[] = "??????????,?? Vb?";

#define TEXTS(c, n, d) {c, n, d, sizeof c - 1, sizeof n - 1, sizeof d - 1}
static const Texts CP950_TEXTS = TEXTS(CP950_CATEGORY, CP950_NAME, CP950_DESCRIPTION);
static const Texts CP1252_TEXTS = TEXTS(CP1252_CATEGORY, CP1252_NAME, CP1252_DESCRIPTION);

static void put32(unsigned char *p, size_t offset, uint32_t v)
{
    p[offset] = (unsigned char)v;
    p[offset + 1] = (unsigned char)(v >> 8);
    p[offset + 2] = (unsigned char)(v >> 16);
    p[offset + 3] = (unsigned char)(v >> 24);
}

static void expectedRecord(const Texts *t, unsigned char *out)
{
    static const struct { size_t offset; uint32_t value; } VALUES[] = {
        {196, 0}, {200, 0xC0000}, {204, 0x40000}, {208, 0x80000}, {212, 0},
        {216, 0}, {220, 0},       {248, 0},       {264, 40},
    };
    size_t k;
    memset(out, 0xFF, RECORD_BYTES);
    memcpy(out + 0, t->category, t->categoryLen + 1);
    memcpy(out + 45, t->effectName, t->effectNameLen + 1);
    memcpy(out + 65, t->description, t->descriptionLen + 1);
    for (k = 0; k < sizeof VALUES / sizeof VALUES[0]; ++k)
        put32(out, VALUES[k].offset, VALUES[k].value);
}

static void compareRecord(const char *what, const unsigned char *got, const unsigned char *want)
{
    size_t k;
    for (k = 0; k < RECORD_BYTES; ++k)
        CHECK(got[k] == want[k], "%s: byte %u is 0x%02X, expected 0x%02X", what, (unsigned)k,
              got[k], want[k]);
}

static HMODULE loadModule(void)
{
    HMODULE m = LoadLibraryA("fourpeel.dll");
    if (m == NULL) {
        printf("FAIL: LoadLibrary(\"fourpeel.dll\") failed, error %lu\n", GetLastError());
        exit(1);
    }
    return m;
}

static int checkEffInfo(UINT codePage)
{
    const Texts *texts = codePage == 950 ? &CP950_TEXTS : codePage == 1252 ? &CP1252_TEXTS : NULL;
    unsigned char record[RECORD_BYTES], want[RECORD_BYTES], once[RECORD_BYTES];
    HMODULE m;
    GetEffInfoFn getInfo;

    if (texts == NULL) {
        printf("FAIL: no expected texts for code page %u\n", codePage);
        return 1;
    }
    /* The locale the test set must give the code page the expectations are for. */
    CHECK(GetACP() == codePage, "ANSI code page is %u, expected %u", GetACP(), codePage);

    m = loadModule();
    getInfo = (GetEffInfoFn)(void *)GetProcAddress(m, "kuDLLGetEffInfo");
    CHECK(getInfo != NULL, "kuDLLGetEffInfo not found");
    if (getInfo == NULL)
        return 1;

    CHECK(getInfo(NULL) == 1, "null record");

    expectedRecord(texts, want);
    memset(record, 0xFF, sizeof record);
    CHECK(getInfo(record) == 1, "result");
    compareRecord("one call", record, want);
    if (codePage == 950)
        CHECK(record[4] == 0 && record[56] == 0 && record[96] == 0, "terminators at 4, 56, 96");
    memcpy(once, record, sizeof once);

    CHECK(getInfo(record) == 1, "second call");
    CHECK(memcmp(record, once, sizeof once) == 0, "two calls differ from one");

    /* A host that scribbled over every written byte gets them all back. */
    memset(record, 0x5A, WRITTEN_BYTES);
    memset(record + 25, 0xFF, 20);
    memset(record + 194, 0xFF, 2);
    memset(record + 224, 0xFF, 24);
    memset(record + 252, 0xFF, 12);
    CHECK(getInfo(record) == 1, "third call");
    {
        /* Bytes of a text field after its terminator are not LoadStringA's:
         * they keep what the host had there. */
        unsigned char restored[RECORD_BYTES];
        memcpy(restored, want, sizeof restored);
        memset(restored + texts->categoryLen + 1, 0x5A, 25 - texts->categoryLen - 1);
        memset(restored + 45 + texts->effectNameLen + 1, 0x5A, 20 - texts->effectNameLen - 1);
        memset(restored + 65 + texts->descriptionLen + 1, 0x5A, 129 - texts->descriptionLen - 1);
        compareRecord("after the host changed the fields", record, restored);
    }

    CHECK(FreeLibrary(m), "FreeLibrary");
    return failures != 0;
}

static unsigned short x87ControlWord(void)
{
    unsigned short cw;
    __asm__ __volatile__("fnstcw %0" : "=m"(cw));
    return cw;
}

static void setX87ControlWord(unsigned short cw)
{
    __asm__ __volatile__("fldcw %0" : : "m"(cw));
}

static unsigned int mxcsr(void)
{
    unsigned int v;
    __asm__ __volatile__("stmxcsr %0" : "=m"(v));
    return v;
}

enum {
    PC_MASK = 0x0300, PC_24 = 0x0000, PC_53 = 0x0200, PC_64 = 0x0300,
    RC_MASK = 0x0C00, RC_NEAREST = 0x0000, RC_DOWN = 0x0400, RC_UP = 0x0800, RC_ZERO = 0x0C00,
};

static void checkExports(HMODULE m)
{
    static const struct { const char *name; WORD ordinal; } EXPORTS[] = {
        {"kuDLLApplyEffect", 1},
        {"kuDLLGetEffInfo", 2},
    };
    static const char *const ABSENT[] = {"_kuDLLApplyEffect", "_kuDLLGetEffInfo", "DllMain",
                                         "DllMain@12", "_DllMain@12", "moduleInstance",
                                         "PeelQuarter"};
    size_t k;
    for (k = 0; k < 2; ++k) {
        FARPROC byName = GetProcAddress(m, EXPORTS[k].name);
        FARPROC byOrdinal = GetProcAddress(m, MAKEINTRESOURCEA(EXPORTS[k].ordinal));
        CHECK(byName != NULL, "%s by name", EXPORTS[k].name);
        CHECK(byName == byOrdinal, "%s is not ordinal %u", EXPORTS[k].name, EXPORTS[k].ordinal);
    }
    CHECK(GetProcAddress(m, MAKEINTRESOURCEA(3)) == NULL, "ordinal 3 exists");
    for (k = 0; k < sizeof ABSENT / sizeof ABSENT[0]; ++k)
        CHECK(GetProcAddress(m, ABSENT[k]) == NULL, "%s is exported", ABSENT[k]);
}

/* Loading the module sets 53-bit precision and keeps the host's rounding
 * mode, exception masks and SSE state. Each case loads the module afresh. */
static void checkControlWord(void)
{
    /* Rounding, precision and exception masks (0x3F: all masked). */
    static const unsigned short HOST_SETTINGS[] = {
        RC_ZERO | PC_64 | 0x3F, RC_DOWN | PC_24 | 0x3F, RC_UP | PC_53 | 0x3F,
        RC_NEAREST | PC_64 | 0x3F,
        RC_ZERO | PC_64 | 0x3E, /* invalid operation unmasked */
    };
    const unsigned short original = x87ControlWord();
    size_t k;
    for (k = 0; k < sizeof HOST_SETTINGS / sizeof HOST_SETTINGS[0]; ++k) {
        const unsigned short host =
            (unsigned short)((original & ~(PC_MASK | RC_MASK | 0x3F)) | HOST_SETTINGS[k]);
        const unsigned short want = (unsigned short)((host & ~PC_MASK) | PC_53);
        unsigned short after;
        unsigned int sseBefore, sseAfter;
        HMODULE m;
        setX87ControlWord(host);
        sseBefore = mxcsr();
        m = LoadLibraryA("fourpeel.dll");
        after = x87ControlWord();
        sseAfter = mxcsr();
        setX87ControlWord(original);
        CHECK(m != NULL, "LoadLibrary");
        CHECK(after == want, "host control word 0x%04X: after loading 0x%04X, expected 0x%04X",
              host, after, want);
        CHECK(sseAfter == sseBefore, "MXCSR changed from 0x%08X to 0x%08X", sseBefore, sseAfter);
        if (m != NULL)
            CHECK(FreeLibrary(m), "FreeLibrary");
        /* Unloaded, so that the next case runs process attach again. */
        CHECK(GetModuleHandleA("fourpeel.dll") == NULL, "module still loaded");
    }
}

static DWORD WINAPI idleThread(LPVOID unused)
{
    (void)unused;
    return 0;
}

/* The entry routine returns 1 for thread attach and detach and changes
 * nothing: the description still comes from the module's own resources. */
static void checkEntryRoutine(void)
{
    HMODULE m = loadModule();
    GetEffInfoFn getInfo = (GetEffInfoFn)(void *)GetProcAddress(m, "kuDLLGetEffInfo");
    const IMAGE_DOS_HEADER *dos = (const IMAGE_DOS_HEADER *)m;
    const IMAGE_NT_HEADERS32 *nt = (const IMAGE_NT_HEADERS32 *)((const char *)m + dos->e_lfanew);
    EntryFn entry = (EntryFn)(void *)((const char *)m + nt->OptionalHeader.AddressOfEntryPoint);
    unsigned char before[RECORD_BYTES], after[RECORD_BYTES];
    HINSTANCE stranger = (HINSTANCE)(uintptr_t)0x10000000u;
    HANDLE thread;

    memset(before, 0xFF, sizeof before);
    CHECK(getInfo != NULL && getInfo(before) == 1, "kuDLLGetEffInfo");
    CHECK(before[0] != 0xFF && before[0] != 0, "no category text");

    CHECK(entry(stranger, DLL_THREAD_ATTACH, NULL) == TRUE, "thread attach result");
    CHECK(entry(stranger, DLL_THREAD_DETACH, NULL) == TRUE, "thread detach result");
    thread = CreateThread(NULL, 0, idleThread, NULL, 0, NULL);
    CHECK(thread != NULL, "CreateThread");
    if (thread != NULL) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }

    memset(after, 0xFF, sizeof after);
    CHECK(getInfo(after) == 1, "kuDLLGetEffInfo after thread attach and detach");
    CHECK(memcmp(before, after, sizeof after) == 0, "description changed");

    checkExports(m);
    {
        ApplyEffectFn apply = (ApplyEffectFn)(void *)GetProcAddress(m, "kuDLLApplyEffect");
        CHECK(apply != NULL && apply(0, NULL) == 1, "kuDLLApplyEffect(0, NULL)");
    }
    CHECK(FreeLibrary(m), "FreeLibrary (process detach)");
}

/* The version resource through the system's own reader, from the file the
 * loaded module came from: the fixed part, the translation and the plain
 * ASCII strings (the description's text depends on the code page). */
static void checkVersion(void)
{
    static const struct { const char *key, *value; } STRINGS[] = {
        {"FileVersion", "3.0"}, {"ProductVersion", "3.0"}, {"OriginalFilename", "fourpeel.dll"},
        {"InternalName", "fourpeel"},
    };
    HMODULE m = loadModule();
    char path[1024];
    DWORD n = GetModuleFileNameA(m, path, sizeof path);
    DWORD handle = 1, size;
    unsigned char *data;
    void *value = NULL;
    UINT length = 0;
    size_t k;

    CHECK(n > 0 && n < sizeof path, "GetModuleFileNameA");
    size = GetFileVersionInfoSizeA(path, &handle);
    CHECK(size > 0 && handle == 0, "GetFileVersionInfoSizeA(%s): %lu", path, (unsigned long)size);
    if (size == 0)
        return;
    data = (unsigned char *)calloc(1, size);
    CHECK(data != NULL && GetFileVersionInfoA(path, 0, size, data), "GetFileVersionInfoA");

    CHECK(VerQueryValueA(data, "\\", &value, &length) && length == sizeof(VS_FIXEDFILEINFO), "root: %u bytes",
          length);
    if (value != NULL && length == sizeof(VS_FIXEDFILEINFO)) {
        const VS_FIXEDFILEINFO *f = (const VS_FIXEDFILEINFO *)value;
        CHECK(f->dwSignature == 0xFEEF04BDu, "signature 0x%08lX", (unsigned long)f->dwSignature);
        CHECK(f->dwFileVersionMS == 0x00030000u && f->dwFileVersionLS == 0, "file version %08lX.%08lX",
              (unsigned long)f->dwFileVersionMS, (unsigned long)f->dwFileVersionLS);
        CHECK(f->dwProductVersionMS == 0x00030000u && f->dwProductVersionLS == 0, "product version");
        CHECK(f->dwFileOS == 0x10001u && f->dwFileType == 2 /* VFT_DLL */ && f->dwFileFlags == 0,
              "OS 0x%lX type %lu flags 0x%lX", (unsigned long)f->dwFileOS, (unsigned long)f->dwFileType,
              (unsigned long)f->dwFileFlags);
    }
    value = NULL;
    CHECK(VerQueryValueA(data, "\\VarFileInfo\\Translation", &value, &length) && length == 4 && value != NULL &&
              ((const WORD *)value)[0] == 0x0804 && ((const WORD *)value)[1] == 0x04E4,
          "translation (%u bytes)", length);
    for (k = 0; k < sizeof STRINGS / sizeof STRINGS[0]; ++k) {
        char key[80];
        snprintf(key, sizeof key, "\\StringFileInfo\\080404E4\\%s", STRINGS[k].key);
        value = NULL;
        CHECK(VerQueryValueA(data, key, &value, &length) && value != NULL &&
                  strcmp((const char *)value, STRINGS[k].value) == 0,
              "%s is \"%s\", expected \"%s\"", STRINGS[k].key, value != NULL ? (const char *)value : "(none)",
              STRINGS[k].value);
    }
    CHECK(!VerQueryValueA(data, "\\StringFileInfo\\080404E4\\NoSuchName", &value, &length), "a missing name");
    free(data);
    CHECK(FreeLibrary(m), "FreeLibrary");
}

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "effinfo") == 0)
        checkEffInfo((UINT)atoi(argv[2]));
    else if (argc == 2 && strcmp(argv[1], "loader") == 0) {
        checkControlWord();
        checkEntryRoutine();
    } else if (argc == 2 && strcmp(argv[1], "version") == 0) {
        checkVersion();
    } else {
        printf("usage: dll_host effinfo CODEPAGE | dll_host loader | dll_host version\n");
        return 2;
    }
    if (failures == 0)
        printf("all checks passed\n");
    return failures != 0;
}
