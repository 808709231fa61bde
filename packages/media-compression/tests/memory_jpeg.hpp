#pragma once
// A JPEG compressed by libjpeg-turbo into memory, for fixtures that need
// libjpeg's own settings (quality, progression scripts, restart intervals,
// colour spaces). Set `info` after construction, then call compressed().
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace media_compression::testing {

class MemoryJPEG {
public:
    MemoryJPEG() {
        info.err = jpeg_std_error(&error_);
        jpeg_create_compress(&info);
        jpeg_mem_dest(&info, &buffer_, &size_);
    }
    ~MemoryJPEG() {
        jpeg_destroy_compress(&info);
        std::free(buffer_);
    }
    MemoryJPEG(const MemoryJPEG&) = delete;
    MemoryJPEG& operator=(const MemoryJPEG&) = delete;

    // Starts, writes `row` image_height times, and returns the file.
    std::string compressed(unsigned char* row) {
        return compressedRows([this, row](unsigned char* out, JDIMENSION) {
            std::memcpy(out, row, rowBytes());
        });
    }

    // Starts, fills each row by `fill(row, y)`, and returns the file.
    std::string compressedRows(const std::function<void(unsigned char* row, JDIMENSION y)>& fill) {
        jpeg_start_compress(&info, TRUE);
        std::vector<unsigned char> row(rowBytes());
        while (info.next_scanline < info.image_height) {
            fill(row.data(), info.next_scanline);
            JSAMPROW rows[1] = {row.data()};
            jpeg_write_scanlines(&info, rows, 1);
        }
        jpeg_finish_compress(&info);
        return std::string(reinterpret_cast<const char*>(buffer_), size_);
    }

    jpeg_compress_struct info{};

private:
    std::size_t rowBytes() const {
        return static_cast<std::size_t>(info.image_width) * static_cast<std::size_t>(info.input_components);
    }

    jpeg_error_mgr error_{};
    unsigned char* buffer_ = nullptr;
    unsigned long size_ = 0;
};

}  // namespace media_compression::testing
