// Throughput of each CRC-32 engine on buffers of 64 B, 1 KiB, 64 KiB and
// 1 MiB, next to zlib's crc32 and ISA-L's crc32_gzip_refl when available.
// Engines this CPU cannot run are skipped with a message.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string>
#include <vector>

#include "checksum/crc32.h"
#include "checksum/crc32_engines.h"

#if defined(FOLVANE_BENCH_ZLIB)
#include <zlib.h>
#endif
#if defined(FOLVANE_BENCH_ISAL)
#include <isa-l/crc.h>
#endif

namespace {

const size_t sizes[] = {64, 1 << 10, 64 << 10, 1 << 20};

// The 1 MiB buffer is filled on the first call and then shared, so each engine reads the same
// bytes. No entry in sizes may exceed it, since run reads that many bytes from its start.
const unsigned char *test_data()
{
    static std::vector<unsigned char> data = [] {
        std::vector<unsigned char> d(1 << 20);
        uint32_t x = 12345;
        for (unsigned char &b : d) {
            // The fixed seed gives the same data on each run; the byte comes from bits 16 to 23,
            // as the lowest bits of such a generator repeat after short periods.
            x = x * 1103515245 + 12345;
            b = (unsigned char)(x >> 16);
        }
        return d;
    }();
    return data.data();
}

void run(benchmark::State &state, crc32_function update)
{
    const unsigned char *data = test_data();
    size_t length = (size_t)state.range(0);
    uint32_t crc = 0;
    for (auto _ : state) {
        // Each result starts the next call, so successive calls depend on each other and cannot be
        // overlapped or dropped.
        crc = update(data, length, crc);
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)length);
}

#if defined(FOLVANE_BENCH_ZLIB)
uint32_t zlib_crc32(const void *data, size_t length, uint32_t crc)
{
    // zlib takes the CRC first and a length of type uInt, which is ample for the 1 MiB used here.
    return (uint32_t)crc32(crc, (const Bytef *)data, (uInt)length);
}
#endif

#if defined(FOLVANE_BENCH_ISAL)
// Same convention as zlib: inverted before and after.
uint32_t isal_crc32(const void *data, size_t length, uint32_t crc)
{
    return crc32_gzip_refl(crc, (const unsigned char *)data, (uint64_t)length);
}
#endif

void add(const std::string &name, crc32_function update)
{
    // Any other implementation must agree with the reference before it is timed.
    uint32_t expected = crc32_update_bytewise(test_data(), 1 << 20, 0x1234);
    // The nonzero start value also checks that update continues a running CRC the way the
    // reference does.
    if (update(test_data(), 1 << 20, 0x1234) != expected) {
        printf("%s: wrong CRC, not timed\n", name.c_str());
        return;
    }
    // The lambda copies the function pointer, because it runs long after add has returned.
    benchmark::internal::Benchmark *b = benchmark::RegisterBenchmark(
        ("crc32/" + name).c_str(), [update](benchmark::State &s) { run(s, update); });
    // Each size reaches run as state.range(0).
    for (size_t size : sizes)
        b->Arg((int64_t)size);
}

void register_all()
{
    add("bytewise", crc32_update_bytewise);
    for (size_t i = 0; i < crc32_engine_count; i++) {
        const crc32_engine &e = crc32_engines[i];
        // This test must come first, as add calls the engine at once to check its CRC.
        if (e.available())
            add(e.name, e.update);
        else
            printf("%s: this CPU cannot run it, skipped\n", e.name);
    }
    add(std::string("dispatched(") + crc32_current_engine()->name + ")", crc32_update);
#if defined(FOLVANE_BENCH_ZLIB)
    add("zlib", zlib_crc32);
#else
    printf("zlib: not found at build time, skipped\n");
#endif
#if defined(FOLVANE_BENCH_ISAL)
    add("isa-l", isal_crc32);
#else
    printf("isa-l: not found at build time, skipped\n");
#endif
}

}  // namespace

int main(int argc, char **argv)
{
    // Benchmarks must be registered before RunSpecifiedBenchmarks, so the CRC checks run even if
    // the arguments are then rejected.
    register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
