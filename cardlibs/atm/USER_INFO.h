#pragma once
// A session's record in the card service proxy's session store. Each
// property is read and written on its own under the record's lock.
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace zelaatm {

class __attribute__((visibility("default"))) USER_INFO {
public:
    using Attributes = std::map<std::string, std::string>;

    USER_INFO();
    ~USER_INFO();
    USER_INFO(const USER_INFO&) = delete;
    USER_INFO& operator=(const USER_INFO&) = delete;

    std::string kvtSessionID() const;
    void setKvtSessionID(const std::string& id);
    std::string qzwSessionID() const;
    void setQzwSessionID(const std::string& id);
    // Absent until the first attribute is set.
    std::optional<Attributes> sessionAttr() const;
    void setSessionAttr(const Attributes& attributes);

private:
    mutable std::mutex mutex_;
    std::string kvtSessionID_;
    std::string qzwSessionID_;
    std::optional<Attributes> sessionAttr_;
};

} // namespace zelaatm
