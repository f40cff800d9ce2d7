/*
 * Guards PostgreSQL parsing against deep recursion in two ways. check_nesting runs libpg_query's
 * scanner over the SQL and decodes its protobuf token list with the small Wire reader. Each
 * token's text and kind go to Nesting, which estimates the tree depth printing would need, and
 * texts above kMaxLevels are refused. on_parser_stack runs a given piece of work on a new thread
 * with a 64 MiB stack and waits for it, turning a thrown std::exception into a failed status.
 */
#include "remote/pg_nesting.hpp"

#include <pg_query.h>
#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "remote/pg_query_owned.hpp"

namespace remote {
namespace {

// Measured on libpg_query 15-4.0.0: printing takes up to about 1.6 KB of stack per tree level,
// so 64 MiB hold 40,000 levels; the bound lets through a quarter of that.
constexpr std::size_t kStackBytes = 64u << 20;
constexpr std::size_t kMaxLevels = 10'000;

// Token numbers of the scanner's protobuf output (pg_query.proto).
constexpr std::uint64_t kSqlComment = 275;
constexpr std::uint64_t kCComment = 276;
constexpr std::uint64_t kExcept = 405;
constexpr std::uint64_t kIntersect = 471;
constexpr std::uint64_t kUnion = 689;

// A reader of the protobuf wire format, enough for the scanner's flat messages.
class Wire {
public:
    explicit Wire(std::string_view bytes) : bytes_(bytes) {}
    // Reading stops once the bytes are used up or any read has failed, so callers must check
    // failed() to tell the two apart.
    bool done() const { return pos_ >= bytes_.size() || failed_; }
    bool failed() const { return failed_; }

    std::uint64_t varint() {
        std::uint64_t value = 0;
        // Each byte carries seven payload bits, low groups first. A value that runs past ten bytes
        // or past the end of the input sets the failure flag and yields 0.
        for (int shift = 0; shift < 64 && pos_ < bytes_.size(); shift += 7) {
            auto byte = static_cast<unsigned char>(bytes_[pos_++]);
            value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
            if (!(byte & 0x80)) return value;
        }
        failed_ = true;
        return 0;
    }

    // One field: its number, and its payload as a varint or as bytes.
    bool field(std::uint64_t& number, std::uint64_t& value, std::string_view& payload) {
        std::uint64_t tag = varint();
        // The low three bits of the tag are the wire type and the rest is the field number.
        number = tag >> 3;
        switch (tag & 7) {
            case 0: value = varint(); break;
            case 2: {
                std::uint64_t length = varint();
                // The length is checked against the bytes left before slicing, so a corrupt length
                // cannot reach past the buffer.
                if (length > bytes_.size() - std::min(pos_, bytes_.size())) failed_ = true;
                if (failed_) return false;
                payload = bytes_.substr(pos_, length);
                pos_ += length;
                break;
            }
            // Fixed 64-bit and 32-bit fields are skipped; running past the end is caught after the
            // switch.
            case 1: pos_ += 8; break;
            case 5: pos_ += 4; break;
            // The protobuf group wire types and the unused types 6 and 7 are not read and fail.
            default: failed_ = true;
        }
        if (pos_ > bytes_.size()) failed_ = true;
        return !failed_;
    }

private:
    std::string_view bytes_;
    std::size_t pos_ = 0;
    bool failed_ = false;
};

// Counts for one bracket level. Its depth is its own level plus its longest comma-separated run of
// tokens, its set operations and its deepest inner bracket. In f(a, b c) the inner group gives 1 +
// 2 = 3 and the outer one 1 + 1 + 3 = 5.
struct Group {
    std::size_t stretch = 0;  // tokens since the last comma
    std::size_t widest = 0;   // the longest stretch so far
    std::size_t set_ops = 0;  // UNION, INTERSECT, EXCEPT: they chain across commas
    std::size_t deepest = 0;  // the deepest bracket inside

