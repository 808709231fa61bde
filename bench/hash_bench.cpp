#include <benchmark/benchmark.h>

#include <string>

#include "support/sha256.hpp"

// In-memory throughput of the streaming hasher at the chunk size the file
// hash uses; the file-level comparison with outside tools is in bench/run.
static void BM_Sha256Chunk(benchmark::State& state) {
    std::string chunk(support::kHashChunkBytes, '\x5a');
    for (auto _ : state) {
        support::Sha256 hasher;
        hasher.update(chunk);
        benchmark::DoNotOptimize(hasher.finishHex());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(chunk.size()));
}
BENCHMARK(BM_Sha256Chunk);
