/*
 * Builds a libjpeg error manager that prints nothing and turns a fatal error into a longjmp, so
 * the caller must have called setjmp on error.jump first.
 */
#include "media_compression/jpeg_error_jump.hpp"

namespace media_compression {

namespace {

void ignoreMessage(j_common_ptr) {}

}  // namespace

jpeg_error_mgr* jumpingErrorManager(JPEGErrorJump& error) {
    jpeg_error_mgr* manager = jpeg_std_error(&error.base);
    manager->error_exit = jumpOnJPEGError;
    manager->output_message = ignoreMessage;
    return manager;
}

void jumpOnJPEGError(j_common_ptr info) {
    // The cast back from info->err relies on base sitting at the very start of JPEGErrorJump.
    std::longjmp(reinterpret_cast<JPEGErrorJump*>(info->err)->jump, 1);
}

}  // namespace media_compression
