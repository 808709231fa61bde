#include <QStringList>

#include "coordinator/settings/app_settings.hpp"
#include "coordinator/inbox_coordinator.hpp"

namespace vaderuzuze {

void InboxCoordinator::acknowledgeCompletions() {
    for (const auto& item : state_.items())
        if (item.state == document_library::LibraryItemState::completed)
            state_.insertSeenCompletion(completionKey(item));

    // Written on every call: the stored array always equals the set.
    QStringList keys;
    for (const auto& key : state_.seenCompletions()) keys.append(QString::fromStdString(key));
    appSettings().setValue(QString::fromLatin1(kSeenCompletionsKey), keys);
}

}  // namespace vaderuzuze
