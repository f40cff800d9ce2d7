#pragma once
// Locks whose failure mark is permanent. C++ has no lock poisoning, so an access that is
// destroyed while an exception unwinds marks its lock failed; nothing ever clears the mark.
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include "common/result.hpp"

namespace common {

inline constexpr const char* kWorkspaceLockFailed =
    "The workspace operation failed. Restart the app before continuing.";

// A short-held lock that is waited for.
template <class T>
class Guarded {
public:
    class Access {
    public:
        Access(Guarded& owner, std::unique_lock<std::mutex> lock)
            : owner_(&owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
        Access(Access&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)),
              lock_(std::move(other.lock_)),
              exceptions_(other.exceptions_) {}
        Access& operator=(Access&&) = delete;
        ~Access() {
            if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->failed_.store(true);
        }
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

    private:
        Guarded* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

    Guarded() = default;
    template <class... Args>
    explicit Guarded(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}

    // Waits for the lock; a lock marked failed is released again and answers `failed_message`.
    Result<Access> lock(const char* failed_message = kWorkspaceLockFailed) {
        std::unique_lock<std::mutex> held(mutex_);
        if (failed_.load()) return fail(failed_message);
        return Access(*this, std::move(held));
    }

    bool failed() const { return failed_.load(); }
    // Test seam: what an operation that ended abnormally while holding the lock leaves behind.
    void mark_failed() { failed_.store(true); }

private:
    std::mutex mutex_;
    std::atomic<bool> failed_{false};
    T value_{};
};

// A lock that is only ever tried: held or failed both count as busy, and nobody waits.
template <class T>
class TryGuarded {
public:
    class Access {
    public:
        explicit Access(TryGuarded& owner) : owner_(&owner), exceptions_(std::uncaught_exceptions()) {}
        Access(Access&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
        Access& operator=(Access&&) = delete;
        ~Access() {
            if (!owner_) return;
            if (std::uncaught_exceptions() > exceptions_) owner_->failed_.store(true);
            owner_->busy_.store(false, std::memory_order_release);
        }
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

    private:
        TryGuarded* owner_;
        int exceptions_;
    };

    TryGuarded() = default;
    template <class... Args>
    explicit TryGuarded(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}

    std::optional<Access> try_lock() {
        if (failed_.load()) return std::nullopt;
        bool expected = false;
        if (!busy_.compare_exchange_strong(expected, true, std::memory_order_acquire)) return std::nullopt;
        if (failed_.load()) {
            busy_.store(false, std::memory_order_release);
            return std::nullopt;
        }
        return std::optional<Access>(std::in_place, *this);
    }

    bool failed() const { return failed_.load(); }
    void mark_failed() { failed_.store(true); }

private:
    std::atomic<bool> busy_{false};
    std::atomic<bool> failed_{false};
    T value_{};
};

}  // namespace common
