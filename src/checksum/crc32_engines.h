// The CRC-32 engines of the hosted builds and the dispatcher that picks one.
// Every engine computes exactly crc32_update() (see crc32.h); they differ
// only in speed and in the instructions they need.
#ifndef FOLVANE_CRC32_ENGINES_H
#define FOLVANE_CRC32_ENGINES_H

#include <stddef.h>
#include <stdint.h>

typedef uint32_t (*crc32_function)(const void *data, size_t length, uint32_t crc);

struct crc32_engine {
    const char *name;
    crc32_function update;
    bool (*available)(void);  // true when this CPU and system run it well
};

// Every engine compiled into this build, fastest first; the last is the
// portable one, which every CPU runs.
extern const crc32_engine crc32_engines[];
extern const size_t crc32_engine_count;

// The engine crc32_update() uses: chosen on the first call unless forced.
const crc32_engine *crc32_current_engine(void);

// Makes crc32_update() use the engine named `name`. Returns false, changing
// nothing, when there is no such engine or this CPU cannot run it.
bool crc32_force_engine(const char *name);

// Slicing-by-16 on the bare register: `reg` is the CRC register before the
// bytes (the CRC so far, inverted); returns the register after them. The
// vector engines finish short inputs and tails with it.
uint32_t crc32_portable_register(const unsigned char *p, size_t length, uint32_t reg);

// The engines themselves. Each is declared only where its file compiles it.
uint32_t crc32_update_portable(const void *data, size_t length, uint32_t crc);
bool crc32_always_available(void);

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define FOLVANE_CRC32_X86 1
uint32_t crc32_update_pclmul(const void *data, size_t length, uint32_t crc);
bool crc32_pclmul_available(void);
// MinGW-w64 GCC cannot keep 32- and 64-byte vectors it spills aligned on the
// Windows stack, so the wide engines are left out of that build unless its
// assembler writes every aligned vector move as an unaligned one
// (cmake/crc_engine.cmake).
#if !(defined(_WIN32) && !defined(__clang__) && !defined(FOLVANE_CRC32_UNALIGNED_VECTOR_MOVES)) && \
    (defined(__clang__) ? __clang_major__ >= 8 : __GNUC__ >= 8)
#define FOLVANE_CRC32_X86_WIDE 1
uint32_t crc32_update_vpclmul256(const void *data, size_t length, uint32_t crc);
bool crc32_vpclmul256_available(void);
uint32_t crc32_update_vpclmul512(const void *data, size_t length, uint32_t crc);
// False also on CPUs that lower their clock while running 512-bit vector
// code, where the 256-bit engine is the faster choice.
bool crc32_vpclmul512_available(void);
#endif
#endif

// The build defines FOLVANE_CRC32_ARM64 when it compiles crc32_arm64.cpp
// with the CRC extension enabled (cmake/crc_engine.cmake).
#if defined(__aarch64__) && defined(FOLVANE_CRC32_ARM64)
uint32_t crc32_update_arm64(const void *data, size_t length, uint32_t crc);
bool crc32_arm64_available(void);
#endif

#endif
