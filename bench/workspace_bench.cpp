// One reservation over a private root with 200 run folders: the quota
// lock, the inventory of every folder (marker proof, activity probe, one
// status per candidate) and the word's write and sync. Goal: under 10 ms.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "media_compression/pdf_compression_private_artifact_reservation.hpp"
#include "support/unique_fd.hpp"
#include "support/uuid.hpp"

namespace {

namespace Root = media_compression::PDFCompressionPrivateArtifactRoot;
namespace Reservation = media_compression::PDFCompressionPrivateArtifactReservation;

// The temporary stream is destroyed at the end of this statement, so the bytes are written and the
// file closed before its mode is set.
void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    ::chmod(path.c_str(), 0600);
}

// Builds one run folder with an owner marker and four PDF-named files of 1,024 bytes, and returns
// the folder's name without the root path.
std::string makeRun(const std::string& root) {
    const std::string name = ".duzad-pdf-" + support::UUID::random().text();
    ::mkdir((root + "/" + name).c_str(), 0700);
    // The eight zero bytes come from the fill constructor because a plain string literal would end
    // at the first one.
    writeFile(root + "/" + name + "/.duzad-owner-v1",
              std::string(Root::markerPrefix) + std::string(32, 'r') + std::string(8, '\0'));
    for (int index = 0; index < 4; ++index)
        writeFile(root + "/" + name + "/c" + std::to_string(index) + ".pdf", std::string(1024, 'c'));
    return name;
}

void BM_ReserveOverTwoHundredRunFolders(benchmark::State& state) {
    // mkdtemp() replaces the X characters in place, so the pattern must be a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "vz-bench.XXXXXX").string();
    const std::string container = ::mkdtemp(pattern.data());
    const std::string rootPath = container + "/root";
    ::mkdir(rootPath.c_str(), 0700);
    for (int index = 0; index < 199; ++index) makeRun(rootPath);
    // With the 199 folders above this makes 200; the reservation is made for this last one.
    const std::string own = makeRun(rootPath);
    const support::UniqueFd root(::open(rootPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const support::UniqueFd folder(::open((rootPath + "/" + own).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The lock taken on this descriptor lasts as long as it stays open, so the run's marker is
    // locked throughout the timed loop.
    const support::UniqueFd marker(::open((rootPath + "/" + own + "/.duzad-owner-v1").c_str(), O_RDWR | O_CLOEXEC));
    ::flock(marker.get(), LOCK_EX | LOCK_NB);
    std::int64_t bytes = 1'000'000;
    for (auto _ : state) {
        // The amount grows by one on each pass, starting at 1,000,001, so no two reservations ask
        // for the same number.
        Reservation::reserve(root.get(), folder.get(), own, marker.get(), ++bytes, INT64_MAX);
    }
    std::filesystem::remove_all(container);
}
BENCHMARK(BM_ReserveOverTwoHundredRunFolders)->Unit(benchmark::kMillisecond);

}  // namespace
