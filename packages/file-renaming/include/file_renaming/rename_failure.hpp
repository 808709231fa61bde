#pragma once
// Why a rename or a check of a file failed. The texts are fixed English; the
// application maps the cases to its own German messages by domain and code.
#include <string_view>

#include "support/error.hpp"

namespace file_renaming {

inline constexpr std::string_view kRenameFailureDomain = "FileRenaming.RenameFailure";

class RenameFailure : public support::Error {
public:
    // The code of the error is the case's position in this list.
    enum class Kind {
        system,
        sourceChanged,
        destinationExists,
        sourceMissing,
        notARegularFile,
        crossVolume,
        destinationFolderMissing,
        permissionDenied,
    };

    explicit RenameFailure(Kind kind);  // Kind::system alone means EIO
    static RenameFailure system(int errnoValue);

    Kind kind() const noexcept { return kind_; }
    // The errno of a `system` failure; 0 for every other case.
    int systemErrno() const noexcept { return errno_; }

    friend bool operator==(const RenameFailure& a, const RenameFailure& b) noexcept {
        return a.kind_ == b.kind_ && a.errno_ == b.errno_;
    }

private:
    RenameFailure(Kind kind, int errnoValue);
    Kind kind_;
    int errno_ = 0;
};

}  // namespace file_renaming
