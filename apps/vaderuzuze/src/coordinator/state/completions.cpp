#include <QStringList>

#include "coordinator/settings/app_settings.hpp"
#include "coordinator/inbox_coordinator.hpp"

namespace vaderuzuze {

void InboxCoordinator::acknowledgeCompletions() {
    for (const auto& item : items_)
        if (item.state == document_library::LibraryItemState::completed)
            insertSeenCompletion(completionKey(item));

    // Written on every call: the stored array always equals the set.
    QStringList keys;
    for (const auto& key : seenCompletions_) keys.append(QString::fromStdString(key));
    appSettings().setValue(QString::fromLatin1(kSeenCompletionsKey), keys);
}

}  // namespace vaderuzuze
