#include "confinement.hpp"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <iterator>

#include "pdf_reader_protocol.hpp"

namespace document_workflow::reader {
namespace {

sock_filter statement(unsigned code, std::uint32_t value) {
    return sock_filter{static_cast<std::uint16_t>(code), 0, 0, value};
}

sock_filter jump(unsigned code, std::uint32_t value, std::uint8_t ifTrue, std::uint8_t ifFalse) {
    return sock_filter{static_cast<std::uint16_t>(code), ifTrue, ifFalse, value};
}

std::uint32_t number(long call) { return static_cast<std::uint32_t>(call); }

// A seccomp filter: socket() fails, so nothing can reach a network, and
// execve() fails, so a document that takes over the reading code cannot
// start a program. Every other call is allowed; the helper is a plain
// single-threaded reader and needs no more.
bool forbidNetworkAndPrograms() {
#if defined(__x86_64__)
    constexpr std::uint32_t kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr std::uint32_t kArchitecture = AUDIT_ARCH_AARCH64;
#else
#error "the reader helper's system-call filter knows x86-64 and AArch64 only"
#endif
    const std::uint32_t refuse = SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(EACCES) & SECCOMP_RET_DATA);
    sock_filter program[] = {
        statement(BPF_LD | BPF_W | BPF_ABS, static_cast<std::uint32_t>(offsetof(seccomp_data, arch))),
        jump(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 1, 0),
        // Calls of another ABI are never made by this program.
        statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        statement(BPF_LD | BPF_W | BPF_ABS, static_cast<std::uint32_t>(offsetof(seccomp_data, nr))),
#if defined(__x86_64__)
        // The x32 numbers would pass the checks below under other values.
        jump(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1),
        statement(BPF_RET | BPF_K, refuse),
#endif
        jump(BPF_JMP | BPF_JEQ | BPF_K, number(SYS_socket), 0, 1),
        statement(BPF_RET | BPF_K, refuse),
        // An io_uring could open sockets without socket().
        jump(BPF_JMP | BPF_JEQ | BPF_K, number(SYS_io_uring_setup), 0, 1),
        statement(BPF_RET | BPF_K, refuse),
        jump(BPF_JMP | BPF_JEQ | BPF_K, number(SYS_execve), 0, 1),
        statement(BPF_RET | BPF_K, refuse),
        jump(BPF_JMP | BPF_JEQ | BPF_K, number(SYS_execveat), 0, 1),
        statement(BPF_RET | BPF_K, refuse),
        statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1UL, 0UL, 0UL, 0UL) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter, 0UL, 0UL) == 0;
}

}  // namespace

bool confine([[maybe_unused]] std::uint64_t addressSpaceBytes) {
    // Whatever the helper was handed besides its channel is closed.
    if (::close_range(reader_protocol::kChannelDescriptor + 1, ~0U, 0) != 0) return false;
    // A helper killed at a limit or by a crash leaves no core file behind.
    const rlimit noCore{0, 0};
    if (::setrlimit(RLIMIT_CORE, &noCore) != 0) return false;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers reserve terabytes of address space for their shadow
    // memory: under them the CPU limit and the wall deadline remain.
#else
    const rlimit space{addressSpaceBytes, addressSpaceBytes};
    if (::setrlimit(RLIMIT_AS, &space) != 0) return false;
#endif
    return forbidNetworkAndPrograms();
}

long long cpuSecondsUsed() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const long long micros = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000LL +
                             usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
    return (micros + 999999) / 1000000;
}

bool limitCPUTimeTo(long long seconds) {
    rlimit current{};
    if (::getrlimit(RLIMIT_CPU, &current) != 0) return false;
    rlimit next = current;
    next.rlim_cur = static_cast<rlim_t>(seconds);
    if (current.rlim_max != RLIM_INFINITY && next.rlim_cur > current.rlim_max) next.rlim_cur = current.rlim_max;
    return ::setrlimit(RLIMIT_CPU, &next) == 0;
}

}  // namespace document_workflow::reader
