#pragma once
// libjpeg reports a fatal error by calling error_exit, which must not
// return: it jumps back into the guarded step that made the call. The steps
// keep every object with a destructor outside the frames a jump skips.
// The decoder and the encoder share this one error manager.
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace media_compression {

struct JPEGErrorJump {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

// Sets up `error` to jump to its `jump` on a fatal error and to print no
// warning (a truncated file, damaged data: libjpeg goes on with what it
// has, as image decoders do). Returns the manager to store in `info.err`.
jpeg_error_mgr* jumpingErrorManager(JPEGErrorJump& error);

// The jump itself, for a check of our own that libjpeg calls back into.
[[noreturn]] void jumpOnJPEGError(j_common_ptr info);

}  // namespace media_compression
