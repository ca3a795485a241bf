/* pehost.c - a loader for 32-bit Windows DLLs, and the part of the Win32
 * system such a DLL calls, linked into 32-bit Linux test programs.
 *
 * Where the kernel can start 32-bit programs, the DLL's tests run under
 * Wine. Where it cannot, no Windows loader starts, and the DLL would go
 * unproven; these programs then run under qemu-i386, which emulates a 32-bit
 * x86 process on any x86-64 kernel, and load the real fourpeel.dll file as a
 * Windows loader does:
 *
 *   - the headers and sections mapped at an address of our choosing (never
 *     the image's preferred base, so the base relocations are always
 *     applied), each section with the protection its flags give;
 *   - every import resolved by name against the stand-ins below, and the load
 *     refused, naming each one, when the DLL wants anything else;
 *   - a thread environment block behind %fs, the image's static TLS block
 *     and index, its TLS callbacks, then its entry routine with
 *     DLL_PROCESS_ATTACH (and thread attach and detach for threads started
 *     with CreateThread, process detach on the last FreeLibrary);
 *   - exports found by name or by ordinal from the export directory;
 *   - LoadStringA reading the module's string table and converting the text
 *     to the ANSI code page the locale gives (950 or 1252), as Windows does.
 *
 * The stand-ins are the system's part and nothing of the DLL's: each does
 * what the Win32 or C runtime function does for the calls this DLL makes.
 * Set FOURPEEL_PEHOST_TRACE=1 to see the loader's steps on standard error.
 */
#define _GNU_SOURCE
#include <windows.h>

#include <asm/ldt.h>
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <pthread.h>
#include <sched.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "codepages.h"

/* ---- diagnostics --------------------------------------------------------- */

static int tracing = -1;

static void trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void trace(const char *format, ...)
{
    if (tracing < 0) {
        const char *v = getenv("FOURPEEL_PEHOST_TRACE");
        tracing = v != NULL && *v != 0 && strcmp(v, "0") != 0;
    }
    if (!tracing)
        return;
    va_list args;
    va_start(args, format);
    fputs("pehost: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
}

/* Something a Windows system would do that this host cannot: the run ends
 * here, loudly, rather than going on with a wrong answer. */
static void fatal(const char *format, ...) __attribute__((format(printf, 1, 2), noreturn));
static void fatal(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    fputs("pehost: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
    fflush(NULL);
    _exit(3);
}

/* ---- threads: the environment block behind %fs ---------------------------- */

enum { TLS_SLOTS = 64 };

/* The first part of a thread environment block at the offsets 32-bit code
 * reads through %fs (the C runtime's start-up reads Self and StackBase). */
typedef struct Teb {
    uint32_t exceptionList; /* 0x00 */
    uint32_t stackBase;     /* 0x04 */
    uint32_t stackLimit;    /* 0x08 */
    uint32_t subSystemTib, fiberData, arbitraryUserPointer;
    uint32_t self;          /* 0x18 */
    uint32_t environmentPointer;
    uint32_t processId, threadId; /* 0x20, 0x24 */
    uint32_t rpcHandle;
    uint32_t threadLocalStoragePointer; /* 0x2C: the static TLS blocks, by index */
    uint32_t peb;                       /* 0x30 */
    uint32_t lastErrorValue;            /* 0x34 */
    unsigned char unused[0xE10 - 0x38];
    uint32_t tlsSlots[TLS_SLOTS]; /* 0xE10: TlsGetValue's slots */
} Teb;
_Static_assert(offsetof(Teb, self) == 0x18, "Teb::self");
_Static_assert(offsetof(Teb, threadLocalStoragePointer) == 0x2C, "Teb::threadLocalStoragePointer");
_Static_assert(offsetof(Teb, lastErrorValue) == 0x34, "Teb::lastErrorValue");
_Static_assert(offsetof(Teb, tlsSlots) == 0xE10, "Teb::tlsSlots");

typedef struct Thread {
    Teb teb;
    void *tlsBlocks[TLS_SLOTS];
    struct Thread *next; /* the live threads, for TLS blocks of DLLs loaded later */
} Thread;

static __thread Thread *currentThread;
static Thread *liveThreads;
static unsigned char processBlock[4096]; /* an empty process environment block */
static int fsEntry = -1;                 /* the GDT TLS entry %fs selects, in every thread */

/* The loader lock: loading, unloading and the attach and detach calls run
 * one at a time, as under Windows' loader lock. */
static pthread_mutex_t loaderLock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

static void setFs(Teb *teb)
{
    struct user_desc d;
    memset(&d, 0, sizeof d);
    d.entry_number = (unsigned int)fsEntry;
    d.base_addr = (unsigned int)(uintptr_t)teb;
    d.limit = sizeof(Teb) - 1;
    d.seg_32bit = 1;
    d.useable = 1;
    if (syscall(SYS_set_thread_area, &d) != 0)
        fatal("set_thread_area failed: %s", strerror(errno));
    fsEntry = (int)d.entry_number;
    const unsigned short selector = (unsigned short)(d.entry_number * 8 + 3);
    __asm__ __volatile__("movw %0, %%fs" : : "r"(selector));
}

static Thread *startThreadEnvironment(void)
{
    Thread *t = aligned_alloc(4096, (sizeof(Thread) + 4095) / 4096 * 4096);
    if (t == NULL)
        fatal("out of memory for a thread environment block");
    memset(t, 0, sizeof *t);
    pthread_attr_t attr;
    void *stack = NULL;
    size_t stackSize = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstack(&attr, &stack, &stackSize);
        pthread_attr_destroy(&attr);
    }
    if (stack == NULL) { /* a distinct value per thread is what matters */
        stack = &t;
        stackSize = 0;
    }
    t->teb.exceptionList = 0xFFFFFFFFu;
    t->teb.stackLimit = (uint32_t)(uintptr_t)stack;
    t->teb.stackBase = (uint32_t)((uintptr_t)stack + stackSize);
    t->teb.self = (uint32_t)(uintptr_t)&t->teb;
    t->teb.processId = (uint32_t)getpid();
    t->teb.threadId = (uint32_t)syscall(SYS_gettid);
    t->teb.threadLocalStoragePointer = (uint32_t)(uintptr_t)t->tlsBlocks;
    t->teb.peb = (uint32_t)(uintptr_t)processBlock;
    setFs(&t->teb);
    currentThread = t;
    pthread_mutex_lock(&loaderLock);
    t->next = liveThreads;
    liveThreads = t;
    pthread_mutex_unlock(&loaderLock);
    return t;
}

static Thread *thread(void)
{
    return currentThread != NULL ? currentThread : startThreadEnvironment();
}

__attribute__((constructor)) static void startMainThread(void) { thread(); }

DWORD WINAPI GetLastError(void) { return thread()->teb.lastErrorValue; }
void WINAPI SetLastError(DWORD error) { thread()->teb.lastErrorValue = (uint32_t)error; }

/* ---- images --------------------------------------------------------------- */

enum {
    MAX_MODULES = 8,
    MAX_IMAGE_FILE = 64 << 20,
    MAX_IMAGE = 256 << 20,
    PAGE = 4096,
};

enum {
    SCN_EXECUTE = 0x20000000u, SCN_READ = 0x40000000u, SCN_WRITE = 0x80000000u,
    PAGE_NOACCESS = 0x01, PAGE_READONLY = 0x02, PAGE_READWRITE = 0x04, PAGE_WRITECOPY = 0x08,
    PAGE_EXECUTE = 0x10, PAGE_EXECUTE_READ = 0x20, PAGE_EXECUTE_READWRITE = 0x40,
    PAGE_EXECUTE_WRITECOPY = 0x80,
};

typedef struct SectionHeader {
    char name[8];
    uint32_t virtualSize, virtualAddress, sizeOfRawData, pointerToRawData, pointerToRelocations,
        pointerToLinenumbers;
    WORD numberOfRelocations, numberOfLinenumbers;
    uint32_t characteristics;
} SectionHeader;

typedef struct ImportDescriptor {
    uint32_t originalFirstThunk, timeDateStamp, forwarderChain, name, firstThunk;
} ImportDescriptor;

typedef struct ExportDirectory {
    uint32_t characteristics, timeDateStamp;
    WORD majorVersion, minorVersion;
    uint32_t name, base, numberOfFunctions, numberOfNames, addressOfFunctions, addressOfNames,
        addressOfNameOrdinals;
} ExportDirectory;

typedef struct TlsDirectory {
    uint32_t startAddressOfRawData, endAddressOfRawData, addressOfIndex, addressOfCallBacks, sizeOfZeroFill,
        characteristics;
} TlsDirectory;

typedef BOOL(WINAPI *EntryRoutine)(HINSTANCE, DWORD, LPVOID);
typedef void(WINAPI *TlsCallback)(LPVOID, DWORD, LPVOID);

typedef struct Module {
    unsigned char *base;
    uint32_t size;
    int references;
    char name[64]; /* the file name, as the DLL is known to GetModuleHandleA */
    char path[4200]; /* where it was loaded from */
    const IMAGE_NT_HEADERS32 *nt;
    int tlsIndex;  /* -1 without static TLS */
    const unsigned char *tlsStart;
    uint32_t tlsBytes, tlsZeroFill;
    const uint32_t *tlsCallbacks;
    unsigned char *pageProtection; /* Windows' protection of each page */
} Module;

static Module modules[MAX_MODULES];
static uint64_t tlsIndexesUsed;

/* Whether [rva, rva + n) lies inside the image. */
static int inImage(const Module *m, uint32_t rva, uint32_t n)
{
    return rva <= m->size && n <= m->size - rva;
}

static void *at(const Module *m, uint32_t rva) { return m->base + rva; }

/* A NUL-terminated string at rva, inside the image, or NULL. */
static const char *imageString(const Module *m, uint32_t rva)
{
    if (!inImage(m, rva, 1))
        return NULL;
    const char *s = at(m, rva);
    return memchr(s, 0, m->size - rva) != NULL ? s : NULL;
}

static const IMAGE_DATA_DIRECTORY *directory(const Module *m, int which)
{
    if ((uint32_t)which >= m->nt->OptionalHeader.NumberOfRvaAndSizes)
        return NULL;
    const IMAGE_DATA_DIRECTORY *d = &m->nt->OptionalHeader.DataDirectory[which];
    if (d->VirtualAddress == 0 || d->Size == 0 || !inImage(m, d->VirtualAddress, d->Size))
        return NULL;
    return d;
}

static int windowsProtection(uint32_t characteristics)
{
    const int x = (characteristics & SCN_EXECUTE) != 0, r = (characteristics & SCN_READ) != 0,
              w = (characteristics & SCN_WRITE) != 0;
    if (x)
        return w ? PAGE_EXECUTE_READWRITE : r ? PAGE_EXECUTE_READ : PAGE_EXECUTE;
    return w ? PAGE_READWRITE : r ? PAGE_READONLY : PAGE_NOACCESS;
}

static int unixProtection(int windows)
{
    switch (windows & 0xFF) {
    case PAGE_READONLY:
        return PROT_READ;
    case PAGE_READWRITE:
    case PAGE_WRITECOPY:
        return PROT_READ | PROT_WRITE;
    case PAGE_EXECUTE:
    case PAGE_EXECUTE_READ:
        return PROT_READ | PROT_EXEC;
    case PAGE_EXECUTE_READWRITE:
    case PAGE_EXECUTE_WRITECOPY:
        return PROT_READ | PROT_WRITE | PROT_EXEC;
    default:
        return PROT_NONE;
    }
}

static int protectPages(Module *m, uint32_t firstPage, uint32_t pages, int windows)
{
    if (pages == 0)
        return 1;
    if (mprotect(m->base + (size_t)firstPage * PAGE, (size_t)pages * PAGE, unixProtection(windows)) != 0)
        return 0;
    memset(m->pageProtection + firstPage, windows, pages);
    return 1;
}

/* The stand-ins' table (below): the address of dll!name, or NULL. */
static void *systemExport(const char *dll, const char *name);

static Module *findModuleByBase(const void *base)
{
    for (int k = 0; k < MAX_MODULES; ++k)
        if (modules[k].base != NULL && modules[k].base == base)
            return &modules[k];
    return NULL;
}

/* The file name part of a DLL name, with ".dll" where it has no extension. */
static void moduleName(const char *name, char *out, size_t size)
{
    const char *slash = strrchr(name, '/'), *backslash = strrchr(name, '\\');
    const char *file = slash > backslash ? slash + 1 : backslash != NULL ? backslash + 1 : name;
    snprintf(out, size, "%s%s", file, strchr(file, '.') != NULL ? "" : ".dll");
}

static Module *findModuleByName(const char *name)
{
    char wanted[64];
    moduleName(name, wanted, sizeof wanted);
    for (int k = 0; k < MAX_MODULES; ++k)
        if (modules[k].base != NULL && strcasecmp(modules[k].name, wanted) == 0)
            return &modules[k];
    return NULL;
}

static unsigned char *readFile(const char *path, size_t *size)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return NULL;
    struct stat st;
    unsigned char *data = NULL;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= MAX_IMAGE_FILE) {
        data = malloc((size_t)st.st_size);
        size_t got = 0;
        while (data != NULL && got < (size_t)st.st_size) {
            const ssize_t n = read(fd, data + got, (size_t)st.st_size - got);
            if (n <= 0) {
                free(data);
                data = NULL;
                break;
            }
            got += (size_t)n;
        }
        *size = got;
    }
    close(fd);
    return data;
}

