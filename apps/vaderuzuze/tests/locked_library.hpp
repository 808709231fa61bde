#pragma once
// Another program holding the library's database locked, as a database
// browser or a backup tool holds it: the sqlite3 command inside a
// transaction of its own (BEGIN EXCLUSIVE), which neither reads nor writes
// of anyone else get past, until the program ends.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <sqlite3.h>

#include <chrono>
#include <string>
#include <thread>

namespace vaderuzuze::testing {

class LockedByAnotherProgram {
public:
    explicit LockedByAnotherProgram(std::string database) : database_(std::move(database)) {
        program_.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), QString::fromStdString(database_)});
        if (!program_.waitForStarted(10000)) return;
        program_.write(QByteArrayLiteral("BEGIN EXCLUSIVE;\n"));
        program_.waitForBytesWritten(10000);
        // Held once a reader with no patience meets the lock.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!refusesAReader()) {
            if (std::chrono::steady_clock::now() > deadline || program_.state() == QProcess::NotRunning) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        held_ = true;
    }
    ~LockedByAnotherProgram() { release(); }
    LockedByAnotherProgram(const LockedByAnotherProgram&) = delete;
    LockedByAnotherProgram& operator=(const LockedByAnotherProgram&) = delete;

    // The program took the lock; what it said where it did not.
    bool held() const { return held_; }
    std::string failure() { return program_.readAllStandardError().toStdString(); }

    // The program ends as a person closes it, and the lock goes with it.
    void release() {
        if (program_.state() == QProcess::NotRunning) return;
        program_.closeWriteChannel();
        if (!program_.waitForFinished(10000)) {
            program_.kill();
            program_.waitForFinished(10000);
        }
        held_ = false;
    }

private:
    bool refusesAReader() const {
        sqlite3* probe = nullptr;
        if (sqlite3_open_v2(database_.c_str(), &probe, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close_v2(probe);
            return false;
        }
        const int result = sqlite3_exec(probe, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
        sqlite3_close_v2(probe);
        return result == SQLITE_BUSY;
    }

    std::string database_;
    QProcess program_;
    bool held_ = false;
};

}  // namespace vaderuzuze::testing
