#pragma once
// While alive, no new thread can start in this process: every new thread asks for a stack far
// larger than the address space, which fails as running out of threads does.
#include <pthread.h>

#include <cstddef>
#include <stdexcept>

namespace testing_support {

class NoNewThreads {
public:
    NoNewThreads() {
        pthread_attr_t attr;
        if (pthread_getattr_default_np(&attr) != 0) throw std::runtime_error("pthread_getattr_default_np");
        pthread_attr_getstacksize(&attr, &saved_);
        pthread_attr_setstacksize(&attr, std::size_t(1) << 45);
        pthread_setattr_default_np(&attr);
        pthread_attr_destroy(&attr);
    }
    ~NoNewThreads() {
        pthread_attr_t attr;
        pthread_getattr_default_np(&attr);
        pthread_attr_setstacksize(&attr, saved_);
        pthread_setattr_default_np(&attr);
        pthread_attr_destroy(&attr);
    }
    NoNewThreads(const NoNewThreads&) = delete;
    NoNewThreads& operator=(const NoNewThreads&) = delete;

private:
    std::size_t saved_ = 0;
};

}  // namespace testing_support
