/*
 * Measures how much work tinyxml2 does on a text by pointing the library's own slots for six C
 * functions and four allocator forms at counting wrappers, which note the call and then forward to
 * the real function. install finds the loaded library, reads its dynamic section and rewrites the
 * matching entries of both relocation tables, once per process. Counters are per thread and move
 * only while a LibraryWorkScope is open on that thread; a scope copies them when it opens, and
 * sofar subtracts that copy. parseAndReadEveryValue opens a scope, parses and reads a whole text,
 * and returns the counted work with the parsed size and refusal.
 */
#include "library_work.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>

#include <tinyxml2.h>

#include "Network/xml_reading.h"

// Left out: sscanf, which the library calls only to convert a number for its Query and
// ...Attribute readers (neither the parse nor the reading of values); and the snprintf family,
// which it calls to print and, while parsing, only to write the description of the error that
// ends the parse: a few times a parse at most, over at most the text.

namespace test {

namespace {

/** The library whose calls are counted, as the dynamic loader names it. */
constexpr std::string_view kLibraryName = "libtinyxml2.so";

// Running totals for this thread, never reset; each scope keeps its own starting copy, so scopes
// that overlap each get the difference over their own span.
thread_local LibraryWork t_counted;
/** Outside every scope a call is only forwarded: the library's other work costs nothing more. */
thread_local size_t t_openScopes = 0;

// Checked by every wrapper; at zero the wrapper only forwards.
bool counting()
{
    return t_openScopes > 0;
}

// The index is the enum's position, the same order nameOf's names must keep.
void note(LibraryCall call, uint64_t bytes)
{
    const auto index = static_cast<size_t>(call);
    ++t_counted.calls[index];
    t_counted.bytes[index] += bytes;
}

/** What the library's calls reach now: the program's own lookup, as its loader binds them. */
template<typename Function>
Function* resolved(const char* name)
{
    // RTLD_DEFAULT finds the definition that global lookup sees, not the rewritten slots inside
    // the library, so a wrapper forwards to the real function rather than to itself.
    return reinterpret_cast<Function*>(dlsym(RTLD_DEFAULT, name));
}

using Memcpy = void*(void*, const void*, size_t);
using Strchr = char*(const char*, int);
using Strlen = size_t(const char*);
using Strncmp = int(const char*, const char*, size_t);
using Classify = int(int);
using New = void*(size_t);
using Delete = void(void*);
using SizedDelete = void(void*, size_t);

// Set by install before any slot points at a wrapper; the wrappers call the real functions only
// through these.
Memcpy* g_memcpy = nullptr;
Strchr* g_strchr = nullptr;
Strlen* g_strlen = nullptr;
Strncmp* g_strncmp = nullptr;
Classify* g_isalpha = nullptr;
Classify* g_isspace = nullptr;
New* g_new = nullptr;
New* g_newArray = nullptr;
SizedDelete* g_sizedDelete = nullptr;
Delete* g_deleteArray = nullptr;

void* countedMemcpy(void* to, const void* from, size_t size)
{
    if (counting())
        note(LibraryCall::memcpy, size);
    return g_memcpy(to, from, size);
}

char* countedStrchr(const char* text, int byte)
{
    // Bytes are the positions scanned, found character included: strchr("abc", 'b') notes 2, and
    // strchr("abc", 'z') notes 3 + 1 = 4 for the terminator. g_strlen is the real function, so
    // this adds no strlen call.
    char* const found = g_strchr(text, byte);
    if (counting())
        note(LibraryCall::strchr, (found ? static_cast<size_t>(found - text) : g_strlen(text)) + 1);
    return found;
}

size_t countedStrlen(const char* text)
{
    // The + 1 counts the terminator that strlen reads.
    const size_t length = g_strlen(text);
    if (counting())
        note(LibraryCall::strlen, length + 1);
    return length;
}

/** The positions strncmp compares: the first that differs, or the first NUL of both, ends it. */
size_t comparedPositions(const char* a, const char* b, size_t limit)
{
    // For example "abc" against "abd" with limit 5 stops at the third position and gives 3; "ab"
    // against "ab" stops at the shared NUL, also 3; limit 0 gives 0.
    for (size_t i = 0; i < limit; ++i)
    {
        if (a[i] != b[i] || a[i] == '\0')
            return i + 1;
    }
    return limit;
}

int countedStrncmp(const char* a, const char* b, size_t limit)
{
    const int result = g_strncmp(a, b, limit);
    if (counting())
        note(LibraryCall::strncmp, comparedPositions(a, b, limit));
    return result;
}

// One call and one byte each, so a character test adds 2 to its line's work.
int countedIsalpha(int c)
{
    if (counting())
        note(LibraryCall::isalpha, 1);
    return g_isalpha(c);
}

int countedIsspace(int c)
{
    if (counting())
        note(LibraryCall::isspace, 1);
    return g_isspace(c);
}

// The four allocator wrappers share one column and note no bytes, so a new followed by its delete
// counts as 2 calls.
void* countedNew(size_t size)
{
    if (counting())
        note(LibraryCall::allocation, 0);
    return g_new(size);
}

void* countedNewArray(size_t size)
{
    if (counting())
        note(LibraryCall::allocation, 0);
    return g_newArray(size);
}

void countedSizedDelete(void* memory, size_t size)
{
    if (counting())
        note(LibraryCall::allocation, 0);
    g_sizedDelete(memory, size);
}

void countedDeleteArray(void* memory)
{
    if (counting())
        note(LibraryCall::allocation, 0);
    g_deleteArray(memory);
}

/** A function of the C library (or its allocator) whose slots in the library are rewritten. */
struct Redirect
{
    // Compared with the names in the library's symbol table.
    const char* symbol;
    // The wrapper's address, or null where the program has no definition of that form.
    void* counting;
    bool required; //< The six C functions must be there; the allocator's forms may be absent.
    // Set once a slot of this symbol has been rewritten.
    bool found = false;
};

/** The library as loaded: where it lies, and the tables that its dynamic section names. */
struct LoadedLibrary
{
    ElfW(Addr) base = 0;
    const ElfW(Phdr)* headers = nullptr;
    size_t headerCount = 0;
};

int findLibrary(dl_phdr_info* info, size_t, void* data)
{
    // dlpi_name can be null, for the main program. The file name is matched on its prefix only, so
    // a name with a suffix after .so still matches. Returning 1 stops the walk at the first match.
    const std::string_view path = info->dlpi_name ? info->dlpi_name : "";
    const size_t slash = path.rfind('/');
    const std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (file.substr(0, kLibraryName.size()) != kLibraryName)
        return 0;
    auto& library = *static_cast<LoadedLibrary*>(data);
    library.base = info->dlpi_addr;
    library.headers = info->dlpi_phdr;
    library.headerCount = info->dlpi_phnum;
    return 1;
}

/** The loader of some systems leaves the dynamic section's addresses relative to the base. */
ElfW(Addr) absolute(ElfW(Addr) address, ElfW(Addr) base)
{
    // With a base of 0 every address is kept as it stands.
    return address < base ? base + address : address;
}

struct DynamicTables
{
    const ElfW(Rela)* pltRelocations = nullptr;
    size_t pltRelocationBytes = 0;
    const ElfW(Rela)* relocations = nullptr;
    size_t relocationBytes = 0;
    const ElfW(Sym)* symbols = nullptr;
    const char* names = nullptr;
};

DynamicTables tablesOf(const ElfW(Dyn)* dynamic, ElfW(Addr) base)
{
    DynamicTables tables;
    // d_ptr and d_val share a union, so the address is computed for every entry but used only by
    // the pointer tags.
    for (; dynamic->d_tag != DT_NULL; ++dynamic)
    {
        const ElfW(Addr) pointer = absolute(dynamic->d_un.d_ptr, base);
        switch (dynamic->d_tag)
        {
            case DT_JMPREL:
                // DT_JMPREL holds the calls made through the procedure linkage table; DT_RELA
                // holds the other relocations, such as GOT entries for functions whose address is
                // taken. Both are read as Rela entries.
                tables.pltRelocations = reinterpret_cast<const ElfW(Rela)*>(pointer);
                break;
            case DT_PLTRELSZ:
                tables.pltRelocationBytes = dynamic->d_un.d_val;
                break;
            case DT_RELA:
                tables.relocations = reinterpret_cast<const ElfW(Rela)*>(pointer);
                break;
            case DT_RELASZ:
                tables.relocationBytes = dynamic->d_un.d_val;
                break;
            case DT_SYMTAB:
                tables.symbols = reinterpret_cast<const ElfW(Sym)*>(pointer);
                break;
            case DT_STRTAB:
                tables.names = reinterpret_cast<const char*>(pointer);
                break;
            default:
                break;
        }
    }
    return tables;
}

/** The part of the library that the loader makes read-only after relocating it. */
struct ReadOnlyAfterRelocation
{
    ElfW(Addr) begin = 0;
    ElfW(Addr) end = 0;

