#pragma once
// A scene that rests on what the kernel has not written back yet (a PDF its
// writer never synced, still only in memory when the power fails or the
// disk stops taking writes) forms only as long as nothing else made the
// kernel write it: on a machine whose other work writes to disk, the
// kernel's background writeback writes every device's dirty pages early,
// and the PDF with them. Such a scene is set up again, a bounded number of
// times; one that never forms is reported as a skip saying so, never as a
// failed check and never as a pass. A line on the standard output tells
// each time a scene had to be set up again.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace crash_safety {

// How often a scene is set up before it counts as not formed. On an idle
// machine the first forms; under heavy writing elsewhere about one in five
// does not, so that eight in a row fail only where something keeps the
// scene from ever forming.
inline constexpr int kSceneAttempts = 8;

// The scenes of a test that did not form, with why.
class UnformedScenes {
public:
    void add(const std::string& scene, const std::string& why) { scenes_.push_back(scene + " (" + why + ")"); }
    bool empty() const { return scenes_.empty(); }
    // The skip's message: "scene not formed: " and every scene, with why.
    std::string message() const {
        std::string text = "scene not formed: ";
        for (std::size_t index = 0; index < scenes_.size(); ++index)
            text += (index == 0 ? "" : "; ") + scenes_[index];
        return text;
    }

private:
    std::vector<std::string> scenes_;
};

// The attempts at one scene, for a loop that sets it up while `another()`
// and calls `notFormed(why)` (then `continue`) where an attempt did not
// form it; an attempt that runs through without that formed it. Where none
// did, the scene goes into `unformed` with why the attempts failed.
class SceneAttempts {
public:
    SceneAttempts(std::string scene, UnformedScenes& unformed, int limit = kSceneAttempts)
        : scene_(std::move(scene)), unformed_(unformed), limit_(limit) {}

    // Whether to set the scene up (again).
    bool another() {
        if (made_ > 0 && !lastNotFormed_) return false;
        if (made_ == limit_) {
            unformed_.add(scene_, described());
            return false;
        }
        ++made_;
        lastNotFormed_ = false;
        return true;
    }

    // This attempt did not form the scene, for `why`.
    void notFormed(const std::string& why) {
        lastNotFormed_ = true;
        if (whys_.empty() || whys_.back().first != why)
            whys_.emplace_back(why, 1);
        else
            ++whys_.back().second;
        if (made_ < limit_) std::printf("scene set up again: %s: %s\n", scene_.c_str(), why.c_str());
        std::fflush(stdout);
    }

private:
    // "the power cut left the PDF whole 8 times", each reason in turn.
    std::string described() const {
        std::string text;
        for (const auto& [why, times] : whys_)
            text += (text.empty() ? "" : ", then ") + why + (times == 1 ? "" : " " + std::to_string(times) + " times");
        return text;
    }

    std::string scene_;
    UnformedScenes& unformed_;
    int limit_;
    int made_ = 0;
    bool lastNotFormed_ = false;
    std::vector<std::pair<std::string, int>> whys_;
};

}  // namespace crash_safety
