#pragma once

#include <utility>

namespace media_compression {

// Takes an item back off the set of items the current walk runs through,
// however the walk ends. The caller puts the item on the path itself first,
// because each walk reports coming round onto its own path in its own way.
template <typename Set>
class WalkPathExit {
public:
    WalkPathExit(Set& path, typename Set::key_type item) : path_(path), item_(std::move(item)) {}
    ~WalkPathExit() { path_.erase(item_); }
    WalkPathExit(const WalkPathExit&) = delete;
    WalkPathExit& operator=(const WalkPathExit&) = delete;

private:
    Set& path_;
    typename Set::key_type item_;
};

}  // namespace media_compression
