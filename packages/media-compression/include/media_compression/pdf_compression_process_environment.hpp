#pragma once
// The environment every tool command carries: the application's own reduced
// to a few harmless entries, so that no search path, preload or tool
// setting of the user's shell reaches Ghostscript or MuPDF.
#include <map>
#include <string>

namespace media_compression {

using PDFCompressionEnvironment = std::map<std::string, std::string>;

struct PDFCompressionProcessEnvironment {
    // Keeps HOME, TMPDIR, LANG, LC_ALL, USER and LOGNAME, matched exactly;
    // everything else, PATH among it, is dropped.
    static PDFCompressionEnvironment sanitized(const PDFCompressionEnvironment& from);
    // The running process's environment, as sanitized() takes it.
    static PDFCompressionEnvironment current();
};

}  // namespace media_compression
