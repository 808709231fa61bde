// The JPEG header reader over files that libjpeg-turbo writes, and over
// byte-level edits of them: what it accepts must be exactly what libjpeg
// decodes, with the same size and component count.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../fuzz/jpeg_reference_decode.hpp"
#include "jpeg_fixtures.hpp"
#include "media_compression/jpeg_standard_quantization.hpp"
#include "media_compression/pdf_jpeg_evidence.hpp"

namespace media_compression {
namespace {

using namespace media_compression::testing;

// Checks which JPEG files `PDFJPEGHeader::read` accepts and whether libjpeg agrees about them.
// Small files are generated by recipe, and the helpers cut, insert or overwrite bytes in copies at
// offsets found by walking the marker segments. The tests then go through a table of layouts with
// the expected verdict, the shortened forms of accepted files, single-byte changes, and the
// quantisation tables for given quality settings. For accepted input, libjpeg's decode serves as
// the reference for size and component count.
std::string greyJPEG() { return jpegFile({}); }
std::string colourJPEG() { return jpegFile({.width = 40, .height = 24, .components = 3}); }
// With 4:2:0 chroma an MCU covers 16 x 16 pixels, so 48 x 48 gives nine MCUs. An interval of one
// puts a restart marker between neighbours: eight in all, RST0 to RST7.
std::string restartJPEG() {
    return jpegFile({.width = 48, .height = 48, .components = 3, .restartInterval = 1});
}
std::string progressiveJPEG(int components) {
    return jpegFile({.width = 32, .height = 24, .components = components, .simpleProgression = true});
}
// DC of the one grey component, then all its AC coefficients up to `lastAC`.
std::string scriptedGreyJPEG(int lastAC) {
    // An entry reads: number of components, their indices, first and last coefficient, then the
    // two successive-approximation values. Zeros in the last two send full precision at once, so
    // no refinement scan is needed. A `lastAC` of 62 leaves coefficient 63 out of every scan.
    return jpegFile({.simpleProgression = true, .scans = {{1, {0}, 0, 0, 0, 0}, {1, {0}, 1, lastAC, 0, 0}}});
}

std::vector<std::uint8_t> asBytes(const std::string& jpeg) { return {jpeg.begin(), jpeg.end()}; }

// Has to return void for ASSERT_TRUE to compile, and a failure there leaves just this helper; the
// calling test goes on.
void expectDecodedAlike(const std::string& jpeg, const PDFJPEGHeader& header) {
    const auto decoded = reference::decodedByLibjpeg(asBytes(jpeg));
    ASSERT_TRUE(decoded) << "libjpeg refuses what the reader accepts";
    EXPECT_EQ(decoded->width, header.width);
    EXPECT_EQ(decoded->height, header.height);
    EXPECT_EQ(decoded->components, header.components);
    EXPECT_EQ(decoded->warnings, 0);
}

// `count` COM segments of `payloadBytes` each, after SOI.
std::string withComments(const std::string& jpeg, std::size_t count, std::size_t payloadBytes = 0) {
    std::string comments;
    for (std::size_t i = 0; i < count; ++i) comments += markerSegment(0xFE, std::string(payloadBytes, 'c'));
    // Offset 2 is directly behind the two bytes of SOI. With the default payload each comment
    // takes four bytes and counts as one segment.
    return insertedAt(jpeg, 2, comments);
}

// Header segments (scans included) whose lengths add up to `total`.
std::string withHeaderBytes(const std::string& jpeg, std::size_t total) {
    // Sums the length fields, which cover themselves and the payload but neither the two marker
    // bytes nor a scan's entropy-coded data. EOI has no length field and is left out.
    std::size_t existing = 0;
    for (const auto& segment : jpegSegments(jpeg))
        if (segment.marker != 0xD9)
            existing += (std::size_t{byteAt(jpeg, segment.begin + 2)} << 8) | byteAt(jpeg, segment.begin + 3);
    // Two segments are needed because a length field holds at most 65,535. If 300 bytes exist and
    // 65,536 are wanted, 65,236 are added as two lengths of 32,618, so each payload has 32,616
    // bytes. `total` must exceed the existing sum by at least 4, or the unsigned subtractions wrap
    // around.
    const std::size_t added = total - existing;  // as two COM segments
    return insertedAt(jpeg, 2,
                      markerSegment(0xFE, std::string(added / 2 - 2, 'c')) +
                          markerSegment(0xFE, std::string(added - added / 2 - 2, 'c')));
}

// Copies SOI by hand, as `jpegSegments` starts behind it. Removing a scan would take its
// entropy-coded data along, since that belongs to the segment.
std::string withoutSegments(const std::string& jpeg, std::uint8_t marker) {
    std::string kept = jpeg.substr(0, 2);
    for (const auto& segment : jpegSegments(jpeg))
        if (segment.marker != marker) kept += jpeg.substr(segment.begin, segment.end - segment.begin);
    return kept;
}

// A DHT segment of one table: class and id, code counts by length, symbols.
std::string huffmanTable(std::uint8_t classAndId, std::vector<std::uint8_t> counts, const std::string& symbols) {
    // A table states sixteen counts, one per code length from 1 to 16 bits, so short lists are
    // filled with zeros: {1} means a single code of one bit. The high half of `classAndId` is the
    // class and the low half the id; 0x12 is AC table 2.
    counts.resize(16, 0);
    return markerSegment(0xC4, static_cast<char>(classAndId) + std::string(counts.begin(), counts.end()) + symbols);
}

// EOI is subtracted and SOI was not in the list, so this is the number of segments between the
// two.
std::size_t segmentCount(const std::string& jpeg) { return jpegSegments(jpeg).size() - 1; }

// Both chroma components quantised with table 0.
std::string chromaOnTableZero(std::string jpeg) {
    const auto frame = segmentsWithMarker(jpeg, 0xC0).at(0);
    // Six bytes of precision, height, width and component count precede the three-byte component
    // entries, whose last byte selects the quantisation table. The edits land at payload offsets
    // 11 and 14.
    for (std::size_t component = 1; component < 3; ++component)
        jpeg = withByte(jpeg, frame.payload() + 6 + 3 * component + 2, 0);
    return jpeg;
}

// The baseline scan lists Cr before Cb.
std::string componentsSwapped(std::string jpeg) {
    // The payload starts with the component count, followed by two bytes per component: its id and
    // its Huffman tables. Cb is at offset 3 and Cr at 5; whole pairs move, so each component keeps
    // its tables. `cb` is saved first because the next line overwrites it.
    const auto scan = segmentsWithMarker(jpeg, 0xDA).at(0);
    const std::string cb = jpeg.substr(scan.payload() + 3, 2);
    jpeg.replace(scan.payload() + 3, 2, jpeg.substr(scan.payload() + 5, 2));
    jpeg.replace(scan.payload() + 5, 2, cb);
    return jpeg;
}

std::string withScansSwapped(const std::string& jpeg) {
    const auto scans = segmentsWithMarker(jpeg, 0xDA);
    const auto& first = scans.at(0);
    const auto& second = scans.at(1);
    return jpeg.substr(0, first.begin) + jpeg.substr(second.begin, second.end - second.begin) +
           jpeg.substr(first.begin, first.end - first.begin) + jpeg.substr(second.end);
}

TEST(JPEGHeader, AcceptsOnlyTheNarrowLayout) {
    const std::string grey = greyJPEG();
    const std::string colour = colourJPEG();
    const std::string restart = restartJPEG();
    const std::string progressiveGrey = progressiveJPEG(1);
    const std::string progressiveColour = progressiveJPEG(3);
    const std::string fullScript = scriptedGreyJPEG(63);
    // Quality 10 scales the standard tables by five, which takes large entries past 255 (99
    // becomes 495). Without the baseline limit libjpeg has to write them with 16 bits.
    const std::string sixteenBit = jpegFile({.quality = 10, .forceBaseline = false});
    const auto greyTables = segmentsWithMarker(grey, 0xDB).at(0);
    const auto greyFrame = segmentsWithMarker(grey, 0xC0).at(0);
    const auto firstProgressiveScan = segmentsWithMarker(progressiveGrey, 0xDA).at(0);
    const auto greyScan = segmentsWithMarker(grey, 0xDA).at(0);
    const std::string emptyTables = markerSegment(0xDB, "");

    // The fixtures are what their rows claim.
    ASSERT_EQ(byteAt(sixteenBit, segmentsWithMarker(sixteenBit, 0xDB).at(0).payload()) >> 4, 1);
    // Searching from the scan's start keeps header bytes out of it. Within entropy-coded data a
    // 0xFF data byte is followed by 0x00, so this pair can only be a real restart marker.
    const auto restartScan = segmentsWithMarker(restart, 0xDA).at(0);
    ASSERT_NE(restart.substr(restartScan.begin, restartScan.end - restartScan.begin).find("\xFF\xD3"), std::string::npos);
    ASSERT_GT(segmentsWithMarker(progressiveColour, 0xDA).size(), 5u);

    struct Case {
        const char* what;
        std::string jpeg;
        bool accepted;
        std::int64_t components = 0;  // when accepted
    };
    // The comment counts in the rows are taken relative to this. If the grey file had 6 segments,
    // 1,017 comments would reach 1,023, the last accepted number, and one more would be refused.
    const std::size_t baseCount = segmentCount(grey);
    // Limits appear as pairs, one row on the accepted side and one just beyond. Among the edits,
    // 0xFFDD is 65,501, one more than libjpeg's largest dimension; 0x22 selects DC and AC table 2,
    // which the grey file lacks; and `payload() + 1 + 5` skips the precision and id byte to reach
    // the sixth table entry. Two one-bit Huffman codes are too many because the second would be
    // all ones, which JPEG forbids. Single characters are joined to strings as `char`, so that
    // zero bytes survive.
    const Case cases[] = {
        {"baseline grey", grey, true, 1},
        {"4:2:0 colour, chroma on table 1", colour, true, 3},
        {"restart interval with RST markers in the data", restart, true, 3},
        {"progressive grey", progressiveGrey, true, 1},
        {"progressive colour", progressiveColour, true, 3},
        {"own script covering every coefficient", fullScript, true, 1},
        {"0xFF fill before the end marker", insertedAt(grey, grey.size() - 2, "\xFF"), true, 1},
        {"one byte after EOI", grey + '\0', false},
        {"header lengths of exactly 65,536", withHeaderBytes(grey, 65536), true, 1},
        {"header lengths of 65,537", withHeaderBytes(grey, 65537), false},
        {"1,023 segments before EOI", withComments(grey, 1023 - baseCount), true, 1},
        {"1,024 segments before EOI", withComments(grey, 1024 - baseCount), false},
        {"a second scan in a baseline file",
         insertedAt(grey, grey.size() - 2, grey.substr(greyScan.begin, greyScan.end - greyScan.begin)), false},
        {"chroma on table 0", chromaOnTableZero(colour), false},
        {"a third table", insertedAt(colour, 2, markerSegment(0xDB, '\x02' + std::string(64, '\x01'))), false},
        {"a second table in a grey file", insertedAt(grey, 2, markerSegment(0xDB, '\x01' + std::string(64, '\x01'))),
         false},
        {"a table defined twice", insertedAt(grey, 2, markerSegment(0xDB, '\x00' + std::string(64, '\x01'))), false},
        {"16-bit tables written by libjpeg", sixteenBit, false},
        {"Pq = 1 set on an 8-bit table", withByte(grey, greyTables.payload(), 0x10), false},
        {"a zero table entry", withByte(grey, greyTables.payload() + 1 + 5, 0), false},
        {"an empty DQT before the frame", insertedAt(progressiveGrey, 2, emptyTables), true, 1},
        {"an empty DQT after the first scan", insertedAt(progressiveGrey, firstProgressiveScan.end, emptyTables), false},
        {"SOF1", withByte(grey, greyFrame.begin + 1, 0xC1), false},
        {"SOF3", withByte(grey, greyFrame.begin + 1, 0xC3), false},
        {"SOF9", withByte(grey, greyFrame.begin + 1, 0xC9), false},
        {"a second frame header",
         insertedAt(grey, greyFrame.begin, grey.substr(greyFrame.begin, greyFrame.end - greyFrame.begin)), false},
        {"AC before DC", withScansSwapped(fullScript), false},
        {"coefficient 63 never coded", scriptedGreyJPEG(62), false},
        {"no end marker", grey.substr(0, grey.size() - 2), false},
        {"no Huffman tables (decoders supply the standard ones)", withoutSegments(grey, 0xC4), true, 1},
        {"a progressive file without Huffman tables", withoutSegments(progressiveGrey, 0xC4), false},
        {"an unused Huffman table", insertedAt(grey, 2, huffmanTable(0x12, {1}, "\x05")), true, 1},
        {"a Huffman table of class 2", withByte(grey, segmentsWithMarker(grey, 0xC4).at(0).payload(), 0x20), false},
        {"more Huffman codes than their lengths allow", insertedAt(grey, 2, huffmanTable(0x12, {2}, "\x05\x06")),
         false},
        {"a DC symbol above 15", insertedAt(grey, 2, huffmanTable(0x02, {1}, "\x10")), false},
        {"a DC symbol of 15", insertedAt(grey, 2, huffmanTable(0x02, {1}, "\x0F")), true, 1},
        {"a Huffman table with bytes left over", insertedAt(grey, 2, huffmanTable(0x12, {1}, "\x05\x06")), false},
        {"scan components out of the frame's order", componentsSwapped(colour), false},
        {"a scan naming an undefined table", withByte(grey, greyScan.payload() + 2, 0x22), false},
        {"restart interval segment of 2 bytes", insertedAt(grey, 2, markerSegment(0xDD, std::string(2, '\0'))), true, 1},
        {"restart interval segment of 3 bytes", insertedAt(grey, 2, markerSegment(0xDD, std::string(3, '\0'))), false},
        {"65,501 samples per line", withByte(withByte(grey, greyFrame.payload() + 3, 0xFF), greyFrame.payload() + 4, 0xDD),
         false},
        {"a restart marker between segments", insertedAt(grey, greyScan.begin, "\xFF\xD0"), false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        const auto header = readJPEG(row.jpeg);
        // A wrong verdict ends the whole test, with the trace naming the row. Refused rows stop at
        // the verdict: libjpeg may well decode some of them, such as those with 16-bit tables.
        ASSERT_EQ(header.has_value(), row.accepted);
        if (!header) continue;
        EXPECT_EQ(header->components, row.components);
        EXPECT_EQ(header->chrominance.has_value(), row.components == 3);
        expectDecodedAlike(row.jpeg, *header);
    }
}

TEST(JPEGHeader, TruncatedFilesAreNeverAccepted) {
    // The fill byte's position comes from a second `greyJPEG()` call; this works because the
    // texture depends on coordinates alone and both calls give the same bytes.
    const std::string accepted[] = {greyJPEG(),         colourJPEG(),        restartJPEG(),
                                    progressiveJPEG(1), progressiveJPEG(3), insertedAt(greyJPEG(), greyJPEG().size() - 2, "\xFF")};
    for (const auto& jpeg : accepted) {
        ASSERT_TRUE(readJPEG(jpeg));
        // Covers each proper prefix, from the empty string to the file lacking just its last byte.
        for (std::size_t length = 0; length < jpeg.size(); ++length)
            ASSERT_FALSE(readJPEG(jpeg.substr(0, length))) << "accepted at " << length << " of " << jpeg.size();
    }
    // Nothing but 0xFF: there is no SOI, and no marker code ever follows the fill bytes.
    EXPECT_FALSE(readJPEG(std::string(262145, '\xFF')));
}

// Every single-byte change of an accepted file: whatever the reader still
// accepts, libjpeg decodes alike.
TEST(JPEGHeader, WhatItAcceptsLibjpegDecodesAlike) {
    const std::string accepted[] = {greyJPEG(), colourJPEG(), progressiveJPEG(3)};
    int stillAccepted = 0;
    for (const auto& jpeg : accepted) {
        for (std::size_t at = 0; at < jpeg.size(); ++at) {
            // The third value flips the lowest bit, which reaches neighbouring values such as the
            // next table id or a length off by one. Where a byte is already 0x00 or 0xFF, the
            // unchanged file is read as well.
            for (const std::uint8_t value : {std::uint8_t{0x00}, std::uint8_t{0xFF},
                                             static_cast<std::uint8_t>(byteAt(jpeg, at) ^ 0x01)}) {
                const std::string changed = withByte(jpeg, at, value);
                const auto header = readJPEG(changed);
                if (!header) continue;
                ++stillAccepted;
                // Warnings are not compared here, unlike in `expectDecodedAlike`: a changed byte
                // in the entropy-coded data can leave a file that libjpeg decodes while warning
                // about it.
                const auto decoded = reference::decodedByLibjpeg(asBytes(changed));
                ASSERT_TRUE(decoded) << "byte " << at << " set to " << int(value);
                ASSERT_EQ(decoded->width, header->width) << at;
                ASSERT_EQ(decoded->height, header->height) << at;
                ASSERT_EQ(decoded->components, header->components) << at;
            }
        }
    }
    EXPECT_GT(stillAccepted, 0);
}

TEST(JPEGHeader, StandardQuantizationIsTheIJGScaling) {
    for (const int quality : {10, 25, 50, 75, 90, 100}) {
        for (const int components : {1, 3}) {
            SCOPED_TRACE(::testing::Message() << "quality " << quality << ", components " << components);
            // `forceBaseline` keeps its default of true, so entries at quality 10 are capped at
            // 255 and stay 8-bit; the reader refuses 16-bit tables.
            const auto header = readJPEG(jpegFile({.components = components, .quality = quality}));
            ASSERT_TRUE(header);
            EXPECT_TRUE(header->matchesStandardQuantization(quality));
            // Neighbouring qualities must not match, even at the top: at 99 the scale is 2 and an
            // entry of 99 becomes 2, while at 100 every entry is 1. For 100 the upper neighbour,
            // 101, is outside the range.
            EXPECT_FALSE(header->matchesStandardQuantization(quality - 1));
            EXPECT_FALSE(header->matchesStandardQuantization(quality + 1));
        }
    }
    // Both helpers dereference the optional unchecked, so they may be called only with qualities
    // from 1 to 100.
    const auto luminance = [](int quality) { return *standardQuantizationTable(JPEGStandardTable::luminance, quality); };
    const auto chrominance = [](int quality) {
        return *standardQuantizationTable(JPEGStandardTable::chrominance, quality);
    };
    // Stored in zig-zag order: 16, 11, then 12 from the second row.
    EXPECT_EQ((std::vector<int>{luminance(50)[0], luminance(50)[1], luminance(50)[2], luminance(50)[63]}),
              (std::vector<int>{16, 11, 12, 99}));
    // The scale is 200 - 2 x quality from 50 upwards and 5000 / quality below. Rounding adds 50
    // before the division by 100: (16 x 50 + 50) / 100 is 8.
    EXPECT_EQ(luminance(75)[0], 8);  // scale 50
    EXPECT_EQ(luminance(10)[0], 80);  // scale 500
    EXPECT_EQ(chrominance(10)[63], 255);  // 99 x 5 clamps
    // The scale is 0 here, which would make every entry 0; zero is no valid divisor, so entries
    // are raised to 1.
    const auto finest = luminance(100);
    EXPECT_TRUE(std::all_of(finest.begin(), finest.end(), [](auto entry) { return entry == 1; }));

    const auto grey = readJPEG(greyJPEG());
    ASSERT_TRUE(grey);
    // libjpeg pulls such values into 1 to 100; here they must be refused, as a clamped 101 would
    // pass for 100.
    for (const std::int64_t quality : {0, -1, 101}) {
        EXPECT_FALSE(grey->matchesStandardQuantization(quality)) << quality;
        EXPECT_FALSE(standardQuantizationTable(JPEGStandardTable::luminance, quality)) << quality;
    }
    // Three components need the chrominance table.
    auto colour = *readJPEG(colourJPEG());
    // Matching first shows that the refusal below comes from the missing table and not from the
    // quality.
    EXPECT_TRUE(colour.matchesStandardQuantization(75));
    colour.chrominance.reset();
    EXPECT_FALSE(colour.matchesStandardQuantization(75));
}

}  // namespace
}  // namespace media_compression