    bool holds(ElfW(Addr) address) const { return address >= begin && address < end; }
};

/** Writes `value` into the slot, making its page writable for the while where it is not. */
void writeSlot(ElfW(Addr) slot, void* value, const ReadOnlyAfterRelocation& readOnly)
{
    // The slot is a pointer-sized, aligned word, so it lies on the one page found by masking its
    // address.
    const auto pageSize = static_cast<ElfW(Addr)>(sysconf(_SC_PAGESIZE));
    void* const page = reinterpret_cast<void*>(slot & ~(pageSize - 1));
    if (mprotect(page, pageSize, PROT_READ | PROT_WRITE) != 0)
        throw std::runtime_error("library work meter: cannot make a slot writable");
    std::memcpy(reinterpret_cast<void*>(slot), &value, sizeof value);
    // Only slots in the RELRO range go back to read-only; slots elsewhere stay writable.
    if (readOnly.holds(slot))
        mprotect(page, pageSize, PROT_READ);
}

bool isFunctionSlot(const ElfW(Rela)& relocation)
{
#if defined(__x86_64__)
    // JUMP_SLOT entries back lazy PLT calls; GLOB_DAT entries back calls made straight through the
    // GOT. On other architectures this throws, so installing fails there.
    const auto type = ELF64_R_TYPE(relocation.r_info);
    return type == R_X86_64_JUMP_SLOT || type == R_X86_64_GLOB_DAT;
#else
    (void) relocation;
    throw std::runtime_error("library work meter: reads x86-64 relocations only");
#endif
}

void redirectSlots(const ElfW(Rela)* relocations, size_t bytes, const DynamicTables& tables,
    ElfW(Addr) base, const ReadOnlyAfterRelocation& readOnly, Redirect* redirects, size_t count)
{
    if (!relocations)
        return;
    // The entry count is the table's byte size over the entry size. The symbol index in r_info
    // picks the symbol, whose st_name is an offset into the string table.
    for (size_t i = 0; i < bytes / sizeof(ElfW(Rela)); ++i)
    {
        const ElfW(Rela)& relocation = relocations[i];
        if (!isFunctionSlot(relocation))
            continue;
        const ElfW(Sym)& symbol = tables.symbols[ELF64_R_SYM(relocation.r_info)];
        const char* const name = tables.names + symbol.st_name;
        for (size_t r = 0; r < count; ++r)
        {
            // The names in redirects are distinct, so a slot matches at most one of them.
            if (std::strcmp(name, redirects[r].symbol) == 0)
            {
                writeSlot(base + relocation.r_offset, redirects[r].counting, readOnly);
                redirects[r].found = true;
            }
        }
    }
}

template<typename Function>
void resolve(Function*& real, const char* name)
{
    real = resolved<Function>(name);
    if (!real)
        throw std::runtime_error(std::string("library work meter: no ") + name);
}

void install()
{
    resolve(g_memcpy, "memcpy");
    resolve(g_strchr, "strchr");
    resolve(g_strlen, "strlen");
    resolve(g_strncmp, "strncmp");
    resolve(g_isalpha, "isalpha");
    resolve(g_isspace, "isspace");
    // The Itanium names of operator new(size_t), operator new[], sized operator delete and
    // operator delete[]. These may be absent, so they are looked up without throwing.
    g_new = resolved<New>("_Znwm");
    g_newArray = resolved<New>("_Znam");
    g_sizedDelete = resolved<SizedDelete>("_ZdlPvm");
    g_deleteArray = resolved<Delete>("_ZdaPv");

    LoadedLibrary library;
    // dl_iterate_phdr returns the callback's nonzero value; 0 means no loaded object matched.
    if (dl_iterate_phdr(findLibrary, &library) == 0)
        throw std::runtime_error("library work meter: libtinyxml2 is not loaded");
    const ElfW(Dyn)* dynamic = nullptr;
    ReadOnlyAfterRelocation readOnly;
    for (size_t i = 0; i < library.headerCount; ++i)
    {
        const ElfW(Phdr)& header = library.headers[i];
        if (header.p_type == PT_DYNAMIC)
            dynamic = reinterpret_cast<const ElfW(Dyn)*>(library.base + header.p_vaddr);
        // Without a PT_GNU_RELRO header readOnly stays empty, holds is false, and rewritten slots
        // are left writable.
        if (header.p_type == PT_GNU_RELRO)
            readOnly = {library.base + header.p_vaddr, library.base + header.p_vaddr + header.p_memsz};
    }
    if (!dynamic)
        throw std::runtime_error("library work meter: libtinyxml2 has no dynamic section");
    const DynamicTables tables = tablesOf(dynamic, library.base);

    Redirect redirects[] = {
        {"memcpy", reinterpret_cast<void*>(countedMemcpy), true},
        {"strchr", reinterpret_cast<void*>(countedStrchr), true},
        {"strlen", reinterpret_cast<void*>(countedStrlen), true},
        {"strncmp", reinterpret_cast<void*>(countedStrncmp), true},
        {"isalpha", reinterpret_cast<void*>(countedIsalpha), true},
        {"isspace", reinterpret_cast<void*>(countedIsspace), true},
        {"_Znwm", g_new ? reinterpret_cast<void*>(countedNew) : nullptr, false},
        {"_Znam", g_newArray ? reinterpret_cast<void*>(countedNewArray) : nullptr, false},
        {"_ZdlPvm", g_sizedDelete ? reinterpret_cast<void*>(countedSizedDelete) : nullptr, false},
        {"_ZdaPv", g_deleteArray ? reinterpret_cast<void*>(countedDeleteArray) : nullptr, false},
    };
    // An allocator form that the program does not resolve keeps the library's own slot.
    size_t count = 0;
    // Compacts in place: the write index never passes the read index. If _Znam were unresolved,
    // the last two entries would move down one place, and count would be 9.
    for (const Redirect& redirect: redirects)
    {
        if (redirect.counting)
            redirects[count++] = redirect;
    }
    redirectSlots(tables.pltRelocations, tables.pltRelocationBytes, tables, library.base,
        readOnly, redirects, count);
    redirectSlots(tables.relocations, tables.relocationBytes, tables, library.base, readOnly,
        redirects, count);
    // Required entries always have a wrapper, so every one is among the first count entries and is
    // checked here.
    for (size_t r = 0; r < count; ++r)
    {
        if (redirects[r].required && !redirects[r].found)
        {
            throw std::runtime_error(
                std::string("library work meter: libtinyxml2 does not call ") + redirects[r].symbol);
        }
    }
}

void installOnce()
{
    // If install throws, call_once does not mark it done, so the next scope tries again and throws
    // again.
    static std::once_flag installed;
    std::call_once(installed, install);
}

// Reading each node's value and text and each attribute's name and value makes any processing the
// library does on first read happen inside the scope.
void readEveryValue(const tinyxml2::XMLNode* parent)
{
    for (const tinyxml2::XMLNode* node = parent->FirstChild(); node; node = node->NextSibling())
    {
        (void) node->Value();
        if (const tinyxml2::XMLElement* element = node->ToElement())
        {
            (void) element->GetText();
            for (const tinyxml2::XMLAttribute* a = element->FirstAttribute(); a; a = a->Next())
            {
                (void) a->Name();
                (void) a->Value();
            }
        }
        readEveryValue(node);
    }
}

std::string_view upToNul(std::string_view text)
{
    // Whatever follows an embedded NUL is not counted as parsed.
    return text.substr(0, text.find('\0'));
}

} // namespace

const char* nameOf(LibraryCall call)
{
    // Must follow LibraryCall's order and hold kLibraryCalls names.
    static constexpr const char* kNames[kLibraryCalls] = {
        "memcpy", "strchr", "strlen", "strncmp", "isalpha", "isspace", "new/delete"};
    return kNames[static_cast<size_t>(call)];
}

uint64_t LibraryWork::of(LibraryCall call) const
{
    const auto index = static_cast<size_t>(call);
    // Calls and bytes are added into one figure: two strlen calls on "abc" give 2 + 8 = 10.
    return calls[index] + bytes[index];
}

uint64_t LibraryWork::total() const
{
    uint64_t sum = 0;
    for (size_t i = 0; i < kLibraryCalls; ++i)
        sum += calls[i] + bytes[i];
    return sum;
}

LibraryWork operator-(const LibraryWork& later, const LibraryWork& earlier)
{
    LibraryWork difference;
    for (size_t i = 0; i < kLibraryCalls; ++i)
    {
        // Unsigned, so later must be a reading taken after earlier on the same thread.
        difference.calls[i] = later.calls[i] - earlier.calls[i];
        difference.bytes[i] = later.bytes[i] - earlier.bytes[i];
    }
    return difference;
}

std::string describe(const LibraryWork& work)
{
    std::string text;
    for (size_t i = 0; i < kLibraryCalls; ++i)
    {
        // Lines without calls are left out; for example "strlen 2+8, isspace 3+3", or "none" when
        // nothing was counted.
        if (work.calls[i] == 0)
            continue;
        if (!text.empty())
            text += ", ";
        text += std::string(nameOf(static_cast<LibraryCall>(i))) + " "
            + std::to_string(work.calls[i]) + "+" + std::to_string(work.bytes[i]);
    }
    return text.empty() ? "none" : text;
}

LibraryWorkScope::LibraryWorkScope()
{
    // Installs before counting starts, so every call after the snapshot goes through the wrappers.
    installOnce();
    ++t_openScopes;
    m_start = t_counted;
}

LibraryWorkScope::~LibraryWorkScope()
{
    // The counters are thread-local, so a scope must end on the thread that opened it.
    --t_openScopes;
}

LibraryWork LibraryWorkScope::sofar() const
{
    return t_counted - m_start;
}

ParseWork parseAndReadEveryValue(std::string_view text)
{
    ParseWork result;
    const LibraryWorkScope scope;
    {
        // The inner braces destroy the document and parser while the scope is open, so the frees
        // of their tree are counted as well.
        tinyxml2::XMLDocument parser(/*processEntities*/ true, tinyxml2::PRESERVE_WHITESPACE);
        netUtils::xml::Document document(text, parser);
        const std::string_view parsed = upToNul(document.parsedText());
        result.size = parsed.size();
        result.refusal = netUtils::xml::markupRefusal(parsed);
        document.open();
        readEveryValue(&parser);
    }
    result.work = scope.sofar();
    return result;
}

} // namespace test