static void relocate(Module *m, const char *what)
{
    const uint32_t delta = (uint32_t)(uintptr_t)m->base - m->nt->OptionalHeader.ImageBase;
    const IMAGE_DATA_DIRECTORY *d = directory(m, IMAGE_DIRECTORY_ENTRY_BASERELOC);
    if (d == NULL) {
        if (m->nt->FileHeader.Characteristics & 0x0001) /* IMAGE_FILE_RELOCS_STRIPPED */
            fatal("%s has no relocations and its base 0x%08X is not free", what,
                  (unsigned)m->nt->OptionalHeader.ImageBase);
        return;
    }
    uint32_t pos = d->VirtualAddress, end = d->VirtualAddress + d->Size, fixed = 0;
    while (end - pos >= 8) {
        const uint32_t page = *(const uint32_t *)at(m, pos), blockSize = *(const uint32_t *)at(m, pos + 4);
        if (blockSize < 8 || blockSize > end - pos || (blockSize & 1))
            fatal("%s: a relocation block at 0x%X is %u bytes", what, (unsigned)pos, (unsigned)blockSize);
        const WORD *entries = at(m, pos + 8);
        for (uint32_t k = 0; k < (blockSize - 8) / 2; ++k) {
            const unsigned type = entries[k] >> 12, offset = entries[k] & 0xFFF;
            if (type == 0) /* IMAGE_REL_BASED_ABSOLUTE: padding */
                continue;
            if (type != 3) /* IMAGE_REL_BASED_HIGHLOW is all 32-bit x86 code has */
                fatal("%s: relocation of type %u at 0x%X", what, type, (unsigned)(page + offset));
            if (page > m->size || !inImage(m, page + offset, 4))
                fatal("%s: a relocation points outside the image (0x%X)", what, (unsigned)(page + offset));
            uint32_t value;
            memcpy(&value, at(m, page + offset), 4);
            value += delta;
            memcpy(at(m, page + offset), &value, 4);
            ++fixed;
        }
        pos += blockSize;
    }
    trace("%s: %u relocations applied (base moved by 0x%08X)", what, (unsigned)fixed, (unsigned)delta);
}

