// The application exactly as it starts, with a probe page in place of the interface: the page
// reports what it sees through the command "probe_report", which prints one line
// "PROBE {json}" on standard output for the smoke test to read, and asks for a restart (as an
// installed update does) through "probe_restart". Started with "--drafts", its AI-app endpoint
// listens on a port the system picks with the scratch database exposed; the first drafted query
// reloads the page unanswered, and the reloaded page, which listens only after it said it does,
// answers every call. Started with "--long-query", the first page starts a query without end on
// the scratch database and reports "query-running" once the query holds it.
#include <brotli/encode.h>

#include <cstdio>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "app/startup.hpp"
#include "platform/gtk/failure_dialog.hpp"
#include "platform/gtk/gtk_shell.hpp"

namespace {

constexpr const char* kIndex = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>probe</title>
<script type="module" src="/probe.js"></script></head><body>probe</body></html>
)HTML";

// A module script: it only runs when the app scheme serves modules.
constexpr const char* kScript = R"JS(
const bridge = window.__QVSQL__;
const report = (what, value) => bridge.invoke("probe_report", { what, value });
const runs = localStorage.getItem("probe.runs");
await report("storage", { runs, atQuit: localStorage.getItem("probe.at-quit") });
localStorage.setItem("probe.runs", String(Number(runs || 0) + 1));
try {
  await report("bootstrap", await bridge.invoke("sql_bootstrap"));
} catch (error) {
  await report("bootstrap-failed", String(error));
}
try {
  await bridge.invoke("probe_missing", {});
} catch (error) {
  await report("unknown-command", error);
}
try {
  // Answered from a pool thread, then handed back to the main thread.
  await bridge.invoke("sql_read_file", { id: "not-open" });
} catch (error) {
  await report("async-error", error);
}
await report("version", bridge.appVersion());
await bridge.listen("sql://menu", async (id) => {
  await report("menu", id);
  if (id === "sql-save") await bridge.invoke("probe_restart");
  if (id !== "sql-open") return;
  try {
    await report("open", await bridge.invoke("sql_open", { create: false, kind: null }));
  } catch (error) {
    await report("open-failed", String(error));
  }
});
await bridge.listen("qvsql://drag-drop", (state) => report("drag-" + state.type, state));
await bridge.listen("sql://dropped", (dropped) => report("dropped", dropped));
await bridge.listen("sql://quit-request", async (payload) => {
  await report("quit-request", payload);
  // Written in the last moment before the exit: it must still be there next time.
  localStorage.setItem("probe.at-quit", String(Number(runs || 0) + 1));
  try {
    await bridge.invoke("sql_quit");
  } catch (error) {
    await report("quit-refused", error);
  }
});
const mode = await bridge.invoke("probe_mode");
const drafts = mode === "--drafts";
if (mode === "--long-query" && runs === null) {
  const database = await bridge.invoke("sql_analysis");
  const endless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT count(*) FROM c";
  // The query holds the database once a short one finds it busy. A short one that came first
  // makes the endless one fail busy instead; it is then sent again.
  let sent = false;
  for (;;) {
    if (!sent) {
      sent = true;
      bridge.invoke("sql_execute", { id: database.id, sql: endless, offset: 0 }).catch(() => (sent = false));
    }
    const busy = await bridge.invoke("sql_execute", { id: database.id, sql: "SELECT 1", offset: 0 }).then(
      () => false,
      (error) => String(error).includes("busy"),
    );
    if (busy) break;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  await report("query-running", database.id);
}
const reloaded = sessionStorage.getItem("probe.reloaded") !== null;
let endpoint = null;
let scratch = null;
const answered = new Set();
const takeCall = async (call) => {
  if (!reloaded) {
    sessionStorage.setItem("probe.reloaded", "1");
    location.reload();
    return;
  }
  if (answered.has(call.id)) return;
  answered.add(call.id);
  const result = { content: [{ type: "text", text: "drafted " + call.id }] };
  await bridge.invoke("mcp_respond", { id: call.id, result });
};
if (drafts) {
  scratch = await bridge.invoke("sql_analysis");
  await bridge.invoke("sql_grant", { id: scratch.id, schema: true, rows: false });
  if (!reloaded) await bridge.listen("mcp://call", takeCall);
  endpoint = await bridge.invoke("mcp_set_enabled", { enabled: true });
}
bridge.ready();
// After the reload the page listens late, as a part of a page loaded later does: the calls that
// came meanwhile wait in the bridge for it.
if (drafts && reloaded) {
  await bridge.invoke("sql_bootstrap");
  await bridge.listen("mcp://call", takeCall);
}
await report("ready", { page: location.href, mcp: endpoint && endpoint.url, source: scratch && scratch.id });
)JS";

std::string pack(std::string_view data) {
    std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
    size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                          reinterpret_cast<const uint8_t*>(data.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

class ReportingDesktop final : public platform::Desktop {
public:
    ReportingDesktop(platform::Desktop& inner, platform::Shell& shell, std::string mode)
        : inner_(inner), shell_(shell), mode_(std::move(mode)) {}

    common::Result<int> run(platform::DesktopHandlers handlers) override {
        auto command = handlers.command;
        handlers.command = [this, command](std::string name, std::string args, platform::CommandReply reply) {
            if (name == "probe_restart") {
                shell_.request_restart();
                return reply(R"({"ok":true,"value":null})");
            }
            if (name == "probe_mode") return reply(R"({"ok":true,"value":")" + mode_ + R"("})");
            if (name != "probe_report") return command(std::move(name), std::move(args), std::move(reply));
            std::printf("PROBE %s\n", args.c_str());
            std::fflush(stdout);
            reply(R"({"ok":true,"value":null})");
        };
        return inner_.run(std::move(handlers));
    }

private:
    platform::Desktop& inner_;
    platform::Shell& shell_;
    std::string mode_;  // the probe's one argument, or ""
};

}  // namespace

int main(int argc, char** argv) {
    static const std::string index = pack(kIndex);
    static const std::string script = pack(kScript);
    static const app::EmbeddedFile files[] = {
        {"/index.html", std::string_view(kIndex).size(), index},
        {"/probe.js", std::string_view(kScript).size(), script},
    };
    platform::gtk::GtkShell shell;
    ReportingDesktop desktop(shell, shell, argc > 1 ? argv[1] : "");
    app::AppConfig config;
    config.mcp_port = 0;  // tests run side by side: the system picks the port
    return app::run({shell, desktop,
                     [&shell](app::AppContext context) {
                         context.files = files;
                         return shell.build(std::move(context));
                     },
                     [&config](std::string_view text) { platform::gtk::show_failure_dialog(config.product_name, text); }},
                    config);
}
