/*
 * Supplies the event loop, the opened store and a random namespace text for coordinator runs.
 */
#include "headless_application.hpp"

#include "../commands.hpp"
#include "support/error.hpp"
#include "support/uuid.hpp"

namespace vzdev {

// application_ is declared last, so argc_ and argv_ are already initialised when it receives them.
HeadlessApplication::HeadlessApplication() : application_(argc_, argv_) {}

std::shared_ptr<document_library::DocumentLibraryStore> openLibrary(const support::FileURL& database) {
    try {
        return std::make_shared<document_library::DocumentLibraryStore>(database);
    } catch (const support::Error& error) {
        fail("library: " + error.description());
        return nullptr;
    }
}

std::string ownCompressionNamespace() {
    return "Vaderuzuze-Test-" + support::UUID::random().text();
}

}  // namespace vzdev