static void resolveImports(Module *m, const char *what)
{
    const IMAGE_DATA_DIRECTORY *d = directory(m, IMAGE_DIRECTORY_ENTRY_IMPORT);
    if (d == NULL)
        return;
    int missing = 0, resolved = 0;
    for (uint32_t pos = d->VirtualAddress;; pos += sizeof(ImportDescriptor)) {
        if (!inImage(m, pos, sizeof(ImportDescriptor)))
            fatal("%s: the import directory has no end", what);
        const ImportDescriptor *id = at(m, pos);
        if (id->name == 0 && id->firstThunk == 0)
            break;
        const char *dll = imageString(m, id->name);
        if (dll == NULL)
            fatal("%s: an import's library name lies outside the image", what);
        const uint32_t lookup = id->originalFirstThunk != 0 ? id->originalFirstThunk : id->firstThunk;
        for (uint32_t k = 0;; ++k) {
            if (!inImage(m, lookup + 4 * k, 4) || !inImage(m, id->firstThunk + 4 * k, 4))
                fatal("%s: the imports of %s run outside the image", what, dll);
            const uint32_t entry = *(const uint32_t *)at(m, lookup + 4 * k);
            if (entry == 0)
                break;
            if (entry & 0x80000000u) {
                fprintf(stderr, "pehost: %s imports %s by ordinal %u, which this host does not provide\n", what,
                        dll, (unsigned)(entry & 0xFFFF));
                ++missing;
                continue;
            }
            const char *name = imageString(m, entry + 2); /* after the hint */
            if (name == NULL)
                fatal("%s: an import name of %s lies outside the image", what, dll);
            void *address = systemExport(dll, name);
            if (address == NULL) {
                fprintf(stderr, "pehost: %s imports %s!%s, which this host does not provide\n", what, dll, name);
                ++missing;
                continue;
            }
            const uint32_t value = (uint32_t)(uintptr_t)address;
            memcpy(at(m, id->firstThunk + 4 * k), &value, 4);
            ++resolved;
        }
    }
    if (missing)
        fatal("%s: %d imports cannot be resolved", what, missing);
    trace("%s: %d imports resolved", what, resolved);
}

static void allocateTlsBlock(const Module *m, Thread *t)
{
    unsigned char *block = calloc(1, (size_t)m->tlsBytes + m->tlsZeroFill + 16);
    if (block == NULL)
        fatal("out of memory for a TLS block");
    memcpy(block, m->tlsStart, m->tlsBytes);
    t->tlsBlocks[m->tlsIndex] = block;
}

static void setUpTls(Module *m, const char *what)
{
    m->tlsIndex = -1;
    const IMAGE_DATA_DIRECTORY *d = directory(m, IMAGE_DIRECTORY_ENTRY_TLS);
    if (d == NULL)
        return;
    if (d->Size < sizeof(TlsDirectory))
        fatal("%s: the TLS directory is %u bytes", what, (unsigned)d->Size);
    const TlsDirectory *tls = at(m, d->VirtualAddress);
    const uint32_t base = (uint32_t)(uintptr_t)m->base;
    const uint32_t start = tls->startAddressOfRawData - base, end = tls->endAddressOfRawData - base,
                   index = tls->addressOfIndex - base;
    if (end < start || !inImage(m, start, end - start) || !inImage(m, index, 4) || tls->sizeOfZeroFill > MAX_IMAGE)
        fatal("%s: the TLS directory points outside the image", what);
    int slot = 0;
    while (slot < TLS_SLOTS && (tlsIndexesUsed >> slot & 1))
        ++slot;
    if (slot == TLS_SLOTS)
        fatal("no TLS index left");
    tlsIndexesUsed |= (uint64_t)1 << slot;
    m->tlsIndex = slot;
    m->tlsStart = at(m, start);
    m->tlsBytes = end - start;
    m->tlsZeroFill = tls->sizeOfZeroFill;
    const uint32_t value = (uint32_t)slot;
    memcpy(at(m, index), &value, 4);
    if (tls->addressOfCallBacks != 0) {
        const uint32_t callbacks = tls->addressOfCallBacks - base;
        for (uint32_t k = 0;; ++k) {
            if (!inImage(m, callbacks + 4 * k, 4))
                fatal("%s: the TLS callbacks run outside the image", what);
            const uint32_t cb = *(const uint32_t *)at(m, callbacks + 4 * k);
            if (cb == 0)
                break;
            if (!inImage(m, cb - base, 1))
                fatal("%s: a TLS callback lies outside the image", what);
        }
        m->tlsCallbacks = at(m, callbacks);
    }
    for (Thread *t = liveThreads; t != NULL; t = t->next)
        allocateTlsBlock(m, t);
    trace("%s: TLS index %d, %u bytes of data", what, slot, (unsigned)m->tlsBytes);
}

/* The TLS callbacks, then the entry routine, as Windows calls them. */
static BOOL notify(Module *m, DWORD reason)
{
    if (m->tlsCallbacks != NULL)
        for (const uint32_t *cb = m->tlsCallbacks; *cb != 0; ++cb)
            ((TlsCallback)(uintptr_t)*cb)(m->base, reason, NULL);
    const uint32_t entry = m->nt->OptionalHeader.AddressOfEntryPoint;
    if (entry == 0)
        return TRUE;
    return ((EntryRoutine)(void *)at(m, entry))((HINSTANCE)m->base, reason, NULL);
}

static void unmapModule(Module *m)
{
    if (m->tlsIndex >= 0) {
        for (Thread *t = liveThreads; t != NULL; t = t->next) {
            free(t->tlsBlocks[m->tlsIndex]);
            t->tlsBlocks[m->tlsIndex] = NULL;
        }
        tlsIndexesUsed &= ~((uint64_t)1 << m->tlsIndex);
    }
    munmap(m->base, m->size);
    free(m->pageProtection);
    memset(m, 0, sizeof *m);
}

/* The headers of a 32-bit DLL file, checked against the file's size, or
 * NULL (with the last error set) when the file is no such DLL. */
static const IMAGE_NT_HEADERS32 *dllHeaders(const unsigned char *file, size_t fileSize, const char *path,
                                            uint32_t *sectionsAt)
{
    const IMAGE_DOS_HEADER *dos = (const IMAGE_DOS_HEADER *)file;
    const IMAGE_NT_HEADERS32 *nt;
    if (fileSize < sizeof *dos || dos->e_magic != 0x5A4D || dos->e_lfanew < 0 ||
        (uint32_t)dos->e_lfanew > fileSize - sizeof(IMAGE_NT_HEADERS32) ||
        (nt = (const IMAGE_NT_HEADERS32 *)(file + dos->e_lfanew))->Signature != 0x4550 ||
        nt->FileHeader.Machine != 0x014C || nt->OptionalHeader.Magic != 0x10B ||
        nt->FileHeader.SizeOfOptionalHeader < offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory) ||
        !(nt->FileHeader.Characteristics & 0x2000) /* IMAGE_FILE_DLL */) {
        fprintf(stderr, "pehost: %s is not a 32-bit x86 Windows DLL\n", path);
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return NULL;
    }
    const uint32_t imageSize = nt->OptionalHeader.SizeOfImage, sections = nt->FileHeader.NumberOfSections;
    *sectionsAt = (uint32_t)dos->e_lfanew + 4 + sizeof(IMAGE_FILE_HEADER) + nt->FileHeader.SizeOfOptionalHeader;
    if (imageSize == 0 || imageSize > MAX_IMAGE || nt->OptionalHeader.SectionAlignment % PAGE != 0 ||
        nt->OptionalHeader.NumberOfRvaAndSizes > IMAGE_NUMBEROF_DIRECTORY_ENTRIES || *sectionsAt > fileSize ||
        sections * sizeof(SectionHeader) > fileSize - *sectionsAt ||
        nt->OptionalHeader.SizeOfHeaders > imageSize || nt->OptionalHeader.SizeOfHeaders > fileSize ||
        *sectionsAt + sections * sizeof(SectionHeader) > nt->OptionalHeader.SizeOfHeaders)
        fatal("%s: the image's headers are not consistent", path);
    return nt;
}

