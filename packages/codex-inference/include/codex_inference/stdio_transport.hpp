#pragma once
// A child process spoken to over its standard input and output. It starts
// with a fixed, minimal environment in a private workspace, inherits no
// descriptor beyond 0, 1 and 2 (its standard error goes to /dev/null), and
// is read without ever blocking: short pauses on the boot clock while
// nothing has arrived, against a deadline. Closing asks the child to
// terminate, kills it after half a second, and removes the workspace.
//
// Every call may come from another thread; calls take turns, except that a
// receive lets others run during its pauses (above all close()). The
// process's SIGPIPE must be ignored, or writing to a child that has gone
// ends the whole program.
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "codex_inference/json_line_transport.hpp"
#include "codex_inference/line_buffer.hpp"
#include "support/unique_fd.hpp"

namespace codex_inference {

class StdioTransport final : public JSONLineTransport {
public:
    // Starts binary with the arguments after the program name, in the
    // existing folder workspace, which the transport owns from now on. A
    // failed start throws InferenceError(transportLost) and has removed the
    // workspace. A passed descriptor reaches the child as descriptor 3.
    StdioTransport(const std::string& binary, const std::vector<std::string>& arguments,
                   const std::string& workspace, int passedDescriptor = -1);
    // Without close() nothing is signalled or removed; only the pipe ends
    // are closed.
    ~StdioTransport() override;
    StdioTransport(const StdioTransport&) = delete;
    StdioTransport& operator=(const StdioTransport&) = delete;

    // The child's whole environment: HOME, PATH, TMPDIR and LANG.
    static std::map<std::string, std::string> environment(const std::string& workspace);

    void send(const JSONValue& message) override;
    JSONValue receive(BootClock::time_point deadline, const std::stop_token& stop) override;
    void close() override;

    // What the transport has done so far, for tests.
    struct Activity {
        std::size_t reads = 0;             // read calls on the child's output
        std::size_t terminateSignals = 0;  // SIGTERM sent
        std::size_t killSignals = 0;       // SIGKILL sent
    };
    Activity activity() const;

private:
    void start(const std::string& binary, const std::vector<std::string>& arguments, int passedDescriptor);
    bool childIsRunning() const;
    void signalChild(int signal);
    void removeWorkspace() const;

    mutable std::mutex mutex_;
    std::string workspace_;
    support::UniqueFd process_;  // a pidfd: signals never reach a recycled process id
    support::UniqueFd input_;
    support::UniqueFd output_;
    LineBuffer buffer_;
    bool closed_ = false;
    Activity activity_;
};

}  // namespace codex_inference
