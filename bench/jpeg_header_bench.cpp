#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include <jpeglib.h>

#include "media_compression/pdf_jpeg_evidence.hpp"

// The JPEG header reader walks a whole file of the largest size it takes
// (256 KiB) once, entropy data included; libjpeg-turbo's decoding of the
// same file is the scale it is set against (the reader runs for each DCT
// image before the engine decides to keep it).
namespace {

// A progressive colour JPEG of a little under 256 KiB, noisy enough that the
// entropy data is dense.
std::vector<std::uint8_t> largestAcceptedJPEG() {
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = 480;
    info.image_height = 360;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 92, TRUE);
    jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(480 * 3);
    std::uint32_t noise = 1;
    while (info.next_scanline < info.image_height) {
        for (auto& sample : row) {
            noise = noise * 1664525u + 1013904223u;
            sample = static_cast<unsigned char>(noise >> 24);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    std::vector<std::uint8_t> bytes(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    if (bytes.size() > 262144 || !media_compression::PDFJPEGHeader::read(bytes))
        throw std::runtime_error("the fixture is not accepted");
    return bytes;
}

const std::vector<std::uint8_t>& fixture() {
    static const std::vector<std::uint8_t> bytes = largestAcceptedJPEG();
    return bytes;
}

void BM_JPEGHeaderRead(benchmark::State& state) {
    const auto& bytes = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(media_compression::PDFJPEGHeader::read(bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_JPEGHeaderRead);

void BM_LibjpegDecode(benchmark::State& state) {
    const auto& bytes = fixture();
    std::vector<unsigned char> row(480 * 3);
    for (auto _ : state) {
        jpeg_decompress_struct info{};
        jpeg_error_mgr error{};
        info.err = jpeg_std_error(&error);
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
        jpeg_read_header(&info, TRUE);
        jpeg_start_decompress(&info);
        while (info.output_scanline < info.output_height) {
            JSAMPROW rows[1] = {row.data()};
            jpeg_read_scanlines(&info, rows, 1);
        }
        jpeg_finish_decompress(&info);
        jpeg_destroy_decompress(&info);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_LibjpegDecode);

}  // namespace
