#pragma once
// What a feature's operations need of the object that runs them: the
// published state they read and write, the library reload most of them end
// with, and the finish step, which only OperationSequence runs. The
// coordinator is the application's one host; a test may hand a feature a
// small host of its own.
#include <QCoroTask>

namespace vaderuzuze {

class PublishedState;

class OperationHost {
public:
    OperationHost() = default;
    OperationHost(const OperationHost&) = delete;
    OperationHost& operator=(const OperationHost&) = delete;

    virtual PublishedState& publishedState() noexcept = 0;
    // Reads the library again and publishes what it read.
    virtual QCoro::Task<> reloadLibrary() = 0;

protected:
    virtual ~OperationHost() = default;

private:
    friend class OperationSequence;
    // Ends every operation: clears busy and starts whatever waited for it.
    virtual void finishWork() = 0;
};

}  // namespace vaderuzuze
