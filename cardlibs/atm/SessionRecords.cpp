/*
 * Implements the property access of the session and locker records. Every getter copies its value
 * out under the record's mutex and every setter replaces it under the same mutex, so callers hold
 * no reference into a record. The lock covers one call: reading, changing and writing back a
 * property takes two locks, and another thread may write in between.
 */
#include "LOCKER_INFO.h"
#include "USER_INFO.h"

namespace zelaatm {

USER_INFO::USER_INFO() = default;
USER_INFO::~USER_INFO() = default;

std::string USER_INFO::kvtSessionID() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return kvtSessionID_;
}

void USER_INFO::setKvtSessionID(const std::string& id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    kvtSessionID_ = id;
}

std::string USER_INFO::qzwSessionID() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return qzwSessionID_;
}

void USER_INFO::setQzwSessionID(const std::string& id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    qzwSessionID_ = id;
}

std::optional<USER_INFO::Attributes> USER_INFO::sessionAttr() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return sessionAttr_;
}

void USER_INFO::setSessionAttr(const Attributes& attributes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces the whole map, so a caller adding one attribute passes the existing ones too.
    sessionAttr_ = attributes;
}

LOCKER_INFO::LOCKER_INFO() = default;
LOCKER_INFO::~LOCKER_INFO() = default;

std::string LOCKER_INFO::tmpInfo() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return tmpInfo_;
}

void LOCKER_INFO::setTmpInfo(const std::string& text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    tmpInfo_ = text;
}

LOCKER_INFO::Clock::time_point LOCKER_INFO::lastAccessTime() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lastAccessTime_;
}

void LOCKER_INFO::setLastAccessTime(Clock::time_point time)
{
    std::lock_guard<std::mutex> lock(mutex_);
    lastAccessTime_ = time;
}

} // namespace zelaatm
