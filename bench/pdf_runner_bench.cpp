/*
 * Times the same short program started through the command runner and started directly, so that
 * the difference between the two results is the runner's cost. Both benchmarks make exactly 200
 * runs and report wall-clock time, because the work happens in a child process that the
 * benchmark's own CPU time leaves out. Whatever stays the same between runs is built before the
 * timed loop.
 */
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "media_compression/pdf_compression_command_runner.hpp"

// What the tool runner adds to one short tool run (process group, pipes,
// readers, 20-ms polling, group check, reaping): 200 runs of
// "gs --version" through it against a bare posix_spawn and waitpid.
namespace {

constexpr const char* kGhostscript = "/usr/local/bin/gs";

void BM_RunnerGhostscriptVersion(benchmark::State& state) {
    using namespace media_compression;
    const PDFCompressionCommand command(
        {kGhostscript, "--version"}, support::FileURL::fromPath("/tmp", true),
        PDFCompressionProcessEnvironment::sanitized(PDFCompressionProcessEnvironment::current()), 60);
    const SystemPDFCompressionCommandRunner runner;
    for (auto _ : state) benchmark::DoNotOptimize(runner.run(command));
}
BENCHMARK(BM_RunnerGhostscriptVersion)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BarePosixSpawnGhostscriptVersion(benchmark::State& state) {
    std::string path = kGhostscript, flag = "--version";
    char* argv[] = {path.data(), flag.data(), nullptr};
    // An empty environment is enough here: posix_spawn takes kGhostscript as a full path and
    // searches no PATH.
    char* envp[] = {nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawn(&pid, kGhostscript, &actions, nullptr, argv, envp) != 0) state.SkipWithError("spawn");
        int status = 0;
        // Waiting inside the loop times the child's whole life and reaps it before the next start.
        waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
}
BENCHMARK(BM_BarePosixSpawnGhostscriptVersion)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
