// Google's names, each against what the sign-in and the REST client fix
// about it.
#include <gtest/gtest.h>

#include <string>

#include "mail_intake/gmail_endpoints.hpp"
#include "request_target.hpp"

namespace mail_intake {
namespace {

using namespace gmail_endpoints;

TEST(GmailEndpoints, ReadOnlyScopeIsA46CharacterHttpsURLOnTheAPIHost) {
    EXPECT_EQ(kReadOnlyScope.size(), 46U);
    EXPECT_TRUE(kReadOnlyScope.starts_with("https://"));
    EXPECT_EQ(writtenHost(kReadOnlyScope), "www.googleapis.com");
    EXPECT_TRUE(kReadOnlyScope.ends_with("/auth/gmail.readonly"));
    EXPECT_EQ(kReadOnlyScope.substr(std::string_view("https://www.googleapis.com").size()), "/auth/gmail.readonly");
}

// The leading full stop matters to a suffix match: a client ID must have a separate label before
// it, and one that merely ends in the same letters does not fit.
TEST(GmailEndpoints, DesktopClientSuffixIs27CharactersBeginningWithAFullStop) {
    EXPECT_EQ(kDesktopClientIDSuffix.size(), 27U);
    EXPECT_EQ(kDesktopClientIDSuffix.front(), '.');
}

// Origin and path are joined without a separator, so the slash must belong to the path and the
// origin must end without one.
TEST(GmailEndpoints, AuthorizationAndTokenEndpointsCarryTheirFixedPaths) {
    EXPECT_EQ(std::string(kAuthorizationOrigin) + std::string(kAuthorizationPath),
              "https://accounts.google.com/o/oauth2/v2/auth");
    EXPECT_EQ(std::string(kTokenOrigin) + std::string(kTokenPath), "https://oauth2.googleapis.com/token");
    EXPECT_EQ(writtenHost(kTokenOrigin), kTokenHost);
}

TEST(GmailEndpoints, TheTransportAdmitsExactlyTheRESTAndTokenHosts) {
    EXPECT_EQ(kRESTHost, "gmail.googleapis.com");
    EXPECT_EQ(kRESTBasePath, "/gmail/v1/users/me/");
    // Stops the test on another count, since both entries are indexed next.
    ASSERT_EQ(std::size(kAllowedHosts), 2U);
    EXPECT_EQ(kAllowedHosts[0], kRESTHost);
    EXPECT_EQ(kAllowedHosts[1], kTokenHost);
    // The browser's host never passes through the transport.
    EXPECT_FALSE(isAllowedTarget(std::string(kAuthorizationOrigin) + std::string(kAuthorizationPath),
                                 kAllowedHosts));
    EXPECT_TRUE(isAllowedTarget(std::string(kTokenOrigin) + std::string(kTokenPath), kAllowedHosts));
}

TEST(RequestTarget, WrittenHostIsTheAuthorityWithoutUserAndPort) {
    const struct {
        std::string url;
        std::string host;
    } rows[] = {
        {"https://gmail.googleapis.com/gmail/v1/users/me/profile", "gmail.googleapis.com"},
        {"https://gmail.googleapis.com:8443/x", "gmail.googleapis.com"},
        {"https://user:pw@gmail.googleapis.com/x", "gmail.googleapis.com"},
        {"https://gmail.googleapis.com?x=1", "gmail.googleapis.com"},
        {"https://gmail.googleapis.com#x", "gmail.googleapis.com"},
        {"https://a@b@other.example/", "other.example"},
        {"https://gmail.googleapis.com:x/", ""},
        {"https://[::1]/", ""},
        {"https:///x", ""},
        {"https:x", ""},
        {"gmail.googleapis.com/x", ""},
    };
    for (const auto& row : rows) EXPECT_EQ(writtenHost(row.url), row.host) << row.url;
}

}  // namespace
}  // namespace mail_intake
