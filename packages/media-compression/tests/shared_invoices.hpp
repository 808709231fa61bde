#pragma once
// The invoices nobody here wrote lie beside the repository (or beside the
// folder of worktrees that holds it); tests that read them skip where they
// are absent.
#include <filesystem>
#include <optional>

namespace media_compression::testing {

inline std::optional<std::filesystem::path> sharedInvoiceFolder() {
    const std::filesystem::path root = VZ_REPOSITORY_ROOT;
    for (const std::filesystem::path& candidate : {root / ".." / "shared" / "fixtures" / "invoices",
                                                   root / ".." / ".." / "shared" / "fixtures" / "invoices"})
        if (std::filesystem::is_directory(candidate)) return candidate;
    return std::nullopt;
}

}  // namespace media_compression::testing