/* Lays the headers and sections out in the image at m->base (m->size bytes,
 * zero-filled). */
static void layOut(Module *m, const unsigned char *file, size_t fileSize, const IMAGE_NT_HEADERS32 *nt,
                   uint32_t sectionsAt, const char *path)
{
    memcpy(m->base, file, nt->OptionalHeader.SizeOfHeaders);
    const SectionHeader *sh = (const SectionHeader *)(file + sectionsAt);
    for (uint32_t k = 0; k < nt->FileHeader.NumberOfSections; ++k) {
        const uint32_t size = sh[k].virtualSize != 0 ? sh[k].virtualSize : sh[k].sizeOfRawData;
        const uint32_t raw = sh[k].sizeOfRawData < size ? sh[k].sizeOfRawData : size;
        if (!inImage(m, sh[k].virtualAddress, size) || sh[k].virtualAddress < nt->OptionalHeader.SizeOfHeaders ||
            sh[k].pointerToRawData > fileSize || raw > fileSize - sh[k].pointerToRawData)
            fatal("%s: section %.8s lies outside the image or the file", path, sh[k].name);
        memcpy(m->base + sh[k].virtualAddress, file + sh[k].pointerToRawData, raw);
    }
    m->nt = (const IMAGE_NT_HEADERS32 *)(m->base + ((const IMAGE_DOS_HEADER *)file)->e_lfanew);
}

/* Maps a DLL file, relocates it, resolves its imports and protects its
 * sections; NULL with the last error set when the file is no 32-bit DLL. */
static Module *mapImage(const char *path, const char *name)
{
    size_t fileSize = 0;
    unsigned char *file = readFile(path, &fileSize);
    if (file == NULL) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return NULL;
    }
    Module *m = NULL;
    for (int k = 0; k < MAX_MODULES && m == NULL; ++k)
        if (modules[k].base == NULL)
            m = &modules[k];
    if (m == NULL)
        fatal("more than %d DLLs loaded", MAX_MODULES);
    uint32_t sectionsAt;
    const IMAGE_NT_HEADERS32 *nt = dllHeaders(file, fileSize, path, &sectionsAt);
    if (nt == NULL) {
        free(file);
        return NULL;
    }
    const uint32_t sections = nt->FileHeader.NumberOfSections;

    /* Anywhere but the preferred base: the relocations are part of what is
     * proven, and a 64-bit Windows places a dynamic-base DLL where it likes. */
    const size_t mapped = ((size_t)nt->OptionalHeader.SizeOfImage + PAGE - 1) / PAGE * PAGE;
    unsigned char *base = mmap(NULL, mapped + PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED)
        fatal("%s: cannot map %u bytes", path, (unsigned)mapped);
    if ((uint32_t)(uintptr_t)base == nt->OptionalHeader.ImageBase) {
        munmap(base, PAGE);
        base += PAGE;
    } else {
        munmap(base + mapped, PAGE);
    }
    memset(m, 0, sizeof *m);
    m->base = base;
    m->size = (uint32_t)mapped;
    m->references = 1;
    moduleName(name, m->name, sizeof m->name);
    snprintf(m->path, sizeof m->path, "%s", path);
    m->pageProtection = calloc(mapped / PAGE, 1);
    if (m->pageProtection == NULL)
        fatal("out of memory");
    layOut(m, file, fileSize, nt, sectionsAt, path);
    const SectionHeader *sh = (const SectionHeader *)(file + sectionsAt); /* nt and sh: the file's copy */
    const char *what = m->name;
    trace("%s mapped at %p (preferred base 0x%08X), %u sections", path, (void *)base,
          (unsigned)m->nt->OptionalHeader.ImageBase, (unsigned)sections);

    relocate(m, what);
    resolveImports(m, what);
    setUpTls(m, what);

    /* The headers read-only, each section as its flags say, the rest of the
     * reservation inaccessible. */
    if (!protectPages(m, 0, m->size / PAGE, PAGE_NOACCESS) ||
        !protectPages(m, 0, (nt->OptionalHeader.SizeOfHeaders + PAGE - 1) / PAGE, PAGE_READONLY))
        fatal("%s: mprotect failed: %s", what, strerror(errno));
    for (uint32_t k = 0; k < sections; ++k) {
        const uint32_t size = sh[k].virtualSize != 0 ? sh[k].virtualSize : sh[k].sizeOfRawData;
        const uint32_t first = sh[k].virtualAddress / PAGE, last = (sh[k].virtualAddress + size + PAGE - 1) / PAGE;
        if (!protectPages(m, first, last - first, windowsProtection(sh[k].characteristics)))
            fatal("%s: mprotect of %.8s failed: %s", what, sh[k].name, strerror(errno));
    }
    free(file);
    return m;
}

/* Where LoadLibraryA looks for a bare name: the program's folder, then the
 * working folder. */
static int findDll(const char *name, char *path, size_t size)
{
    if (strchr(name, '/') != NULL) {
        snprintf(path, size, "%s", name);
        return access(path, R_OK) == 0;
    }
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = 0;
        char *slash = strrchr(exe, '/');
        if (slash != NULL) {
            *slash = 0;
            snprintf(path, size, "%s/%s", exe, name);
            if (access(path, R_OK) == 0)
                return 1;
        }
    }
    snprintf(path, size, "%s", name);
    return access(path, R_OK) == 0;
}

/* ---- kernel32.dll: libraries ------------------------------------------------ */

/* The system DLLs the stand-ins make up, as handles a program may hold. */
static const char *const SYSTEM_DLLS[] = {"kernel32.dll", "user32.dll", "msvcrt.dll"};
static unsigned char systemHandles[3][16];

static int systemDll(const char *name)
{
    char wanted[64];
    moduleName(name, wanted, sizeof wanted);
    for (int k = 0; k < 3; ++k)
        if (strcasecmp(wanted, SYSTEM_DLLS[k]) == 0)
            return k;
    return -1;
}

static int systemHandleIndex(const void *handle)
{
    for (int k = 0; k < 3; ++k)
        if (handle == systemHandles[k])
            return k;
    return -1;
}

HMODULE WINAPI LoadLibraryA(LPCSTR name)
{
    if (name == NULL || *name == 0) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return NULL;
    }
    const int sys = systemDll(name);
    if (sys >= 0)
        return (HMODULE)systemHandles[sys];
    pthread_mutex_lock(&loaderLock);
    Module *m = findModuleByName(name);
    if (m != NULL) {
        ++m->references;
        pthread_mutex_unlock(&loaderLock);
        return (HMODULE)m->base;
    }
    char file[64], path[4200];
    moduleName(name, file, sizeof file);
    if (!findDll(strchr(name, '/') != NULL ? name : file, path, sizeof path)) {
        pthread_mutex_unlock(&loaderLock);
        trace("LoadLibraryA(\"%s\"): not found", name);
        SetLastError(ERROR_MOD_NOT_FOUND);
        return NULL;
    }
    m = mapImage(path, file);
    if (m == NULL) {
        pthread_mutex_unlock(&loaderLock);
        return NULL;
    }
    trace("%s: process attach", m->name);
    if (!notify(m, DLL_PROCESS_ATTACH)) {
        trace("%s: the entry routine refused process attach", m->name);
        notify(m, DLL_PROCESS_DETACH);
        unmapModule(m);
        pthread_mutex_unlock(&loaderLock);
        SetLastError(ERROR_DLL_INIT_FAILED);
        return NULL;
    }
    pthread_mutex_unlock(&loaderLock);
    SetLastError(ERROR_SUCCESS);
    return (HMODULE)m->base;
}

