/*
 * Ties a candidate's tool to a leased executable before it runs. The binder captures a lease,
 * probes the tool again through a runner that starts the leased file, and accepts it only if it is
 * still available at the same URL with the same version. The session uses the binder until a tool
 * yields a lease, then remembers that lease with its revision; later binds of the tool skip the
 * probes and capture a fresh lease against the remembered revision.
 */
#include "media_compression/pdf_compression_executable_session.hpp"

#include <utility>

#include "media_compression/pdf_compression_processor_error.hpp"
#include "media_compression/pdf_compression_tool_discovery.hpp"
#include "support/cancellation.hpp"
#include "support/error.hpp"

namespace media_compression {

namespace {


// Every probe of a revalidation starts the leased file itself, never the
// path it was found under.
class PDFCompressionExecutableBindingRunner final : public PDFCompressionCommandRunning {
public:
    PDFCompressionExecutableBindingRunner(std::shared_ptr<const PDFCompressionCommandRunning> base,
                                          std::shared_ptr<const PDFCompressionExecutableLease> lease)
        : base_(std::move(base)), lease_(std::move(lease)) {}
    PDFCompressionCommandResult run(const PDFCompressionCommand& command) const override {
        // Binding works on a copy, which shares ownership of the lease, so the caller's command
        // stays unbound.
        return base_->run(command.bindingExecutable(lease_));
    }

private:
    std::shared_ptr<const PDFCompressionCommandRunning> base_;
    std::shared_ptr<const PDFCompressionExecutableLease> lease_;
};

}  // namespace

std::shared_ptr<const PDFCompressionExecutableLease> PDFCompressionExecutableBinder::bind(
    const PDFCompressionCandidate& candidate, const PDFCompressionToolchain& toolchain, bool requiresToolRevalidation,
    const std::shared_ptr<const PDFCompressionCommandRunning>& runner) {
    const std::optional<PDFCompressionTool> tool = pdfCompressionToolFromRawValue(rawValue(candidate.tool));
    // A candidate tool without a discoverable counterpart gets no lease; null means unbound here,
    // not failed.
    if (!tool) return nullptr;
    const std::string toolName(rawValue(*tool));
    const PDFCompressionToolInstallation& installed = toolchain[*tool];
    if (installed.state != PDFCompressionToolState::available || !installed.executableURL)
        throw PDFCompressionProcessorError::missingTool(toolName);
    // Availability was checked first, so a missing tool throws even when revalidation is off.
    if (!requiresToolRevalidation) return nullptr;
    if (!candidate.executableRevision)
        throw PDFCompressionProcessorError::processFailed(toolName + " executable identity is unavailable");

    std::shared_ptr<const PDFCompressionExecutableLease> lease =
        PDFCompressionExecutableLease::capture(*installed.executableURL, *candidate.executableRevision, toolName);
    const PDFCompressionEnvironment environment = PDFCompressionProcessEnvironment::current();
    const PDFCompressionToolDiscovery discovery(
        {}, environment, std::make_shared<PDFCompressionExecutableBindingRunner>(runner, lease), {});
    const PDFCompressionToolInstallation revalidated = discovery.installation(*tool, lease->url(), std::nullopt);
    support::throwIfCancelled();
    // Checked after the probes, so that a swap made while they ran is noticed before their answer
    // is used.
    lease->verify();
    if (revalidated.state != PDFCompressionToolState::available || revalidated.executableURL != lease->url() ||
        revalidated.version != installed.version)
        throw PDFCompressionProcessorError::processFailed(toolName + " changed after validation");
    return lease;
}

PDFCompressionExecutableSession::PDFCompressionExecutableSession(
    PDFCompressionToolchain toolchain, bool requiresToolRevalidation,
    std::shared_ptr<const PDFCompressionCommandRunning> runner)
    : toolchain_(std::move(toolchain)), requiresToolRevalidation_(requiresToolRevalidation), runner_(std::move(runner)) {}

std::shared_ptr<const PDFCompressionExecutableLease> PDFCompressionExecutableSession::bind(
    const PDFCompressionCandidate& candidate) {
    support::throwIfCancelled();
    const std::string key(rawValue(candidate.tool));
    // Only tools that yielded a lease are found here; one that runs unbound goes through the
    // binder on every call.
    if (const auto entry = bindings_.find(key); entry != bindings_.end()) {
        const Binding& binding = entry->second;
        if (!candidate.executableRevision || *candidate.executableRevision != binding.revision)
            throw PDFCompressionProcessorError::processFailed(
                "PDF executable revision changed within the compression plan");
        // The first lease is verified on both sides of the capture, so the fresh one is handed out
        // only while the first still matches its file. The map keeps the first lease as the
        // reference for later binds.
        binding.lease->verify();
        std::shared_ptr<const PDFCompressionExecutableLease> fresh =
            PDFCompressionExecutableLease::capture(binding.lease->url(), binding.revision, key);
        binding.lease->verify();
        support::throwIfCancelled();
        return fresh;
    }
    std::shared_ptr<const PDFCompressionExecutableLease> lease =
        PDFCompressionExecutableBinder::bind(candidate, toolchain_, requiresToolRevalidation_, runner_);
    if (lease && candidate.executableRevision) bindings_.emplace(key, Binding{*candidate.executableRevision, lease});
    return lease;
}

}  // namespace media_compression
