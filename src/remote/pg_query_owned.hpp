#pragma once
// libpg_query hands results back by value and frees them with a function per result type.
#include <memory>

namespace remote {

template <class R, void (*Free)(R)>
struct PgQueryFree {
    void operator()(R* result) const {
        Free(*result);
        delete result;
    }
};

template <class R, void (*Free)(R)>
using PgQueryOwned = std::unique_ptr<R, PgQueryFree<R, Free>>;

}  // namespace remote