BOOL WINAPI FreeLibrary(HMODULE module)
{
    if (systemHandleIndex(module) >= 0)
        return TRUE;
    pthread_mutex_lock(&loaderLock);
    Module *m = findModuleByBase(module);
    if (m == NULL) {
        pthread_mutex_unlock(&loaderLock);
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    if (--m->references == 0) {
        trace("%s: process detach", m->name);
        notify(m, DLL_PROCESS_DETACH);
        unmapModule(m);
    }
    pthread_mutex_unlock(&loaderLock);
    return TRUE;
}

HMODULE WINAPI GetModuleHandleA(LPCSTR name)
{
    if (name == NULL) /* the program itself: an ELF file, no image to offer */
        fatal("GetModuleHandleA(NULL): the program is not a Windows image on this host");
    const int sys = systemDll(name);
    if (sys >= 0)
        return (HMODULE)systemHandles[sys];
    pthread_mutex_lock(&loaderLock);
    Module *m = findModuleByName(name);
    pthread_mutex_unlock(&loaderLock);
    if (m == NULL) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return NULL;
    }
    return (HMODULE)m->base;
}

DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR path, DWORD size)
{
    pthread_mutex_lock(&loaderLock);
    const Module *m = findModuleByBase(module);
    DWORD n = 0;
    if (m != NULL && path != NULL && size > 0) {
        n = (DWORD)strlen(m->path);
        if (n >= size)
            n = size - 1; /* cut, as Windows cuts it */
        memcpy(path, m->path, n);
        path[n] = 0;
    }
    pthread_mutex_unlock(&loaderLock);
    if (m == NULL)
        SetLastError(ERROR_MOD_NOT_FOUND);
    return n;
}

static FARPROC moduleExport(const Module *m, LPCSTR name)
{
    const IMAGE_DATA_DIRECTORY *d = directory(m, IMAGE_DIRECTORY_ENTRY_EXPORT);
    if (d == NULL || d->Size < sizeof(ExportDirectory))
        return NULL;
    const ExportDirectory *e = at(m, d->VirtualAddress);
    if (e->numberOfFunctions > 0xFFFF || e->numberOfNames > e->numberOfFunctions ||
        !inImage(m, e->addressOfFunctions, 4 * e->numberOfFunctions) ||
        !inImage(m, e->addressOfNames, 4 * e->numberOfNames) ||
        !inImage(m, e->addressOfNameOrdinals, 2 * e->numberOfNames))
        return NULL;
    const uint32_t *functions = at(m, e->addressOfFunctions);
    uint32_t index;
    if (IS_INTRESOURCE(name)) {
        index = (uint32_t)(uintptr_t)name - e->base;
    } else {
        const uint32_t *names = at(m, e->addressOfNames);
        const WORD *ordinals = at(m, e->addressOfNameOrdinals);
        index = 0xFFFFFFFFu;
        for (uint32_t k = 0; k < e->numberOfNames; ++k) {
            const char *n = imageString(m, names[k]);
            if (n != NULL && strcmp(n, name) == 0) {
                index = ordinals[k];
                break;
            }
        }
    }
    if (index >= e->numberOfFunctions || functions[index] == 0 || !inImage(m, functions[index], 1))
        return NULL;
    if (functions[index] >= d->VirtualAddress && functions[index] < d->VirtualAddress + d->Size)
        fatal("%s: export forwarded to another DLL", m->name);
    return (FARPROC)(void *)at(m, functions[index]);
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name)
{
    FARPROC found = NULL;
    const int sys = systemHandleIndex(module);
    if (sys >= 0) {
        found = IS_INTRESOURCE(name) ? NULL : (FARPROC)systemExport(SYSTEM_DLLS[sys], name);
    } else {
        pthread_mutex_lock(&loaderLock);
        const Module *m = findModuleByBase(module);
        if (m == NULL) {
            pthread_mutex_unlock(&loaderLock);
            SetLastError(ERROR_INVALID_HANDLE);
            return NULL;
        }
        found = moduleExport(m, name);
        pthread_mutex_unlock(&loaderLock);
    }
    if (found == NULL)
        SetLastError(ERROR_PROC_NOT_FOUND);
    return found;
}

/* ---- kernel32.dll: memory ------------------------------------------------- */

typedef struct MemoryBasicInformation {
    void *baseAddress, *allocationBase;
    DWORD allocationProtect;
    SIZE_T regionSize;
    DWORD state, protect, type;
} MemoryBasicInformation;

static Module *moduleHolding(const void *address)
{
    for (int k = 0; k < MAX_MODULES; ++k)
        if (modules[k].base != NULL && (const unsigned char *)address >= modules[k].base &&
            (const unsigned char *)address < modules[k].base + modules[k].size)
            return &modules[k];
    return NULL;
}

/* Inside a loaded image: what Windows reports (the C runtime's start-up
 * asks before it patches its own pages). */
static SIZE_T WINAPI VirtualQuery(const void *address, MemoryBasicInformation *info, SIZE_T length)
{
    pthread_mutex_lock(&loaderLock);
    Module *m = moduleHolding(address);
    if (m == NULL || info == NULL || length < sizeof *info) {
        pthread_mutex_unlock(&loaderLock);
        SetLastError(87); /* ERROR_INVALID_PARAMETER */
        return 0;
    }
    const uint32_t page = (uint32_t)((const unsigned char *)address - m->base) / PAGE;
    uint32_t end = page;
    while (end < m->size / PAGE && m->pageProtection[end] == m->pageProtection[page])
        ++end;
    info->baseAddress = m->base + (size_t)page * PAGE;
    info->allocationBase = m->base;
    info->allocationProtect = PAGE_EXECUTE_WRITECOPY;
    info->regionSize = (SIZE_T)(end - page) * PAGE;
    info->state = 0x1000;  /* MEM_COMMIT */
    info->protect = m->pageProtection[page];
    info->type = 0x1000000; /* MEM_IMAGE */
    pthread_mutex_unlock(&loaderLock);
    return sizeof *info;
}

static BOOL WINAPI VirtualProtect(void *address, SIZE_T size, DWORD protection, DWORD *old)
{
    pthread_mutex_lock(&loaderLock);
    Module *m = moduleHolding(address);
    const uint32_t first = m != NULL ? (uint32_t)((unsigned char *)address - m->base) / PAGE : 0;
    const uint32_t last = m != NULL ? (uint32_t)((unsigned char *)address + size - m->base + PAGE - 1) / PAGE : 0;
    if (m == NULL || old == NULL || last > m->size / PAGE || last < first) {
        pthread_mutex_unlock(&loaderLock);
        SetLastError(87);
        return FALSE;
    }
    *old = m->pageProtection[first];
    const BOOL ok = protectPages(m, first, last - first, (int)protection);
    pthread_mutex_unlock(&loaderLock);
    return ok;
}

/* ---- kernel32.dll: locks, threads, time ------------------------------------ */

/* A critical section in the caller's 24 bytes: the lock word where Windows
 * keeps LockCount, then RecursionCount and OwningThread. */
typedef struct CriticalSection {
    void *debugInfo;
    volatile int32_t lock;
    int32_t recursion;
    volatile uint32_t owner;
    void *semaphore;
    uint32_t spinCount;
} CriticalSection;
_Static_assert(sizeof(CriticalSection) == 24, "CRITICAL_SECTION is 24 bytes");

static void WINAPI InitializeCriticalSection(CriticalSection *cs) { memset(cs, 0, sizeof *cs); }
static void WINAPI DeleteCriticalSection(CriticalSection *cs) { (void)cs; }

static void WINAPI EnterCriticalSection(CriticalSection *cs)
{
    const uint32_t self = thread()->teb.threadId;
    if (cs->owner == self) {
        ++cs->recursion;
        return;
    }
    while (__atomic_exchange_n(&cs->lock, 1, __ATOMIC_ACQUIRE) != 0)
        sched_yield();
    cs->owner = self;
    cs->recursion = 1;
}

static void WINAPI LeaveCriticalSection(CriticalSection *cs)
{
    if (--cs->recursion == 0) {
        cs->owner = 0;
        __atomic_store_n(&cs->lock, 0, __ATOMIC_RELEASE);
    }
}

