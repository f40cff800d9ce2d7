#include "common/json_read.hpp"

#include <charconv>
#include <set>
#include <string>
#include <vector>

namespace common {
namespace {

// Counted before parsing so that a hostile nesting never reaches the recursive value builder.
Status check_depth(std::string_view text) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxJsonDepth) {
                std::string at;
                at.resize(20);
                auto end = std::to_chars(at.data(), at.data() + at.size(), i + 1).ptr;
                at.resize(static_cast<std::size_t>(end - at.data()));
                return fail("recursion limit exceeded at byte " + at);
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return {};
}

}  // namespace

Result<nlohmann::json> parse_json(std::string_view text, bool unique_keys) {
    if (auto depth = check_depth(text); !depth) return fail(depth.error());
    std::vector<std::set<std::string>> keys;
    std::string duplicate;
    nlohmann::json::parser_callback_t watch = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using E = nlohmann::json::parse_event_t;
        if (event == E::object_start) keys.emplace_back();
        else if (event == E::object_end && !keys.empty()) keys.pop_back();
        else if (event == E::key && !keys.empty() && duplicate.empty() &&
                 !keys.back().insert(parsed.get<std::string>()).second)
            duplicate = parsed.get<std::string>();
        return true;
    };
    try {
        auto value = nlohmann::json::parse(text.begin(), text.end(), unique_keys ? watch : nullptr);
        if (!duplicate.empty()) return fail("duplicate field `" + duplicate + "`");
        return value;
    } catch (const nlohmann::json::exception& e) {
        return fail(e.what());
    }
}

}  // namespace common
