#pragma once
// The Gmail sign-in as the panel uses it. Calls block the calling thread
// (the panel makes them off the main thread) and fail with a
// mail_intake::MailIntakeError. Sign-in, removal and fetch exclude one
// another: while one runs, the others fail with busy.
#include <memory>
#include <string>

namespace vaderuzuze {

class GmailSourceService {
public:
    virtual ~GmailSourceService() = default;

    // Interactive sign-in with the user's own desktop client; both texts
    // are used as given. On success the client ID's activation date
    // becomes now.
    virtual void connect(const std::string& clientID, const std::string& secret) = 0;
    // Removes the stored sign-in of the client ID (nothing stored counts as
    // success) and then switches background fetching off.
    virtual void disconnect(const std::string& clientID) = 0;
    // Whether a sign-in or a fetch runs.
    virtual bool working() const = 0;
};

// The application's service. Until the intake is wired in, it is the
// service of a build without a usable Google client: a sign-in cannot be
// configured, and removal finds nothing stored.
std::shared_ptr<GmailSourceService> sharedGmailSourceService();

}  // namespace vaderuzuze
