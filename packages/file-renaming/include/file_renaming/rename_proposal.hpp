#pragma once
// One planned rename of one file, and the verdict on it.
#include <optional>
#include <string>

#include "file_renaming/rename_fingerprint.hpp"
#include "support/file_url.hpp"

namespace file_renaming {

class RenameProposal {
public:
    // Stores the source and the folder standardized, the name as entered.
    RenameProposal(const support::FileURL& sourceURL, std::string proposedName, bool isSelected,
                   std::string reason,
                   std::optional<RenameFingerprint> expectedFingerprint = std::nullopt,
                   std::optional<support::FileURL> destinationDirectory = std::nullopt);

    // The standardized source's path: one proposal per source in a batch.
    const std::string& id() const noexcept { return id_; }
    const support::FileURL& sourceURL() const noexcept { return sourceURL_; }
    const std::string& originalName() const noexcept { return originalName_; }

    // The target: the folder (or the source's own folder) joined with the
    // name exactly as stored, untrimmed, standardized.
    support::FileURL destinationURL() const;

    std::string proposedName;
    bool isSelected = false;
    std::string reason;
    std::optional<RenameFingerprint> expectedFingerprint;
    std::optional<support::FileURL> destinationDirectory;

    friend bool operator==(const RenameProposal&, const RenameProposal&) = default;

private:
    std::string id_;
    support::FileURL sourceURL_;
    std::string originalName_;
};

class RenameValidation {
public:
    enum class Kind { invalid, conflict, ready, unchanged };

    static RenameValidation invalid(std::string message) { return {Kind::invalid, std::move(message)}; }
    static RenameValidation conflict(std::string message) { return {Kind::conflict, std::move(message)}; }
    static RenameValidation ready() { return {Kind::ready, {}}; }
    static RenameValidation unchanged() { return {Kind::unchanged, {}}; }

    Kind kind() const noexcept { return kind_; }
    // The message of an invalid or conflict verdict; empty otherwise.
    const std::string& message() const noexcept { return message_; }
    bool canApply() const noexcept { return kind_ == Kind::ready; }
    std::string label() const;

    friend bool operator==(const RenameValidation&, const RenameValidation&) = default;

private:
    RenameValidation(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
    Kind kind_;
    std::string message_;
};

}  // namespace file_renaming
