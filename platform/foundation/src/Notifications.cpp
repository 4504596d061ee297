/*
 * Keeps named observers in one list guarded by a mutex and calls the matching ones on the posting
 * thread. A post copies shared pointers to the matching entries under the lock, releases it and
 * then calls those still live. Removal clears an entry's live flag as well as dropping it from the
 * list, so a snapshot taken earlier passes over it.
 */
#include "platform/Notifications.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace platform {

struct NotificationCenter::State {
    struct Entry {
        Entry(ObserverId entryId, std::string entryName, Observer entryObserver)
            : id(entryId), name(std::move(entryName)), observer(std::move(entryObserver))
        {
        }
        // These three stay fixed because posts read them without the lock; only the atomic flag
        // may change.
        const ObserverId id;
        const std::string name;
        const Observer observer;
        // Cleared on removal, so that a post already under way skips it.
        std::atomic<bool> live{true};
    };

    // The returned pointers keep an entry alive while its observer runs, even if that observer
    // removes itself.
    std::vector<std::shared_ptr<Entry>> observersOf(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::shared_ptr<Entry>> matching;
        for (const auto& entry : entries)
            if (entry->name == name)
                matching.push_back(entry);
        return matching;
    }

    std::mutex mutex;
    // Guarded by mutex like the list. Ids run 1, 2, 3, and removal does not free one for reuse.
    ObserverId nextId = 1;
    std::vector<std::shared_ptr<Entry>> entries;
};

NotificationCenter::NotificationCenter() : state_(std::make_unique<State>()) {}

NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter* const center = new NotificationCenter;
    return *center;
}

NotificationCenter::ObserverId NotificationCenter::addObserver(const std::string& name, Observer observer)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    const ObserverId id = state_->nextId++;
    state_->entries.push_back(std::make_shared<State::Entry>(id, name, std::move(observer)));
    return id;
}

// An id that is not in the list changes nothing, so removing twice does no harm.
void NotificationCenter::removeObserver(ObserverId id)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto& entries = state_->entries;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if ((*it)->id == id) {
            (*it)->live = false;
            entries.erase(it);
            return;
        }
    }
}

void NotificationCenter::postNotification(const std::string& name, const NotificationInfo& info)
{
    // The observers run on a snapshot, outside the lock.
    for (const auto& entry : state_->observersOf(name))
        if (entry->live)
            entry->observer(info);
}

void postDebugMsg(const std::string& type, const std::string& msg)
{
    NotificationCenter::defaultCenter().postNotification(kDebugMsgNotice, {{"type", type}, {"msg", msg}});
}

} // namespace platform
