#pragma once
// Which URLs the transport may send at all, decided on the text before any
// URL library sees it.
#include <span>
#include <string_view>

namespace mail_intake {

// The host of an absolute URL as written: the text between "//" and the
// path, without user information and port. Empty when the URL has no such
// authority.
std::string_view writtenHost(std::string_view url);

// True when the scheme is written exactly "https" and the written host
// equals one of the allowed hosts exactly, letter case included.
bool isAllowedTarget(std::string_view url, std::span<const std::string_view> allowedHosts);

}  // namespace mail_intake
