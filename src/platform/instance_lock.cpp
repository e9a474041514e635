// The portable half of the instance lock: ownership moves with the object; release() is the backend's.
#include "platform/instance_lock.hpp"

#include <utility>

namespace vt::platform {

InstanceLock::~InstanceLock() {
    release();
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : outcome_(other.outcome_), error_(std::move(other.error_)), fd_(std::exchange(other.fd_, -1)) {
    other.outcome_ = Outcome::failed;
}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        release();
        outcome_ = std::exchange(other.outcome_, Outcome::failed);
        error_ = std::move(other.error_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

} // namespace vt::platform