static void WINAPI Sleep(DWORD milliseconds)
{
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    struct timespec ts = {(time_t)(milliseconds / 1000), (long)(milliseconds % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

static LPVOID WINAPI TlsGetValue(DWORD index)
{
    if (index >= TLS_SLOTS) {
        SetLastError(87);
        return NULL;
    }
    Thread *t = thread();
    t->teb.lastErrorValue = ERROR_SUCCESS;
    return (LPVOID)(uintptr_t)t->teb.tlsSlots[index];
}

typedef struct ThreadHandle {
    pthread_t thread;
    LPTHREAD_START_ROUTINE start;
    LPVOID parameter;
    DWORD exitCode;
    int joined;
} ThreadHandle;

/* Every loaded DLL hears of a thread's start and end, in load order. */
static void notifyAll(DWORD reason)
{
    pthread_mutex_lock(&loaderLock);
    for (int k = 0; k < MAX_MODULES; ++k)
        if (modules[k].base != NULL)
            notify(&modules[k], reason);
    pthread_mutex_unlock(&loaderLock);
}

static void *threadMain(void *arg)
{
    ThreadHandle *h = arg;
    Thread *t = thread();
    pthread_mutex_lock(&loaderLock);
    for (int k = 0; k < MAX_MODULES; ++k)
        if (modules[k].base != NULL && modules[k].tlsIndex >= 0)
            allocateTlsBlock(&modules[k], t);
    pthread_mutex_unlock(&loaderLock);
    notifyAll(DLL_THREAD_ATTACH);
    h->exitCode = h->start(h->parameter);
    notifyAll(DLL_THREAD_DETACH);
    pthread_mutex_lock(&loaderLock);
    for (Thread **p = &liveThreads; *p != NULL; p = &(*p)->next)
        if (*p == t) {
            *p = t->next;
            break;
        }
    for (int k = 0; k < TLS_SLOTS; ++k)
        free(t->tlsBlocks[k]);
    pthread_mutex_unlock(&loaderLock);
    currentThread = NULL;
    free(t);
    return NULL;
}

HANDLE WINAPI CreateThread(void *attributes, SIZE_T stack, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                           DWORD flags, DWORD *threadId)
{
    (void)attributes;
    (void)stack;
    if (flags != 0)
        fatal("CreateThread: flags 0x%lX are not supported", (unsigned long)flags);
    ThreadHandle *h = calloc(1, sizeof *h);
    if (h == NULL)
        return NULL;
    h->start = start;
    h->parameter = parameter;
    if (pthread_create(&h->thread, NULL, threadMain, h) != 0) {
        free(h);
        SetLastError(8); /* ERROR_NOT_ENOUGH_MEMORY */
        return NULL;
    }
    if (threadId != NULL)
        *threadId = 0;
    return h;
}

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    ThreadHandle *h = handle;
    if (h == NULL)
        return WAIT_FAILED;
    if (milliseconds != INFINITE)
        fatal("WaitForSingleObject: only INFINITE waits are supported");
    if (!h->joined) {
        pthread_join(h->thread, NULL);
        h->joined = 1;
    }
    return WAIT_OBJECT_0;
}

BOOL WINAPI CloseHandle(HANDLE handle)
{
    ThreadHandle *h = handle;
    if (h == NULL)
        return FALSE;
    if (!h->joined)
        pthread_detach(h->thread);
    free(h);
    return TRUE;
}

/* ---- the ANSI code page ----------------------------------------------------- */

/* As Wine takes it from the locale's name; C and POSIX are Western. */
UINT WINAPI GetACP(void)
{
    const char *names[] = {getenv("LC_ALL"), getenv("LC_CTYPE"), getenv("LANG")};
    const char *locale = "C";
    for (int k = 0; k < 3; ++k)
        if (names[k] != NULL && *names[k] != 0) {
            locale = names[k];
            break;
        }
    static const struct { const char *prefix; UINT codePage; } PAGES[] = {
        {"zh_TW", 950}, {"zh_HK", 950}, {"zh_MO", 950}, {"zh", 936}, {"ja", 932}, {"ko", 949},
        {"th", 874},    {"ru", 1251},   {"uk", 1251},   {"be", 1251}, {"bg", 1251}, {"sr", 1251},
        {"el", 1253},   {"tr", 1254},   {"he", 1255},   {"ar", 1256}, {"lt", 1257}, {"lv", 1257},
        {"et", 1257},   {"vi", 1258},   {"pl", 1250},   {"cs", 1250}, {"sk", 1250}, {"hu", 1250},
        {"sl", 1250},   {"hr", 1250},   {"ro", 1250},
    };
    for (size_t k = 0; k < sizeof PAGES / sizeof PAGES[0]; ++k)
        if (strncmp(locale, PAGES[k].prefix, strlen(PAGES[k].prefix)) == 0)
            return PAGES[k].codePage;
    return 1252;
}

/* One UTF-16 unit in the code page: its byte count (0: no such character). */
static int encodeUnit(UINT codePage, uint16_t unit, unsigned char out[2])
{
    if (unit < 0x80) {
        out[0] = (unsigned char)unit;
        return 1;
    }
    if (codePage == 950) {
        size_t lo = 0, hi = sizeof CP950 / sizeof CP950[0];
        while (lo < hi) {
            const size_t mid = (lo + hi) / 2;
            if (CP950[mid].unit < unit)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo < sizeof CP950 / sizeof CP950[0] && CP950[lo].unit == unit) {
            out[0] = CP950[lo].bytes[0];
            out[1] = CP950[lo].bytes[1];
            return CP950[lo].length;
        }
        return 0;
    }
    if (codePage == 1252) {
        for (int b = 0x80; b < 0x100; ++b)
            if (CP1252[b] == unit) {
                out[0] = (unsigned char)b;
                return 1;
            }
        if (unit >= 0xFF01 && unit <= 0xFF5E) { /* full-width forms: their best fit */
            out[0] = (unsigned char)(unit - 0xFF01 + 0x21);
            return 1;
        }
        return 0;
    }
    fatal("code page %u: this host converts text to code pages 950 and 1252 only", codePage);
}

/* ---- user32.dll: the string table ---------------------------------------- */

typedef struct ResourceDirectory {
    uint32_t characteristics, timeDateStamp;
    WORD majorVersion, minorVersion, namedEntries, idEntries;
} ResourceDirectory;

typedef struct ResourceEntry {
    uint32_t name, offset;
} ResourceEntry;

/* The entry of directory `dir` (offset in the resource section) with the
 * numeric id, or with any id when any is set; its offset, or -1. */
static int64_t resourceChild(const Module *m, const IMAGE_DATA_DIRECTORY *rsrc, uint32_t dir, uint32_t id, int any)
{
    if (dir > rsrc->Size || rsrc->Size - dir < sizeof(ResourceDirectory))
        return -1;
    const ResourceDirectory *d = at(m, rsrc->VirtualAddress + dir);
    const uint32_t count = (uint32_t)d->namedEntries + d->idEntries;
    if ((rsrc->Size - dir - sizeof *d) / sizeof(ResourceEntry) < count)
        return -1;
    const ResourceEntry *e = (const ResourceEntry *)(d + 1);
    for (uint32_t k = 0; k < count; ++k)
        if (!(e[k].name & 0x80000000u) && (any || e[k].name == id))
            return e[k].offset;
    return -1;
}

static int resourceLanguage(void)
{
    return GetACP() == 950 ? 0x0404 : 0x0409;
}

static int WINAPI LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size)
{
    if (buffer == NULL || size <= 0)
        return 0;
    DWORD written = 0;
    const UINT codePage = GetACP();
    pthread_mutex_lock(&loaderLock);
    const Module *m = findModuleByBase(instance);
    const IMAGE_DATA_DIRECTORY *rsrc = m != NULL ? directory(m, IMAGE_DIRECTORY_ENTRY_RESOURCE) : NULL;
    int64_t type = -1, name = -1, lang = -1;
    if (rsrc != NULL && (type = resourceChild(m, rsrc, 0, 6 /* RT_STRING */, 0)) >= 0 && (type & 0x80000000u) &&
        (name = resourceChild(m, rsrc, (uint32_t)type & 0x7FFFFFFFu, ((id & 0xFFFF) >> 4) + 1, 0)) >= 0 &&
        (name & 0x80000000u)) {
        /* The locale's language, else neutral, else whichever the module has. */
        const uint32_t dir = (uint32_t)name & 0x7FFFFFFFu;
        lang = resourceChild(m, rsrc, dir, (uint32_t)resourceLanguage(), 0);
        if (lang < 0)
            lang = resourceChild(m, rsrc, dir, 0, 0);
        if (lang < 0)
            lang = resourceChild(m, rsrc, dir, 0, 1);
    }
    if (lang >= 0 && !(lang & 0x80000000u) && (uint32_t)lang <= rsrc->Size && rsrc->Size - (uint32_t)lang >= 16) {
        const uint32_t *leaf = at(m, rsrc->VirtualAddress + (uint32_t)lang); /* data RVA, size, code page */
        if (inImage(m, leaf[0], leaf[1])) {
            const WORD *p = at(m, leaf[0]), *end = p + leaf[1] / 2;
            for (unsigned k = id & 15; k > 0 && p < end; --k)
                p += *p + 1;
            if (p < end && (size_t)(end - p - 1) >= *p) {
                const WORD length = *p++;
                for (WORD k = 0; k < length; ++k) {
                    unsigned char bytes[2];
                    int n = encodeUnit(codePage, p[k], bytes);
                    if (n == 0) {
                        bytes[0] = '?'; /* the code page's default character */
                        n = 1;
                    }
                    if ((DWORD)n > (DWORD)(size - 1) - written) /* never half a character */
                        break;
                    memcpy(buffer + written, bytes, (size_t)n);
                    written += (DWORD)n;
                }
            }
        }
    }
    pthread_mutex_unlock(&loaderLock);
    buffer[written] = 0;
    return (int)written;
}

/* ---- version.dll: the version resource of a file ------------------------------ */

/* The raw VS_VERSIONINFO of a DLL file, read as version.dll reads it: the
 * file laid out as an image, not loaded (nothing of it runs). */
static unsigned char *versionResource(LPCSTR path, uint32_t *size)
{
    size_t fileSize = 0;
    unsigned char *file = path != NULL ? readFile(path, &fileSize) : NULL, *copy = NULL;
    uint32_t sectionsAt;
    const IMAGE_NT_HEADERS32 *nt = file != NULL ? dllHeaders(file, fileSize, path, &sectionsAt) : NULL;
    if (nt == NULL) {
        free(file);
        SetLastError(2); /* ERROR_FILE_NOT_FOUND */
        return NULL;
    }
    Module image;
    memset(&image, 0, sizeof image);
    image.size = nt->OptionalHeader.SizeOfImage;
    image.base = calloc(1, image.size);
    if (image.base == NULL)
        fatal("out of memory");
    layOut(&image, file, fileSize, nt, sectionsAt, path);
    const IMAGE_DATA_DIRECTORY *rsrc = directory(&image, IMAGE_DIRECTORY_ENTRY_RESOURCE);
    int64_t type = -1, name = -1, lang = -1;
    if (rsrc != NULL && (type = resourceChild(&image, rsrc, 0, 16 /* RT_VERSION */, 0)) >= 0 &&
        (type & 0x80000000u) && (name = resourceChild(&image, rsrc, (uint32_t)type & 0x7FFFFFFFu, 1, 0)) >= 0 &&
        (name & 0x80000000u))
        lang = resourceChild(&image, rsrc, (uint32_t)name & 0x7FFFFFFFu, 0, 1);
    if (lang >= 0 && !(lang & 0x80000000u) && (uint32_t)lang <= rsrc->Size && rsrc->Size - (uint32_t)lang >= 16) {
        const uint32_t *leaf = at(&image, rsrc->VirtualAddress + (uint32_t)lang);
        if (inImage(&image, leaf[0], leaf[1]) && leaf[1] >= 6) {
            copy = malloc(leaf[1]);
            if (copy == NULL)
                fatal("out of memory");
            memcpy(copy, at(&image, leaf[0]), leaf[1]);
            *size = leaf[1];
        }
    }
    free(image.base);
    free(file);
    if (copy == NULL)
        SetLastError(1813); /* ERROR_RESOURCE_TYPE_NOT_FOUND */
    return copy;
}

/* The buffer holds the resource and, behind it, as much room again for
 * the ANSI copies of the strings VerQueryValueA hands out. */
DWORD WINAPI GetFileVersionInfoSizeA(LPCSTR path, DWORD *handle)
{
    if (handle != NULL)
        *handle = 0;
    uint32_t size = 0;
    unsigned char *data = versionResource(path, &size);
    free(data);
    return data != NULL ? (DWORD)size * 2 + 4 : 0;
}

BOOL WINAPI GetFileVersionInfoA(LPCSTR path, DWORD handle, DWORD size, LPVOID out)
{
    (void)handle;
    uint32_t length = 0;
    unsigned char *data = versionResource(path, &length);
    if (data == NULL || out == NULL) {
        free(data);
        return FALSE;
    }
    memset(out, 0, size);
    memcpy(out, data, length < size ? length : size);
    free(data);
    return TRUE;
}

/* A node of the resource: WORD length, value length, type (1: text), the
 * key in UTF-16, then the value and the children, each on a 4-byte boundary. */
typedef struct VersionNode {
    const unsigned char *start;
    uint32_t length, valueLength, type;
    const uint16_t *key;
    const unsigned char *value, *children;
} VersionNode;

static int versionNode(const unsigned char *p, const unsigned char *end, VersionNode *node)
{
    if (end - p < 6)
        return 0;
    const uint16_t *w = (const uint16_t *)p;
    node->start = p;
    node->length = w[0];
    node->valueLength = w[1];
    node->type = w[2];
    if (node->length < 6 || node->length > (uint32_t)(end - p))
        return 0;
    const unsigned char *nodeEnd = p + node->length;
    node->key = w + 3;
    const uint16_t *k = node->key;
    while ((const unsigned char *)(k + 1) <= nodeEnd && *k != 0)
        ++k;
    if ((const unsigned char *)(k + 1) > nodeEnd)
        return 0;
    const uintptr_t afterKey = ((uintptr_t)(k + 1) - (uintptr_t)p + 3) & ~(uintptr_t)3;
    node->value = p + afterKey;
    const uint32_t valueBytes = node->type == 1 ? node->valueLength * 2 : node->valueLength;
    if (node->value > nodeEnd || valueBytes > (uint32_t)(nodeEnd - node->value))
        return 0;
    node->children = p + ((afterKey + valueBytes + 3) & ~(uintptr_t)3);
    if (node->children > nodeEnd)
        node->children = nodeEnd;
    return 1;
}

static int keyIs(const uint16_t *key, const char *name, size_t n)
{
    for (size_t k = 0; k < n; ++k)
        if (key[k] == 0 || key[k] > 0x7F || tolower(key[k]) != tolower((unsigned char)name[k]))
            return 0;
    return key[n] == 0;
}

BOOL WINAPI VerQueryValueA(const void *block, LPCSTR subBlock, LPVOID *value, UINT *length)
{
    const unsigned char *base = block;
    VersionNode node;
    if (block == NULL || subBlock == NULL || value == NULL || length == NULL ||
        !versionNode(base, base + ((const uint16_t *)base)[0], &node))
        return FALSE;
    const unsigned char *rootEnd = base + node.length;
    for (const char *p = subBlock; *p != 0;) {
        while (*p == '\\')
            ++p;
        if (*p == 0)
            break;
        const char *end = strchr(p, '\\');
        const size_t n = end != NULL ? (size_t)(end - p) : strlen(p);
        VersionNode child;
        const unsigned char *c = node.children, *parentEnd = node.start + node.length;
        int found = 0;
        while (c < parentEnd && versionNode(c, parentEnd, &child)) {
            if (keyIs(child.key, p, n)) {
                found = 1;
                break;
            }
            c += (child.length + 3) & ~3u;
        }
        if (!found) {
            SetLastError(1813);
            return FALSE;
        }
        node = child;
        p += n;
    }
    if (node.type != 1) {
        *value = (LPVOID)node.value;
        *length = node.valueLength;
        return TRUE;
    }
    /* Text: converted into the room behind the resource, at the same offset. */
    unsigned char *ansi = (unsigned char *)base + (rootEnd - base) + (node.value - base);
    const uint16_t *text = (const uint16_t *)node.value;
    const UINT codePage = GetACP();
    UINT written = 0;
    for (uint32_t k = 0; k < node.valueLength && text[k] != 0; ++k) {
        unsigned char bytes[2];
        int b = encodeUnit(codePage, text[k], bytes);
        if (b == 0) {
            bytes[0] = '?';
            b = 1;
        }
        if (written + (UINT)b + 1 > node.valueLength * 2)
            break;
        memcpy(ansi + written, bytes, (size_t)b);
        written += (UINT)b;
    }
    ansi[written] = 0;
    *value = ansi;
    *length = written + 1;
    return TRUE;
}

/* ---- msvcrt.dll ------------------------------------------------------------ */

/* msvcrt's FILE is 32 bytes; the DLL reaches stderr as &_iob[2]. */
static unsigned char msvcrtIob[3][32];

static FILE *unixStream(void *stream)
{
    if (stream == msvcrtIob[1])
        return stdout;
    if (stream == msvcrtIob[2])
        return stderr;
    fatal("the DLL wrote to a C runtime stream other than stdout and stderr");
}

static size_t __cdecl msvcrtFwrite(const void *data, size_t size, size_t count, void *stream)
{
    return fwrite(data, size, count, unixStream(stream));
}

static int __cdecl msvcrtVfprintf(void *stream, const char *format, va_list args)
{
    return vfprintf(unixStream(stream), format, args);
}

typedef void(__cdecl *Initializer)(void);

static void __cdecl msvcrtInitterm(Initializer *begin, Initializer *end)
{
    for (Initializer *p = begin; p < end; ++p)
        if (*p != NULL)
            (*p)();
}

static void __cdecl msvcrtAmsgExit(int code)
{
    fprintf(stderr, "runtime error R60%02d\n", code);
    fflush(NULL);
    _exit(255);
}

static void __cdecl msvcrtSetUserMathErr(void *handler) { (void)handler; }
static int *__cdecl msvcrtErrno(void) { return &errno; }

static pthread_mutex_t runtimeLocks[64];
static pthread_once_t runtimeLocksOnce = PTHREAD_ONCE_INIT;

static void makeRuntimeLocks(void)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    for (int k = 0; k < 64; ++k)
        pthread_mutex_init(&runtimeLocks[k], &attr);
    pthread_mutexattr_destroy(&attr);
}