    std::size_t levels() const { return 1 + std::max(widest, stretch) + set_ops + deepest; }
};

class Nesting {
public:
    // Comments are ignored. The stack always keeps the statement level, so a closing bracket with
    // no opener counts as an ordinary token.
    void token(std::string_view text, std::uint64_t kind) {
        if (kind == kSqlComment || kind == kCComment) return;
        if (text == "(" || text == "[") {
            groups_.emplace_back();
        } else if ((text == ")" || text == "]") && groups_.size() > 1) {
            std::size_t inner = groups_.back().levels();
            groups_.pop_back();
            groups_.back().deepest = std::max(groups_.back().deepest, inner);
        } else if (text == ",") {
            Group& group = groups_.back();
            group.widest = std::max(group.widest, group.stretch);
            group.stretch = 0;
        } else if (text == ";" && groups_.size() == 1) {
            finish();
        } else {
            ++groups_.back().stretch;
            if (kind == kUnion || kind == kIntersect || kind == kExcept) ++groups_.back().set_ops;
        }
    }

    // The bound over every statement so far, unclosed brackets included.
    std::size_t finish() {
        while (groups_.size() > 1) token(")", 0);
        // deepest_ keeps the maximum over all statements and is never reset, so the result covers
        // the whole text.
        deepest_ = std::max(deepest_, groups_.back().levels());
        groups_.assign(1, Group{});
        return deepest_;
    }

private:
    std::vector<Group> groups_{1};
    std::size_t deepest_ = 0;
};

// Thread entry for on_parser_stack. arg points to the pair of work and status slot, which lives on
// the caller's stack until pthread_join returns.
void* run_work(void* arg) {
    auto* job = static_cast<std::pair<const std::function<common::Status()>*, common::Status>*>(arg);
    try {
        job->second = (*job->first)();
    } catch (const std::exception& error) {
        job->second = common::fail(error.what());
    }
    return nullptr;
}

}  // namespace

common::Status check_nesting(const std::string& sql) {
    PgQueryOwned<PgQueryScanResult, pg_query_free_scan_result> scan(new PgQueryScanResult(pg_query_scan(sql.c_str())));
    if (scan->error) return common::fail(scan->error->message);
    Wire result(std::string_view(scan->pbuf.data, scan->pbuf.len));
    Nesting nesting;
    std::uint64_t number = 0, value = 0;
    std::string_view payload;
    while (!result.done()) {
        if (!result.field(number, value, payload)) break;
        // Only field 2 of the scan result is decoded as a token message; other fields are skipped.
        if (number != 2) continue;
        Wire token(payload);
        std::uint64_t start = 0, end = 0, kind = 0;
        // Within a token, fields 1 and 2 are its start and end offsets in `sql` and field 4 is its
        // kind; absent fields stay 0.
        while (!token.done() && token.field(number, value, payload)) {
            if (number == 1) start = value;
            if (number == 2) end = value;
            if (number == 4) kind = value;
        }
        // The offsets are checked against the text before it is sliced.
        if (token.failed() || start > end || end > sql.size())
            return common::fail("the scanner's output could not be read");
        nesting.token(std::string_view(sql).substr(start, end - start), kind);
    }
    if (result.failed()) return common::fail("the scanner's output could not be read");
    // The bound is checked once, after every token, over all statements together.
    if (nesting.finish() > kMaxLevels) return common::fail("the text nests or chains expressions too deeply");
    return {};
}

// The work runs synchronously: this call blocks until the thread ends, then returns the work's
// status.
common::Status on_parser_stack(const std::function<common::Status()>& work) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return common::fail("the parser could not start");
    std::pair<const std::function<common::Status()>*, common::Status> job{&work, {}};
    pthread_t thread;
    // A failure to set the stack size or to create the thread gives the same message, after the
    // attribute has been released.
    int started = pthread_attr_setstacksize(&attr, kStackBytes);
    if (started == 0) started = pthread_create(&thread, &attr, run_work, &job);
    pthread_attr_destroy(&attr);
    if (started != 0) return common::fail("the parser could not start");
    pthread_join(thread, nullptr);
    return job.second;
}

}  // namespace remote
