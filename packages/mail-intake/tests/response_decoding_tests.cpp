// The status mapping of replies and the bounded base64url decoder.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mail_intake/gmail_replies.hpp"
#include "mail_intake/mail_intake_error.hpp"
#include "mail_intake/response_decoding.hpp"
#include "support/json.hpp"

namespace mail_intake {
namespace {

using Case = MailIntakeError::Case;

// Runs the call and gives the case of the MailIntakeError it threw, or nullopt when it returned,
// so success can stand in a table beside the failures. An exception of another type passes through
// and fails the test.
std::optional<Case> failureOf(auto&& call) {
    try {
        call();
    } catch (const MailIntakeError& error) {
        return error.errorCase();
    }
    return std::nullopt;
}

// A 401 whose body is no JSON still gives authorizationDenied, so the status is judged before any
// parsing. 199, 200, 299 and 300 mark both edges of the success range. The last rows show that a
// 200 still needs exactly one object of the right shape.
TEST(DecodeResponse, StatusDecidesBeforeTheBody) {
    const std::string profile = R"({"emailAddress":"max@example.org"})";
    const struct {
        int status;
        std::string body;
        std::optional<Case> expected;
    } rows[] = {
        {200, profile, std::nullopt},
        {299, profile, std::nullopt},
        {403, profile, Case::authorizationDenied},
        {401, "not json at all", Case::authorizationDenied},
        {204, "", Case::invalidResponse},
        {302, profile, Case::invalidResponse},
        {199, profile, Case::invalidResponse},
        {300, profile, Case::invalidResponse},
        {400, profile, Case::invalidResponse},
        {500, profile, Case::invalidResponse},
        {200, R"({"emailAddress":42})", Case::invalidResponse},
        {200, R"([{"emailAddress":"max@example.org"}])", Case::invalidResponse},
        {200, R"({"emailAddress":"max@example.org"} trailing)", Case::invalidResponse},
        {200, "", Case::invalidResponse},
    };
    for (const auto& row : rows) {
        const MailHTTPResponse response{row.status, row.body};
        EXPECT_EQ(failureOf([&] { decodeResponse<GmailProfile>(response); }), row.expected)
            << row.status << " " << row.body;
    }
    EXPECT_EQ(decodeResponse<GmailProfile>({200, profile}).emailAddress, "max@example.org");
}

// Counts the calls of the strict decoder it stands for.
int decoderCalls = 0;
std::optional<std::string> countingDecoder(std::string_view text) {
    ++decoderCalls;
    return support::base64Decode(text);
}

// "-_8" and "+/8=" give the same two bytes, so both alphabets are accepted. "JVBER" leaves one
// character over, six bits and too few for a byte. "QUJ" spells two bytes, but its last character
// J is 001001 and the two unused low bits are 01 instead of zero; "QR==" fails in the same way.
TEST(DecodedBase64URL, DecodesStrictlyWithOrWithoutPadding) {
    const struct {
        std::string text;
        std::optional<std::string> bytes;  // none: invalidResponse
    } rows[] = {
        {"JVBERi0", "%PDF-"},
        {"JVBERi0=", "%PDF-"},
        {"JVBERi0xLjcK", "%PDF-1.7\n"},
        {"-_8", "\xFB\xFF"},
        {"-_8=", "\xFB\xFF"},
        {"+/8=", "\xFB\xFF"},
        {"", ""},
        {"JVBE\nRi0=", std::nullopt},
        {"JVBE\r\nRi0=", std::nullopt},
        {"JVBE Ri0=", std::nullopt},
        {"JVBERi0=\n", std::nullopt},
        {"JVBER", std::nullopt},
        {"QQ==QUJD", std::nullopt},
        {"QUJ", std::nullopt},
        {"QR==", std::nullopt},
        {"JVBERi0==", std::nullopt},
        {"JVBE*i0=", std::nullopt},
    };
    for (const auto& row : rows) {
        if (row.bytes) {
            EXPECT_EQ(decodedBase64URL(row.text, 100), *row.bytes) << row.text;
        } else {
            EXPECT_EQ(failureOf([&] { decodedBase64URL(row.text, 100); }), Case::invalidResponse) << row.text;
        }
    }
}

TEST(DecodedBase64URL, PaddingBelongsToTheLastGroupAlone) {
    // The decoder works in pieces of 65,536 characters; a "=" that ends a
    // piece in the middle of the text is still in the middle.
    std::string text(65'532, 'A');
    // 65,532 + 4 characters fill the first piece exactly, so its padding looks final until the
    // next group follows.
    text += "QQ==";
    text += "QUJD";
    EXPECT_EQ(failureOf([&] { decodedBase64URL(text, 1 << 20); }), Case::invalidResponse);
    std::string wholePieces(65'536 * 2 - 4, 'A');
    wholePieces += "QQ==";
    const std::string decoded = decodedBase64URL(wholePieces, 1 << 20);
    // 131,068 characters make 32,767 groups or 98,301 zero bytes, and "QQ==" adds the one byte
    // 'A': 98,302 in all.
    EXPECT_EQ(decoded.size(), (65'536 * 2 - 4) / 4 * 3 + 1);
    EXPECT_EQ(decoded.back(), 'A');
}

TEST(DecodedBase64URL, MeasuresTheTextBeforeDecodingIt) {
    constexpr std::int64_t kCap = 10'485'760;
    EXPECT_EQ(base64URLTextLimit(kCap), 13'981'020U);

    // 10 MiB is 3,495,253 full groups and one byte: 13,981,016 characters
    // with the padding, two fewer without.
    const std::string padded = std::string(13'981'012, 'A') + "AA==";
    EXPECT_EQ(decodedBase64URL(padded, kCap).size(), static_cast<std::size_t>(kCap));
    EXPECT_EQ(decodedBase64URL(std::string_view(padded).substr(0, 13'981'014), kCap).size(),
              static_cast<std::size_t>(kCap));
    // Without padding these characters are 3,495,254 full groups, or 10,485,762 bytes. The text
    // passes the length gate, and the two bytes over the cap are found in the decoded size.
    EXPECT_EQ(failureOf([] { decodedBase64URL(std::string(13'981'016, 'A'), kCap); }), Case::invalidResponse);

    const std::string atTheGate(13'981'020, 'A');
    decoderCalls = 0;
    // The case tells which check refused the text: invalidResponse comes after decoding has begun,
    // budgetExceeded from the length alone. One character past the gate must leave the decoder's
    // count at zero.
    EXPECT_EQ(failureOf([&] { decodedBase64URL(atTheGate, kCap, &countingDecoder); }), Case::invalidResponse);
    EXPECT_GT(decoderCalls, 0);

    const std::string pastTheGate(13'981'021, 'A');
    decoderCalls = 0;
    EXPECT_EQ(failureOf([&] { decodedBase64URL(pastTheGate, kCap, &countingDecoder); }), Case::budgetExceeded);
    EXPECT_EQ(decoderCalls, 0);
}

TEST(DecodedBase64URL, SmallCapsCountInBytes) {
    EXPECT_EQ(decodedBase64URL("QUJD", 3), "ABC");
    EXPECT_EQ(failureOf([] { decodedBase64URL("QUJD", 2); }), Case::invalidResponse);
    EXPECT_EQ(decodedBase64URL("", 0), "");
    // "QQ" is short enough to pass the gate even for a cap of zero, and its one decoded byte is
    // then too many. The eight characters below already fail at the gate.
    EXPECT_EQ(failureOf([] { decodedBase64URL("QQ", 0); }), Case::invalidResponse);
    EXPECT_EQ(failureOf([] { decodedBase64URL("QUJDQUJD", 0); }), Case::budgetExceeded);
}

}  // namespace
}  // namespace mail_intake
