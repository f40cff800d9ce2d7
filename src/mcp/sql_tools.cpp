/*
 * Answers the SQL tools that AI apps call, as JSON tool results. Listing the workspace needs no
 * source. Every other tool must name a source found among the workspace's exposed sources before
 * anything runs. Queries run against the workspace, and each run is announced to the main window
 * before and after, with its result shown there. A drafted query gets no answer here.
 */
#include "mcp/sql_tools.hpp"

#include <algorithm>
#include <atomic>
#include <string>

#include "common/window_label.hpp"
#include "records/records.hpp"
#include "mcp/catalog.hpp"
#include "mcp/dispatcher.hpp"

namespace sql_mcp {
namespace {

using nlohmann::json;

constexpr std::string_view kNotExposed = "This source is not exposed. Ask the user to grant access in Connect AI Apps.";

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx). For example, "é" is two
// bytes, C3 A9, and counts as 1.
std::size_t code_points(std::string_view text) {
    return static_cast<std::size_t>(
        std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

json workspace_value(const std::vector<records::SourceInfo>& sources) {
    json list = json::array();
    for (const auto& source : sources)
        list.push_back({{"id", source.id}, {"name", source.name}, {"rowsGranted", source.mcp_rows},
                        {"revision", source.revision}});
    return {{"sources", std::move(list)}};
}

std::optional<std::string> emit_main(const mcp::App& app, std::string_view event, const json& payload) {
    return app.host->emit(common::kMainWindow, event, mcp::compact(payload));
}

common::Result<json> ai_run(const mcp::App& app, const std::string& source, std::string_view name,
                            const json& arguments) {
    const auto query = arguments.find("query");
    // A missing or non-string query runs as empty text rather than being refused.
    const std::string text = query != arguments.end() && query->is_string() ? query->get<std::string>() : "";
    if (code_points(text) > kMaxAiQueryChars) return common::fail("AI queries are limited to 20,000 characters.");
    const std::string sql = name == "explain_sql_query" ? "EXPLAIN QUERY PLAN " + text : text;

    // If the window cannot be told, the query never runs.
    if (auto error = emit_main(app, "sql://external-activity", {{"source", source}, {"active", true}}))
        return common::fail("Could not display external query activity: " + *error);
    const auto run = app.workspace->execute(source, sql, 0, true, true);
    // The end of the activity is sent even when the run failed, before that failure is reported.
    if (auto error = emit_main(app, "sql://external-activity", {{"source", source}, {"active", false}}))
        return common::fail("Could not update external query activity: " + *error);
    if (!run) return common::fail(run.error());
    json value = records::to_value(*run);
    // A failed display turns the whole call into an error, although the query has already run.
    if (auto error = emit_main(app, "sql://external-result", {{"source", source}, {"query", sql}, {"result", value}}))
        return common::fail("Query ran but its result could not be displayed: " + *error);
    return value;
}

}  // namespace

std::optional<json> call(const mcp::App& app, std::string_view name, const json& arguments) {
    if (name == "get_sql_workspace") {
        const auto sources = app.workspace->sources(true);
        if (!sources) return result(common::fail(sources.error()));
        return result(workspace_value(*sources));
    }

    // This check comes before the name is matched, so an unknown tool with no source gets this
    // message rather than "Unknown SQL tool."
    const auto source_value = arguments.find("source");
    if (source_value == arguments.end() || !source_value->is_string())
        return mcp::tool_error("Choose an exposed source id.");
    const std::string source = source_value->get<std::string>();
    const auto exposed = app.workspace->sources(true);
    if (!exposed || std::ranges::none_of(*exposed, [&](const auto& s) { return s.id == source; }))
        return mcp::tool_error(kNotExposed);

    if (name == "inspect_sql_schema") {
        const auto objects = app.workspace->schema(source, true);
        if (!objects) return result(common::fail(objects.error()));
        json list = json::array();
        for (const auto& object : *objects) list.push_back(records::to_value(object));
        return result(std::move(list));
    }
    // This is the only tool that returns no JSON from this function.
    if (name == "create_sql_query") return std::nullopt;
    if (name == "cancel_sql_query") {
        // Only raises the shared cancel flag. It answers cancelled whether or not a query was
        // running.
        app.workspace->ai_cancel().store(true, std::memory_order_release);
        return result(json{{"cancelled", true}});
    }
    if (name == "run_sql_readonly" || name == "explain_sql_query") return result(ai_run(app, source, name, arguments));
    return mcp::tool_error("Unknown SQL tool.");
}

}  // namespace sql_mcp
