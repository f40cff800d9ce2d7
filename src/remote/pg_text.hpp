#pragma once
// libpq results with their owner, and libpq's messages as the user reads them.
#include <libpq-fe.h>

#include <memory>
#include <string>

#include "common/utf8.hpp"

namespace remote {

struct PgResultFree {
    void operator()(PGresult* r) const { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, PgResultFree>;

// libpq ends its messages with a line feed.
inline std::string pg_chomp(const char* message) {
    std::string text = common::lossy_utf8(message);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

inline std::string pg_error_text(const PGconn* conn) { return pg_chomp(PQerrorMessage(conn)); }

}  // namespace remote