static void __cdecl msvcrtLock(int which)
{
    pthread_once(&runtimeLocksOnce, makeRuntimeLocks);
    if (which < 0 || which >= 64)
        fatal("_lock(%d)", which);
    pthread_mutex_lock(&runtimeLocks[which]);
}

static void __cdecl msvcrtUnlock(int which)
{
    if (which < 0 || which >= 64)
        fatal("_unlock(%d)", which);
    pthread_mutex_unlock(&runtimeLocks[which]);
}

/* ---- the C runtime's floating-point control, for the test programs --------- */

static unsigned short x87Get(void)
{
    unsigned short cw;
    __asm__ __volatile__("fnstcw %0" : "=m"(cw));
    return cw;
}

unsigned int __cdecl _controlfp(unsigned int value, unsigned int mask)
{
    static const struct { unsigned int flag; unsigned short x87; unsigned int sse; } MASKS[] = {
        {_EM_INVALID, 0x01, 0x0080},   {_EM_DENORMAL, 0x02, 0x0100}, {_EM_ZERODIVIDE, 0x04, 0x0200},
        {_EM_OVERFLOW, 0x08, 0x0400},  {_EM_UNDERFLOW, 0x10, 0x0800}, {_EM_INEXACT, 0x20, 0x1000},
    };
    unsigned short cw = x87Get();
    unsigned int flags = 0;
    for (size_t k = 0; k < sizeof MASKS / sizeof MASKS[0]; ++k)
        if (cw & MASKS[k].x87)
            flags |= MASKS[k].flag;
    flags |= (unsigned int)(cw & 0x0C00) >> 2;            /* rounding: same order, 2 bits lower */
    flags |= ((cw & 0x0300) == 0x0000)   ? _PC_24
             : ((cw & 0x0300) == 0x0200) ? _PC_53
                                         : _PC_64;
    if (mask == 0)
        return flags;
    flags = (flags & ~mask) | (value & mask);

    unsigned int mxcsr;
    __asm__ __volatile__("stmxcsr %0" : "=m"(mxcsr));
    cw &= (unsigned short)~0x0F3F;
    mxcsr &= ~0x7F80u;
    for (size_t k = 0; k < sizeof MASKS / sizeof MASKS[0]; ++k)
        if (flags & MASKS[k].flag) {
            cw |= MASKS[k].x87;
            mxcsr |= MASKS[k].sse;
        }
    cw |= (unsigned short)((flags & _MCW_RC) << 2);
    mxcsr |= (flags & _MCW_RC) << 5; /* the same two bits at 13-14 */
    cw |= (flags & _MCW_PC) == _PC_24 ? 0x0000 : (flags & _MCW_PC) == _PC_53 ? 0x0200 : 0x0300;
    __asm__ __volatile__("fldcw %0" : : "m"(cw));
    __asm__ __volatile__("ldmxcsr %0" : : "m"(mxcsr));
    return flags;
}

