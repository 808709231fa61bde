// A small mutation loop for a fuzz target built with GCC, which has no
// libFuzzer (the fuzz preset fuzzes the same target with clang): it mutates
// the corpus with a fixed seed (byte changes, cuts, copies, content tokens
// inserted, splices of two inputs) and feeds every mutant through the
// target, under the sanitizers of the build it is in (the asan preset).
//   TARGET_mutate SECONDS CORPUS_DIR...
// An input that takes longer than one second is written into the first
// corpus folder as "slow-<n>" and ends the run with status 1; a crash
// leaves the sanitizer's report and the input in "last-input" there.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Bytes = std::string;

const char* const kTokens[] = {" q ", " Q ", " cm ", " re ", " m ", " l ", " c ", " v ", " y ", " h ", " S ",
                               " f ", " f* ", " B ", " n ", " W ", " W* ", " Do ", " /Im ", " /Fm ", " /Self ",
                               " /PS ", " BI ", " ID ", " EI ", " ( ", " ) ", " < ", " > ", " << ", " >> ",
                               " [ ", " ] ", " 0 ", " 1 ", " -1 ", " 72 ", " 1e308 ", " .5 ", " 99999999999 ",
                               " % ", "\r\n", " BT ", " ET ", " Tj ", " true ", " null ", " { ", " } "};

Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

Bytes mutated(const std::vector<Bytes>& corpus, std::mt19937_64& random) {
    const auto pick = [&random](std::size_t bound) {
        return bound == 0 ? std::size_t{0} : static_cast<std::size_t>(random() % bound);
    };
    Bytes input = corpus[pick(corpus.size())];
    const std::size_t rounds = 1 + pick(8);
    for (std::size_t round = 0; round < rounds; ++round) {
        switch (pick(6)) {
        case 0:
            if (!input.empty()) input[pick(input.size())] = static_cast<char>(pick(256));
            break;
        case 1:
            if (!input.empty()) input.erase(pick(input.size()), 1 + pick(16));
            break;
        case 2: {
            if (input.empty()) break;
            const std::size_t from = pick(input.size());
            const Bytes piece = input.substr(from, 1 + pick(64));
            input.insert(pick(input.size() + 1), piece);
            break;
        }
        case 3:
            input.insert(pick(input.size() + 1), kTokens[pick(std::size(kTokens))]);
            break;
        case 4: {
            const Bytes& other = corpus[pick(corpus.size())];
            input = input.substr(0, pick(input.size() + 1)) + other.substr(pick(other.size() + 1));
            break;
        }
        default: {
            const Bytes piece = input.substr(pick(input.size() + 1), 1 + pick(32));
            Bytes repeated;
            for (std::size_t times = 1 + pick(200); times > 0; --times) repeated += piece;
            input.insert(pick(input.size() + 1), repeated);
            break;
        }
        }
        if (input.size() > (1u << 20)) input.resize(1u << 20);
    }
    return input;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SECONDS CORPUS_DIR...\n", argv[0]);
        return 2;
    }
    const auto seconds = std::chrono::seconds(std::atoi(argv[1]));
    std::vector<Bytes> corpus;
    for (int index = 2; index < argc; ++index)
        for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[index]))
            if (entry.is_regular_file()) corpus.push_back(readFile(entry.path()));
    if (corpus.empty()) return 2;
    const std::filesystem::path keep(argv[2]);

    std::mt19937_64 random(53);
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t executions = 0;
    double slowest = 0;
    while (std::chrono::steady_clock::now() - start < seconds) {
        const Bytes input = mutated(corpus, random);
        writeFile(keep / "last-input", input);
        const auto before = std::chrono::steady_clock::now();
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
        const double taken = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
        ++executions;
        if (taken > slowest) slowest = taken;
        if (taken > 1.0) {
            writeFile(keep / ("slow-" + std::to_string(executions)), input);
            std::fprintf(stderr, "an input took %.2f s\n", taken);
            return 1;
        }
        if (executions % 16 == 0 && corpus.size() < 4096) corpus.push_back(input);
    }
    std::filesystem::remove(keep / "last-input");
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("executions %llu in %.1f s (%.0f per second), slowest input %.3f s, corpus %zu\n",
                static_cast<unsigned long long>(executions), elapsed, static_cast<double>(executions) / elapsed,
                slowest, corpus.size());
    return 0;
}
