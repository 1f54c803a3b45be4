// crc32_update for the hosted builds: picks the fastest engine this CPU can
// run on the first call and keeps it in a function pointer. The portable
// engine ends the list, so there is always one to pick.
#include <atomic>
#include <string.h>

#include "checksum/crc32.h"
#include "checksum/crc32_engines.h"

#if defined(FOLVANE_CRC32_X86)
#include <cpuid.h>
#endif
#if defined(FOLVANE_CRC32_ARM64)
#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__) || defined(__ANDROID__)
#include <sys/auxv.h>
#endif
#endif

const crc32_engine crc32_engines[] = {
#if defined(FOLVANE_CRC32_X86_WIDE)
    {"vpclmul512", crc32_update_vpclmul512, crc32_vpclmul512_available},
    {"vpclmul256", crc32_update_vpclmul256, crc32_vpclmul256_available},
#endif
#if defined(FOLVANE_CRC32_X86)
    {"pclmul", crc32_update_pclmul, crc32_pclmul_available},
#endif
#if defined(FOLVANE_CRC32_ARM64)
    {"arm64-crc32", crc32_update_arm64, crc32_arm64_available},
#endif
    {"portable", crc32_update_portable, crc32_always_available},
};
const size_t crc32_engine_count = sizeof crc32_engines / sizeof crc32_engines[0];

#if defined(FOLVANE_CRC32_X86)

namespace {

struct x86_features {
    bool pclmul, sse41, avx2, vpclmul, avx512f, avx512vl;
    bool ymm_state, zmm_state;  // the system saves these registers
    unsigned family, model;
    bool intel;
};

// XCR0: which register state the operating system saves on a switch.
uint64_t read_xcr0()
{
    uint32_t eax, edx;
    __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return ((uint64_t)edx << 32) | eax;
}

x86_features detect_x86()
{
    x86_features f = {};
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(0, &eax, &ebx, &ecx, &edx))
        return f;
    unsigned max_leaf = eax;
    f.intel = ebx == 0x756E6547 && edx == 0x49656E69 && ecx == 0x6C65746E;  // GenuineIntel
    __get_cpuid(1, &eax, &ebx, &ecx, &edx);
    f.family = (eax >> 8) & 0xF;
    f.model = (eax >> 4) & 0xF;
    if (f.family == 6 || f.family == 15)
        f.model |= ((eax >> 16) & 0xF) << 4;
    f.pclmul = ecx & (1u << 1);
    f.sse41 = ecx & (1u << 19);
    bool osxsave = ecx & (1u << 27), avx = ecx & (1u << 28);
    if (osxsave && avx) {
        uint64_t xcr0 = read_xcr0();
        f.ymm_state = (xcr0 & 0x06) == 0x06;           // XMM, YMM
        f.zmm_state = f.ymm_state && (xcr0 & 0xE0) == 0xE0;  // opmask, ZMM
    }
    if (max_leaf >= 7) {
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        f.avx2 = ebx & (1u << 5);
        f.avx512f = ebx & (1u << 16);
        f.avx512vl = ebx & (1u << 31);
        f.vpclmul = ecx & (1u << 10);
    }
    return f;
}

const x86_features &cpu()
{
    static const x86_features features = detect_x86();
    return features;
}

}  // namespace

bool crc32_pclmul_available(void)
{
    return cpu().pclmul && cpu().sse41;
}

#if defined(FOLVANE_CRC32_X86_WIDE)
bool crc32_vpclmul256_available(void)
{
    return crc32_pclmul_available() && cpu().ymm_state && cpu().avx2 && cpu().vpclmul;
}

namespace {

// The first Intel cores with VPCLMULQDQ, Ice Lake (client, server and
// NNPI) and Tiger Lake, drop their clock for a while after 512-bit
// instructions, which slows the rest of the program; Rocket Lake, Sapphire
// Rapids and later Intel cores lose little or nothing, and AMD's nothing.
// Family 6 model numbers.
bool lowers_clock_on_512_bits()
{
    static const unsigned downclocking[] = {0x6A, 0x6C, 0x7D, 0x7E, 0x9D, 0x8C, 0x8D};
    if (!cpu().intel || cpu().family != 6)
        return false;
    for (unsigned model : downclocking)
        if (cpu().model == model)
            return true;
    return false;
}

}  // namespace

// Where the 512-bit engine would slow the processor down, it is not offered:
// the 256-bit engine is the faster choice there.
bool crc32_vpclmul512_available(void)
{
    return crc32_vpclmul256_available() && cpu().zmm_state && cpu().avx512f &&
           cpu().avx512vl && !lowers_clock_on_512_bits();
}
#endif

#endif  // FOLVANE_CRC32_X86

#if defined(FOLVANE_CRC32_ARM64)
bool crc32_arm64_available(void)
{
#if defined(__APPLE__)
    return true;  // every Apple ARM64 core has the CRC32 instructions
#elif defined(_WIN32)
    return IsProcessorFeaturePresent(PF_ARM_V8_CRC32_INSTRUCTIONS_AVAILABLE);
#elif (defined(__linux__) || defined(__ANDROID__)) && defined(AT_HWCAP)
    return getauxval(AT_HWCAP) & (1ul << 7);  // HWCAP_CRC32
#else
    return false;
#endif
}
#endif

namespace {

uint32_t choose_and_update(const void *data, size_t length, uint32_t crc);

// Relaxed atomic: every thread that races on the first call stores the same
// value, and no other data is published through it.
std::atomic<crc32_function> engine_function{choose_and_update};
std::atomic<const crc32_engine *> engine_chosen{nullptr};

const crc32_engine *choose_engine()
{
    size_t i = 0;
    while (!crc32_engines[i].available())  // the last one always is
        i++;
    return &crc32_engines[i];
}

void use_engine(const crc32_engine *e)
{
    engine_chosen.store(e, std::memory_order_relaxed);
    engine_function.store(e->update, std::memory_order_relaxed);
}

uint32_t choose_and_update(const void *data, size_t length, uint32_t crc)
{
    const crc32_engine *e = choose_engine();
    use_engine(e);
    return e->update(data, length, crc);
}

}  // namespace

const crc32_engine *crc32_current_engine(void)
{
    if (!engine_chosen.load(std::memory_order_relaxed))
        use_engine(choose_engine());
    return engine_chosen.load(std::memory_order_relaxed);
}

bool crc32_force_engine(const char *name)
{
    for (size_t i = 0; i < crc32_engine_count; i++)
        if (strcmp(crc32_engines[i].name, name) == 0) {
            if (!crc32_engines[i].available())
                return false;
            use_engine(&crc32_engines[i]);
            return true;
        }
    return false;
}

uint32_t crc32_update(const void *data, size_t length, uint32_t crc)
{
    return engine_function.load(std::memory_order_relaxed)(data, length, crc);
}