/* ---- the table the imports are resolved against ------------------------------ */

typedef struct SystemExport {
    int dll; /* index in SYSTEM_DLLS */
    const char *name;
    void *address;
} SystemExport;

#define K32(f) {0, #f, (void *)(f)}
#define CRT(n, f) {2, n, (void *)(f)}
static const SystemExport SYSTEM_EXPORTS[] = {
    K32(DeleteCriticalSection), K32(EnterCriticalSection), K32(FreeLibrary), K32(GetLastError),
    K32(SetLastError), K32(GetModuleHandleA), K32(GetProcAddress), K32(InitializeCriticalSection),
    K32(LeaveCriticalSection), K32(LoadLibraryA), K32(Sleep), K32(TlsGetValue), K32(VirtualProtect),
    K32(VirtualQuery), K32(GetACP), K32(CreateThread), K32(WaitForSingleObject), K32(CloseHandle),
    K32(GetModuleFileNameA),
    {1, "LoadStringA", (void *)LoadStringA},
    CRT("__setusermatherr", msvcrtSetUserMathErr), CRT("_amsg_exit", msvcrtAmsgExit), CRT("_errno", msvcrtErrno),
    CRT("_initterm", msvcrtInitterm), CRT("_iob", msvcrtIob), CRT("_lock", msvcrtLock),
    CRT("_unlock", msvcrtUnlock), CRT("abort", abort), CRT("acos", acos), CRT("calloc", calloc),
    CRT("free", free), CRT("fwrite", msvcrtFwrite), CRT("realloc", realloc), CRT("malloc", malloc),
    CRT("strlen", strlen), CRT("strncmp", strncmp), CRT("vfprintf", msvcrtVfprintf),
    CRT("_controlfp", _controlfp),
};

static void *systemExport(const char *dll, const char *name)
{
    const int index = systemDll(dll);
    if (index < 0)
        return NULL;
    for (size_t k = 0; k < sizeof SYSTEM_EXPORTS / sizeof SYSTEM_EXPORTS[0]; ++k)
        if (SYSTEM_EXPORTS[k].dll == index && strcmp(SYSTEM_EXPORTS[k].name, name) == 0)
            return SYSTEM_EXPORTS[k].address;
    return NULL;
}
