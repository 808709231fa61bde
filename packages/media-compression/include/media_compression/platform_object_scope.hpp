#pragma once
// A scope around work that makes many short-lived platform objects (a page
// check's pages and bitmaps), so that they are released when it ends rather
// than when the whole step ends. On Linux every object is released by its
// owner already: the scope does nothing, and exists so that this choice is
// made in one place.
#include <utility>

namespace media_compression {

template <typename Work>
decltype(auto) withPlatformObjectScope(Work&& work) {
    return std::forward<Work>(work)();
}

}  // namespace media_compression
