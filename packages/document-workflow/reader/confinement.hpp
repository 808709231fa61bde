#pragma once
// What the reader helper does to itself before it reads a document: the
// limits its caller chose, no core files, no network, no other programs,
// no descriptor but its channel and the standard three.
#include <cstdint>

namespace document_workflow::reader {

// False when a limit could not be applied; the helper must not read then.
bool confine(std::uint64_t addressSpaceBytes);

// The CPU time this process has used, in whole seconds, rounded up.
long long cpuSecondsUsed();
// Lets this process run until it has used `seconds` of CPU time in all;
// then the kernel ends it with SIGXCPU.
bool limitCPUTimeTo(long long seconds);

}  // namespace document_workflow::reader
