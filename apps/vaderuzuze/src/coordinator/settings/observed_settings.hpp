#pragma once
// The application settings file as screens watch it: every write through
// here is announced by key on the main thread, whichever thread wrote, so
// that a view bound to a key shows another part's write at once.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace vaderuzuze {

class ObservedSettings final : public QObject {
    Q_OBJECT

public:
    // The one instance, living on the application's main thread; any thread
    // may read and write through it.
    static ObservedSettings& shared();

    QVariant value(const QString& key, const QVariant& fallback = {}) const;
    // Writes the file at once, then announces the key on the main thread.
    void setValue(const QString& key, const QVariant& value);
    // Removes the key; announced like a write.
    void remove(const QString& key);
    QStringList keys() const;

signals:
    void changed(const QString& key);

private:
    ObservedSettings();
    void announce(const QString& key);
};

}  // namespace vaderuzuze
