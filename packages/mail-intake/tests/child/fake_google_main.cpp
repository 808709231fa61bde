// fake-google: the Gmail REST service on a local HTTPS server, for
// developer tools and end-to-end runs.
//
//   fake-google --provider-file PATH [--mailbox FILE]
//
// The mailbox file is JSON:
//   {"address": "max@example.org", "token": "...",
//    "messages": [{"id": "18c0", "receivedAt": 1700000001, "payload": {...}}],
//    "attachments": [{"message": "18c0", "id": "ANGj", "file": "/path/to.pdf"}],
//    "scenario": {"receivedAt": 1700000001, "pageSizes": [25, 25],
//                 "messages": [{"id": "m1", "pdfs": [1048576, 20000]}]}}
// A scenario's messages carry PDFs of those sizes (see scenarioPDF); its
// page sizes, when given, cut the listing.
// Once the server listens, the provider file (CA file, CONNECT_TO and
// RESOLVE entries, port) is written and "ready" printed. The server runs
// until its standard input closes or it receives SIGTERM or SIGINT.
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "fake_google/fake_google.hpp"
#include "support_testing/files.hpp"

namespace {

using mail_intake::testing::FakeGoogle;
using support::Json;

void loadMailbox(FakeGoogle& google, const std::string& path) {
    const Json mailbox = support::decodeJson(support::testing::readFile(path));
    if (auto address = support::optionalString(mailbox, "address")) google.setAddress(*address);
    if (auto token = support::optionalString(mailbox, "token")) google.setAccessToken(*token);
    if (support::hasValue(mailbox, "messages")) {
        for (const auto& message : support::arrayValue(mailbox.at("messages"), "messages")) {
            google.addMessage(support::requireString(message, "id"), support::requireInt(message, "receivedAt"),
                              support::hasValue(message, "payload") ? message.at("payload") : Json());
        }
    }
    if (support::hasValue(mailbox, "attachments")) {
        for (const auto& attachment : support::arrayValue(mailbox.at("attachments"), "attachments")) {
            google.setAttachment(support::requireString(attachment, "message"),
                                 support::requireString(attachment, "id"),
                                 support::testing::readFile(support::requireString(attachment, "file")));
        }
    }
    if (support::hasValue(mailbox, "scenario")) {
        const Json& scenario = mailbox.at("scenario");
        std::vector<mail_intake::testing::ScenarioMessage> messages;
        for (const auto& message : support::arrayValue(scenario.at("messages"), "messages")) {
            mail_intake::testing::ScenarioMessage entry{support::requireString(message, "id"), {}};
            for (const auto& size : support::arrayValue(message.at("pdfs"), "pdfs"))
                entry.pdfSizes.push_back(static_cast<std::size_t>(support::intValue(size, "pdfs")));
            messages.push_back(std::move(entry));
        }
        google.addScenario(messages, support::requireInt(scenario, "receivedAt"));
        if (support::hasValue(scenario, "pageSizes")) {
            std::vector<std::size_t> sizes;
            for (const auto& size : support::arrayValue(scenario.at("pageSizes"), "pageSizes"))
                sizes.push_back(static_cast<std::size_t>(support::intValue(size, "pageSizes")));
            google.setPageSizes(std::move(sizes));
        }
    }
}

// Waits for the end of standard input or a termination signal.
void waitForTheEnd(int signals) {
    pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {signals, POLLIN, 0}};
    while (true) {
        if (::poll(watched, 2, -1) < 0) continue;
        if (watched[1].revents != 0) return;
        if (watched[0].revents != 0) {
            char buffer[256];
            if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) return;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    // Blocked before any thread starts, so that only the signalfd sees them
    // and the server's destructor removes its files.
    sigset_t endings;
    sigemptyset(&endings);
    sigaddset(&endings, SIGTERM);
    sigaddset(&endings, SIGINT);
    pthread_sigmask(SIG_BLOCK, &endings, nullptr);
    const int signals = ::signalfd(-1, &endings, SFD_CLOEXEC);

    std::string providerFile;
    std::string mailboxFile;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view option = argv[i];
        if (option == "--provider-file") providerFile = argv[i + 1];
        else if (option == "--mailbox") mailboxFile = argv[i + 1];
    }
    if (providerFile.empty() || signals < 0) {
        std::fputs("usage: fake-google --provider-file PATH [--mailbox FILE]\n", stderr);
        return 2;
    }
    try {
        FakeGoogle google;
        if (!mailboxFile.empty()) loadMailbox(google, mailboxFile);
        support::testing::writeFile(providerFile, support::encodeJson(google.providerFile()));
        std::puts("ready");
        std::fflush(stdout);
        waitForTheEnd(signals);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "fake-google: %s\n", error.what());
        return 1;
    }
    return 0;
}
