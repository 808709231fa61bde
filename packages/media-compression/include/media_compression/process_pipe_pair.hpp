#pragma once
// The pipes a tool writes its standard output and standard error into.
// Every end is close-on-exec and numbered 3 or higher, so that no end can
// land on a standard descriptor of ours or leak into another child.
namespace media_compression {

class ProcessPipePair {
public:
    // Throws the POSIX error (EIO when a pipe cannot be made).
    ProcessPipePair();
    ~ProcessPipePair();
    ProcessPipePair(const ProcessPipePair&) = delete;
    ProcessPipePair& operator=(const ProcessPipePair&) = delete;

    // -1 once closed.
    int stdoutRead = -1;
    int stdoutWrite = -1;
    int stderrRead = -1;
    int stderrWrite = -1;

    // Closes the write ends, as the parent does once the child holds them.
    void closeWriteEnds() noexcept;
};

}  // namespace media_compression
