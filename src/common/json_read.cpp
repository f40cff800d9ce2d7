#include "common/json_read.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/utf8.hpp"

namespace common {
namespace {

// " at line L column C" for the byte at `index` (both counted from 1, columns in bytes).
std::string position(std::string_view text, std::size_t index) {
    index = std::min(index, text.size());
    const std::string_view before = text.substr(0, index);
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t line_start = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
    return " at line " + std::to_string(line) + " column " + std::to_string(index - line_start + 1);
}

// The bytes that continue a number or literal ("true", "1e-5").
bool in_word(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' ||
           c == '.';
}

// One pass over the text outside its strings, calling `start(depth, i)` where a value begins
// (at the depth of the container holding it) and stopping where `start` answers false.
template <class Start>
void walk(std::string_view text, Start start) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    bool word = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        const bool was_word = std::exchange(word, in_word(c));
        if (c == '"') {
            in_string = true;
            if (!start(depth, i)) return;
        } else if (c == '[' || c == '{') {
            if (!start(depth, i)) return;
            ++depth;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        } else if (word && !was_word) {
            if (!start(depth, i)) return;
        }
    }
}

// Counted before parsing so that a hostile nesting never reaches the recursive value builder.
Status check_depth(std::string_view text) {
    std::optional<std::size_t> too_deep;
    walk(text, [&](std::size_t depth, std::size_t i) {
        if (depth >= kMaxJsonDepth && (text[i] == '[' || text[i] == '{')) too_deep = i;
        return !too_deep;
    });
    if (too_deep) return fail("recursion limit exceeded" + position(text, *too_deep));
    return {};
}

// The library's texts start with "[json.exception.<kind>.<n>] " and put the position in the
// middle ("parse error at line 1, column 2: <detail>"); keep the detail and move the position
// to the end, where every reader of ours puts it.
std::string reword(std::string_view what) {
    if (what.starts_with("[json.exception.")) {
        const auto close = what.find("] ");
        if (close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    if (what.starts_with("parse error")) {
        const auto colon = what.find(": ");
        if (colon != std::string_view::npos) what.remove_prefix(colon + 2);
    }
    return lossy_utf8(what);
}

// The library skips a leading byte-order mark, which JSON text does not allow.
Status refuse_bom(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF"))
        return fail("syntax error while parsing value - unexpected byte-order mark; expected '[', '{', or a literal" +
                    position(text, 0));
    return {};
}

// The library also takes a NUL byte between tokens for the end of the input, so a value
// followed by a NUL and anything at all would pass as that value. Inside a value a NUL is
// always refused, so after a successful parse any NUL lies behind it.
Status refuse_nul_after_value(std::string_view text) {
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos)
        return fail("syntax error while parsing value - unexpected NUL byte; expected end of input" +
                    position(text, nul));
    return {};
}

}  // namespace

JsonCount count_json(std::string_view text) {
    JsonCount count;
    walk(text, [&](std::size_t depth, std::size_t i) {
        if (depth == 0 && count.values == 0 && text[i] == '[') count.elements = 0;
        if (depth == 1 && count.elements) ++*count.elements;
        ++count.values;
        return true;
    });
    return count;
}

Result<nlohmann::json> parse_json(std::string_view text, bool unique_keys) {
    if (auto bom = refuse_bom(text); !bom) return fail(bom.error());
    if (auto depth = check_depth(text); !depth) return fail(depth.error());
    std::vector<std::set<std::string, std::less<>>> keys;
    std::string duplicate;
    nlohmann::json::parser_callback_t watch = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using E = nlohmann::json::parse_event_t;
        if (event == E::object_start)
            keys.emplace_back();
        else if (event == E::object_end && !keys.empty())
            keys.pop_back();
        else if (event == E::key && !keys.empty() && duplicate.empty() &&
                 !keys.back().insert(parsed.get<std::string>()).second)
            duplicate = parsed.get<std::string>();
        return true;
    };
    try {
        auto value = nlohmann::json::parse(text.begin(), text.end(), unique_keys ? watch : nullptr);
        if (auto nul = refuse_nul_after_value(text); !nul) return fail(nul.error());
        if (!duplicate.empty()) return fail("duplicate field `" + lossy_utf8(duplicate) + "`");
        return value;
    } catch (const nlohmann::json::parse_error& e) {
        // `byte` counts the characters read, so the offending one is the last of them.
        return fail(reword(e.what()) + position(text, e.byte == 0 ? 0 : e.byte - 1));
    } catch (const nlohmann::json::exception& e) {
        return fail(reword(e.what()));
    }
}

}  // namespace common
