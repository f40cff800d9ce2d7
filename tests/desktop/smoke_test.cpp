// The real window under a virtual X display with its own D-Bus session: the application and
// the probe build of it (the same start-up with a probe page) run as child processes in a
// temporary home.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/proc_status.hpp"

// Last: Xlib's macros (None, Status, Bool) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <cstring>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kPatience = 90s;  // a cold WebKit start on a loaded machine is slow

// A child process with its standard output on a pipe.
class Child {
public:
    // `quiet`: standard error goes nowhere (the servers' chatter is no test output).
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool quiet = false) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        pid_t parent = ::getpid();
        pid_t child = ::fork();
        if (child == 0) {
            // Ends with the test even when the test is killed, so no display or bus outlives it.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
            ::dup2(out[1], 1);
            if (quiet) {
                int null = ::open("/dev/null", O_WRONLY);
                ::dup2(null, 2);
            }
            ::execvpe(args[0], args.data(), envp.data());
            ::_exit(127);
        }
        int error = child < 0 ? errno : 0;
        pid_ = child;
        ::close(out[1]);
        out_ = out[0];
        if (error != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
    }
    Child(const Child&) = delete;
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }

    // The next line of standard output, or nothing when the deadline passes or output ends.
    std::optional<std::string> line(Clock::time_point deadline) {
        for (;;) {
            if (auto end = buffer_.find('\n'); end != std::string::npos) {
                auto text = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return text;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return std::nullopt;
            pollfd fd{out_, POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
            char chunk[4096];
            auto got = ::read(out_, chunk, sizeof chunk);
            if (got <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<size_t>(got));
        }
    }

    // The exit status, or nothing while it still runs.
    std::optional<int> exited() {
        if (pid_ <= 0) return status_;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
    }

    std::optional<int> wait(Clock::duration patience) {
        auto deadline = Clock::now() + patience;
        while (Clock::now() < deadline) {
            if (auto status = exited()) return status;
            std::this_thread::sleep_for(50ms);
        }
        return std::nullopt;
    }

    int read_fd() const { return out_; }
    pid_t pid() const { return pid_; }
    void signal(int which) {
        if (pid_ > 0) ::kill(pid_, which);
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::optional<int> status_;
    std::string buffer_;
};

std::vector<std::string> environment_with(std::vector<std::string> extra) {
    for (const char* keep : {"PATH", "LANG", "LC_ALL"})
        if (const char* value = std::getenv(keep)) extra.push_back(std::string(keep) + "=" + value);
    return extra;
}

// Xvfb on a display number it picks itself, and a D-Bus session bus.
class VirtualDesktop {
public:
    VirtualDesktop() {
        root_ = fs::temp_directory_path() / ("qvsql-desktop-" + std::to_string(::getpid()));
        fs::create_directories(root_ / "run");
        fs::permissions(root_ / "run", fs::perms::owner_all);
        auto base = environment_with({});

        xvfb_ = std::make_unique<Child>(
            std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"},
            base, true);
        auto number = xvfb_->line(Clock::now() + 30s);
        if (!number) throw std::runtime_error("Xvfb did not report its display");
        display_ = ":" + *number;

        dbus_ = std::make_unique<Child>(
            std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nosyslog", "--print-address=1"}, base,
            true);
        auto address = dbus_->line(Clock::now() + 30s);
        if (!address) throw std::runtime_error("dbus-daemon did not report its address");
        bus_ = *address;

        x_ = XOpenDisplay(display_.c_str());
        if (!x_) throw std::runtime_error("cannot open " + display_);
        // A window may vanish between a lookup and the next request to it (the application
        // quits on its own schedule); Xlib's default handler would end the test process.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~VirtualDesktop() {
        if (x_) XCloseDisplay(x_);
        dbus_.reset();
        xvfb_.reset();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // A fresh home for one scenario; both runs of a scenario share it.
    fs::path home(const std::string& name) {
        auto dir = root_ / name;
        fs::create_directories(dir);
        return dir;
    }

    std::vector<std::string> env(const fs::path& home) const {
        // Core device events: GDK then takes the key presses the test sends to the window.
        return environment_with({"HOME=" + home.string(), "DISPLAY=" + display_, "DBUS_SESSION_BUS_ADDRESS=" + bus_,
                                 "XDG_RUNTIME_DIR=" + (root_ / "run").string(), "GDK_BACKEND=x11",
                                 "GDK_CORE_DEVICE_EVENTS=1", "NO_AT_BRIDGE=1", "WEBKIT_DISABLE_COMPOSITING_MODE=1"});
    }

    // Shown top-level windows titled `title` (no window manager runs, so they are the root's
    // children; GTK's hidden group leader and its off-screen helper windows carry the title too).
    std::vector<Window> windows_titled(const std::string& title) {
        std::vector<Window> found;
        Window root_window = DefaultRootWindow(x_);
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        Atom utf8 = XInternAtom(x_, "UTF8_STRING", False);
        Atom net_name = XInternAtom(x_, "_NET_WM_NAME", False);
        if (!XQueryTree(x_, root_window, &root_window, &parent, &children, &count)) return found;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(x_, children[i], &attributes) || attributes.map_state != IsViewable) continue;
            if (attributes.x + attributes.width <= 0 || attributes.y + attributes.height <= 0) continue;
            Atom type = 0;
            int format = 0;
            unsigned long items = 0;
            unsigned long after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(x_, children[i], net_name, 0, 1024, False, utf8, &type, &format, &items, &after,
                                   &data) == Success &&
                data) {
                if (std::string(reinterpret_cast<char*>(data), items) == title) found.push_back(children[i]);
                XFree(data);
            }
        }
        if (children) XFree(children);
        return found;
    }

    std::optional<Window> wait_for_window(const std::string& title, Clock::duration patience) {
        auto deadline = Clock::now() + patience;
        while (Clock::now() < deadline) {
            auto found = windows_titled(title);
            if (!found.empty()) return found.front();
            std::this_thread::sleep_for(100ms);
        }
        return std::nullopt;
    }

    void press(Window window, const char* key, unsigned modifiers) {
        for (int type : {KeyPress, KeyRelease}) {
            XEvent event{};
            event.xkey.type = type;
            event.xkey.window = window;
            event.xkey.root = DefaultRootWindow(x_);
            event.xkey.state = modifiers;
            event.xkey.keycode = XKeysymToKeycode(x_, XStringToKeysym(key));
            event.xkey.same_screen = True;
            event.xkey.time = CurrentTime;
            XSendEvent(x_, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
        }
        XFlush(x_);
    }

    // Drags `uri_list` from another application onto `target` by the XDND protocol, and
    // drops it when `drop` (else the pointer leaves again). Answers whether the target took it.
    bool drag(Window target, const std::string& uri_list, bool drop) {
        Window source = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, 1, 1, 0, 0, 0);
        Atom selection = atom("XdndSelection");
        Atom uri_type = atom("text/uri-list");
        XSetSelectionOwner(x_, selection, source, CurrentTime);
        send_xdnd(target, "XdndEnter", {static_cast<long>(source), 5L << 24, static_cast<long>(uri_type), 0, 0});
        send_xdnd(target, "XdndPosition",
                  {static_cast<long>(source), 0, (400L << 16) | 300L, CurrentTime, static_cast<long>(atom("XdndActionCopy"))});
        auto status = wait_for_message(source, "XdndStatus", uri_list);
        bool accepted = status && (status->xclient.data.l[1] & 1);
        if (!drop || !accepted) {
            send_xdnd(target, "XdndLeave", {static_cast<long>(source), 0, 0, 0, 0});
        } else {
            send_xdnd(target, "XdndDrop", {static_cast<long>(source), 0, CurrentTime, 0, 0});
            accepted = wait_for_message(source, "XdndFinished", uri_list).has_value();
        }
        XDestroyWindow(x_, source);
        XFlush(x_);
        return accepted;
    }

    // Position (relative to the screen, no window manager reparents) and size.
    std::array<int, 4> geometry(Window window) {
        XWindowAttributes attributes{};
        XGetWindowAttributes(x_, window, &attributes);
        return {attributes.x, attributes.y, attributes.width, attributes.height};
    }

    // What the window manager sends when the user clicks the close button.
    void ask_to_close(Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(x_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(x_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(x_, window, False, NoEventMask, &event);
        XFlush(x_);
    }

private:
    Atom atom(const char* name) { return XInternAtom(x_, name, False); }

    void send_xdnd(Window target, const char* type, std::array<long, 5> data) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = target;
        event.xclient.message_type = atom(type);
        event.xclient.format = 32;
        for (int i = 0; i < 5; ++i) event.xclient.data.l[i] = data[i];
        XSendEvent(x_, target, False, NoEventMask, &event);
        XFlush(x_);
    }

    // Waits for a client message to `source`, handing out `uri_list` when the target asks for
    // the dragged data meanwhile.
    std::optional<XEvent> wait_for_message(Window source, const char* type, const std::string& uri_list) {
        auto deadline = Clock::now() + kPatience;
        while (Clock::now() < deadline) {
            if (!XPending(x_)) {
                pollfd fd{ConnectionNumber(x_), POLLIN, 0};
                ::poll(&fd, 1, 100);
                continue;
            }
            XEvent event;
            XNextEvent(x_, &event);
            if (event.type == ClientMessage && event.xclient.window == source && event.xclient.message_type == atom(type))
                return event;
            if (event.type == SelectionRequest && event.xselectionrequest.owner == source) {
                const auto& request = event.xselectionrequest;
                XEvent answer{};
                answer.xselection.type = SelectionNotify;
                answer.xselection.requestor = request.requestor;
                answer.xselection.selection = request.selection;
                answer.xselection.target = request.target;
                answer.xselection.time = request.time;
                answer.xselection.property = 0;
                if (request.target == atom("text/uri-list")) {
                    XChangeProperty(x_, request.requestor, request.property, request.target, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(uri_list.data()),
                                    static_cast<int>(uri_list.size()));
                    answer.xselection.property = request.property;
                }
                XSendEvent(x_, request.requestor, False, NoEventMask, &answer);
                XFlush(x_);
            }
        }
        return std::nullopt;
    }

    fs::path root_;
    std::unique_ptr<Child> xvfb_;
    std::unique_ptr<Child> dbus_;
    std::string display_;
    std::string bus_;
    Display* x_ = nullptr;
};

class DesktopSmoke : public ::testing::Test {
protected:
    static void SetUpTestSuite() { desktop_ = new VirtualDesktop(); }
    static void TearDownTestSuite() {
        delete desktop_;
        desktop_ = nullptr;
    }
    static VirtualDesktop* desktop_;
};
VirtualDesktop* DesktopSmoke::desktop_ = nullptr;

// Reads "PROBE {...}" lines until one reports `what`; answers its value.
nlohmann::json expect_report(Child& probe, const std::string& what) {
    auto deadline = Clock::now() + kPatience;
    while (auto line = probe.line(deadline)) {
        if (!line->starts_with("PROBE ")) continue;
        auto report = nlohmann::json::parse(line->substr(6));
        if (report.value("what", "") == what) return report.contains("value") ? report["value"] : nlohmann::json();
        if (report.value("what", "") == "bootstrap-failed") ADD_FAILURE() << "sql_bootstrap failed: " << report.dump();
    }
    ADD_FAILURE() << "the page never reported " << what;
    return nlohmann::json();
}

// Every report up to and including the first one of `last`, in order.
std::vector<std::pair<std::string, nlohmann::json>> reports_until(Child& probe, const std::string& last) {
    std::vector<std::pair<std::string, nlohmann::json>> seen;
    auto deadline = Clock::now() + kPatience;
    while (auto line = probe.line(deadline)) {
        if (!line->starts_with("PROBE ")) continue;
        auto report = nlohmann::json::parse(line->substr(6));
        seen.emplace_back(report.value("what", ""), report.contains("value") ? report["value"] : nlohmann::json());
        if (seen.back().first == last) return seen;
    }
    ADD_FAILURE() << "the page never reported " << last;
    return seen;
}

// The first line of the child's output that starts with `prefix`, within the patience.
std::optional<std::string> line_starting(Child& child, std::string_view prefix) {
    for (auto deadline = Clock::now() + kPatience;;) {
        auto line = child.line(deadline);
        if (!line || line->starts_with(prefix)) return line;
    }
}

// The application's web processes (WebKit's, whose command name is cut to 15 characters).
std::vector<pid_t> web_processes(pid_t parent) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        // A process may end while it is read.
        const std::string stat = testing_support::proc_text(entry.path() / "stat");
        auto open = stat.find('(');
        auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
        auto name = stat.substr(open + 1, close - open - 1);
        auto rest = stat.substr(close + 4);  // ") S " precedes the parent's id
        if (name.starts_with("WebKitWebProces") && std::stoi(rest.substr(0, rest.find(' '))) == parent)
            found.push_back(std::stoi(entry.path().filename().string()));
    }
    return found;
}

// Whether the page in `home` wrote its local storage to disk within the patience: a page that
// got that far has long since started.
bool wait_for_page_storage(const fs::path& home) {
    const auto data = home / ".local/share/com.quorvane.sql";
    for (auto deadline = Clock::now() + kPatience; Clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
        std::error_code error;
        for (fs::recursive_directory_iterator it(data, error), end; !error && it != end; it.increment(error))
            if (it->path().extension() == ".localstorage") return true;
    }
    return false;
}

// One request to the AI-app endpoint at `url` ("http://127.0.0.1:PORT/mcp"): the whole response.
std::string post_mcp(const std::string& url, const std::string& body) {
    const auto authority = url.substr(7, url.find('/', 7) - 7);
    const int port = std::stoi(authority.substr(authority.find(':') + 1));
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string response;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "POST /mcp HTTP/1.1\r\nHost: " + authority +
                                    "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream"
                                    "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char chunk[4096];
            for (ssize_t got; (got = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) response.append(chunk, static_cast<size_t>(got));
        }
    }
    ::close(fd);
    return response;
}

std::string replace_spaces(std::string path) {
    for (size_t at = path.find(' '); at != std::string::npos; at = path.find(' ', at)) path.replace(at, 1, "%20");
    return path;
}

TEST_F(DesktopSmoke, ProbePageBridgeEventsStorageAndQuit) {
    auto home = desktop_->home("probe");
    auto env = desktop_->env(home);
    auto app_dir = home / ".local/share/com.quorvane.sql";

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        Child probe({QVSQL_PROBE}, env);
        // Local storage of the app origin survives the restart, even what was written just
        // before the approved exit.
        EXPECT_EQ(expect_report(probe, "storage"),
                  run == 0 ? nlohmann::json::parse(R"({"runs":null,"atQuit":null})")
                           : nlohmann::json::parse(R"({"runs":"1","atQuit":"1"})"));
        // The file dropped in the first run is on the recent list of the second.
        auto bootstrap = expect_report(probe, "bootstrap");
        EXPECT_EQ(bootstrap["sources"], nlohmann::json::array());
        EXPECT_EQ(bootstrap["profiles"], nlohmann::json::array());
        ASSERT_EQ(bootstrap["recent"].size(), run == 0 ? 0u : 1u);
        if (run == 1) {
            EXPECT_EQ(bootstrap["recent"][0]["name"], "dropped data.csv");
        }
        EXPECT_EQ(expect_report(probe, "unknown-command"), "command probe_missing not found");
        EXPECT_EQ(expect_report(probe, "async-error"), "This source is not open. Open it again from Explorer.");
        EXPECT_EQ(expect_report(probe, "version"), "0.1.4");
        EXPECT_EQ(expect_report(probe, "ready")["page"], "qvsql://app/index.html");

        auto window = desktop_->wait_for_window("Quorvane SQL", kPatience);
        ASSERT_TRUE(window) << "no window titled Quorvane SQL";
        EXPECT_EQ(desktop_->windows_titled("Quorvane SQL").size(), 1u);

        if (run == 0) {
            // Menu accelerators fire before the web view sees the key.
            desktop_->press(*window, "t", ControlMask);
            EXPECT_EQ(expect_report(probe, "menu"), "sql-new-query");
            // Alt and a menu's access key open it, and an item's access key chooses it.
            desktop_->press(*window, "f", Mod1Mask);
            desktop_->press(*window, "q", 0);
            EXPECT_EQ(expect_report(probe, "menu"), "sql-open-sql");

            // A native file dialog shows while a pool thread waits for it; closing it cancels,
            // and the command answers null.
            desktop_->press(*window, "o", ControlMask);
            EXPECT_EQ(expect_report(probe, "menu"), "sql-open");
            auto dialog = desktop_->wait_for_window("Open data or SQL", kPatience);
            ASSERT_TRUE(dialog) << "no file dialog";
            desktop_->ask_to_close(*dialog);
            EXPECT_EQ(expect_report(probe, "open"), nlohmann::json());

            // Files dragged from another application: the page sees the drag, WebKit does not
            // open the file, and the dropped file opens as a source.
            auto csv = home / "dropped data.csv";
            std::ofstream(csv) << "a,b\n1,2\n";
            std::string uris = "# from a file manager\r\nfile://" + replace_spaces(csv.string()) +
                               "\r\nfile://" + (home / "missing.csv").string() + "\r\n";
            EXPECT_TRUE(desktop_->drag(*window, uris, false));
            EXPECT_EQ(expect_report(probe, "drag-enter"), nlohmann::json::parse(R"({"type":"enter"})"));
            EXPECT_EQ(expect_report(probe, "drag-leave"), nlohmann::json::parse(R"({"type":"leave"})"));
            EXPECT_TRUE(desktop_->drag(*window, uris, true));
            auto seen = reports_until(probe, "dropped");
            ASSERT_FALSE(seen.empty());
            EXPECT_EQ(seen.front().first, "drag-enter");
            for (const auto& [what, value] : seen) EXPECT_NE(what, "drag-leave");  // a drop is no leave
            auto drop = std::find_if(seen.begin(), seen.end(), [](auto& r) { return r.first == "drag-drop"; });
            ASSERT_NE(drop, seen.end());
            EXPECT_EQ(drop->second["paths"], nlohmann::json({csv.string(), (home / "missing.csv").string()}));
            const auto& dropped = seen.back().second;
            ASSERT_EQ(dropped["sources"].size(), 1u);
            EXPECT_EQ(dropped["sources"][0]["name"], "dropped data.csv");
            EXPECT_EQ(dropped["sources"][0]["kind"], "csv");
            ASSERT_EQ(dropped["errors"].size(), 1u);

            // A second start hands over to the running instance and ends; no second window.
            Child second({QVSQL_PROBE}, env);
            EXPECT_EQ(second.wait(kPatience), 0);
            EXPECT_EQ(desktop_->windows_titled("Quorvane SQL").size(), 1u);
            EXPECT_FALSE(probe.exited());
        }

        if (run == 0) {
            // The close button reaches the page as "sql://quit-request"; the page's sql_quit
            // ends the process with status 0.
            desktop_->ask_to_close(*window);
            EXPECT_EQ(expect_report(probe, "quit-request"), nlohmann::json());
            EXPECT_EQ(probe.wait(kPatience), 0);
            continue;
        }

        // A restart is an exit request like any other: the page is asked, and only after its
        // sql_quit does the process end and the new one start (writing to the same output).
        desktop_->press(*window, "s", ControlMask);
        EXPECT_EQ(expect_report(probe, "menu"), "sql-save");
        EXPECT_EQ(expect_report(probe, "quit-request"), nlohmann::json());
        EXPECT_EQ(probe.wait(kPatience), 0);
        EXPECT_EQ(expect_report(probe, "storage"), nlohmann::json::parse(R"({"runs":"2","atQuit":"2"})"));
        EXPECT_EQ(expect_report(probe, "ready")["page"], "qvsql://app/index.html");
        auto restarted = desktop_->wait_for_window("Quorvane SQL", kPatience);
        ASSERT_TRUE(restarted);
        desktop_->ask_to_close(*restarted);
        EXPECT_EQ(expect_report(probe, "quit-request"), nlohmann::json());
        // The restarted process held the output open; it ends with it.
        EXPECT_FALSE(probe.line(Clock::now() + kPatience));
        EXPECT_TRUE(desktop_->windows_titled("Quorvane SQL").empty());
    }

    struct stat data {};
    ASSERT_EQ(::stat((app_dir / "webview").c_str(), &data), 0);
    EXPECT_EQ(data.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::exists(app_dir / ".window-state.json"));
}

// A crash or the out-of-memory killer ends the page's process: a new page comes (reading what
// the first one stored), and the window still closes through it.
TEST_F(DesktopSmoke, KilledPageProcessComesBackAndTheWindowStillCloses) {
    auto home = desktop_->home("killed");
    Child probe({QVSQL_PROBE}, desktop_->env(home));
    EXPECT_EQ(expect_report(probe, "storage"), nlohmann::json::parse(R"({"runs":null,"atQuit":null})"));
    expect_report(probe, "ready");
    auto processes = web_processes(probe.pid());
    ASSERT_FALSE(processes.empty()) << "no web process";
    for (pid_t pid : processes) ::kill(pid, SIGKILL);

    EXPECT_EQ(expect_report(probe, "storage")["runs"], "1");
    expect_report(probe, "ready");
    auto window = desktop_->wait_for_window("Quorvane SQL", kPatience);
    ASSERT_TRUE(window) << "no window titled Quorvane SQL";
    desktop_->ask_to_close(*window);
    EXPECT_EQ(expect_report(probe, "quit-request"), nlohmann::json());
    EXPECT_EQ(probe.wait(kPatience), 0);
}

// The probe page reloads itself when the first draft arrives, leaving it unanswered; the other
// drafts arrive while it reloads. Every one of them reaches the page and is answered by it.
TEST_F(DesktopSmoke, DraftsSentWhileThePageReloadsAllReachIt) {
    auto home = desktop_->home("drafts");
    Child probe({QVSQL_PROBE, "--drafts"}, desktop_->env(home));
    auto ready = expect_report(probe, "ready");
    ASSERT_TRUE(ready["mcp"].is_string()) << ready.dump();
    const std::string url = ready["mcp"];
    const std::string source = ready["source"];

    std::vector<std::future<std::string>> calls;
    for (int i = 0; i < 50; ++i)
        calls.push_back(std::async(std::launch::async, [&url, &source, i] {
            const nlohmann::json request = {
                {"jsonrpc", "2.0"},
                {"id", i},
                {"method", "tools/call"},
                {"params",
                 {{"name", "create_sql_query"}, {"arguments", {{"source", source}, {"query", "SELECT " + std::to_string(i)}}}}}};
            return post_mcp(url, request.dump());
        }));
    std::set<std::string> answers;
    for (auto& call : calls) {
        const auto response = call.get();
        const auto split = response.find("\r\n\r\n");
        ASSERT_NE(split, std::string::npos) << response;
        const auto body = nlohmann::json::parse(response.substr(split + 4), nullptr, false);
        ASSERT_TRUE(body.is_object()) << response;
        const auto text = body["result"]["content"][0].value("text", "");
        EXPECT_TRUE(text.starts_with("drafted call-")) << response;
        answers.insert(text);
    }
    EXPECT_EQ(answers.size(), 50u);
    expect_report(probe, "ready");  // the page did reload

    auto window = desktop_->wait_for_window("Quorvane SQL", kPatience);
    ASSERT_TRUE(window);
    desktop_->ask_to_close(*window);
    EXPECT_EQ(probe.wait(kPatience), 0);
}

// Started from a desktop menu nobody sees standard error: a failed start shows the same text in
// a dialog, and the program ends once the user has closed it. The damaged file stays as it was.
TEST_F(DesktopSmoke, FailedStartShowsItsMessageInADialogBeforeEnding) {
    auto home = desktop_->home("damaged");
    auto app_dir = home / ".local/share/com.quorvane.sql";
    fs::create_directories(app_dir);
    std::ofstream(app_dir / "sources.json") << "{damaged";
    Child app({"/bin/sh", "-c", "exec \"$0\" 2>&1", QVSQL_APP}, desktop_->env(home));
    auto failure = line_starting(app, "Failed to setup app: ");
    ASSERT_TRUE(failure) << "no start-up failure on standard error";
    EXPECT_TRUE(failure->starts_with("Failed to setup app: Could not restore recent files: ")) << *failure;

    auto dialog = desktop_->wait_for_window("Quorvane SQL", kPatience);
    ASSERT_TRUE(dialog) << "no dialog";
    EXPECT_FALSE(app.exited());
    desktop_->ask_to_close(*dialog);
    EXPECT_EQ(app.wait(kPatience), 101);
    std::ifstream in(app_dir / "sources.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{damaged");
}

TEST_F(DesktopSmoke, RealApplicationOpensItsWindowAndQuitsThroughThePage) {
    for (bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "page process killed" : "as started");
        auto home = desktop_->home(killed ? "real-killed" : "real");
        Child app({QVSQL_APP}, desktop_->env(home));
        auto window = desktop_->wait_for_window("Quorvane SQL", kPatience);
        ASSERT_TRUE(window) << "no window titled Quorvane SQL";
        if (killed) {
            // Whether the close comes while no page can answer or once the new page listens, it
            // ends the program. The page is killed once it has stored something: WebKit ends the
            // whole program when a page process dies before it has told its own id, which a
            // loaded machine makes a long moment, and which is no quit rule of ours.
            ASSERT_TRUE(wait_for_page_storage(home)) << "the page stored nothing";
            auto processes = web_processes(app.pid());
            ASSERT_FALSE(processes.empty()) << "no web process";
            for (pid_t pid : processes) ::kill(pid, SIGKILL);
        }

        // Asked once, at once, while the interface may still be loading: the request waits for
        // the page, which answers with sql_quit.
        desktop_->ask_to_close(*window);
        EXPECT_EQ(app.wait(kPatience), 0);
        EXPECT_TRUE(fs::is_directory(home / ".local/share/com.quorvane.sql"));
    }
}

TEST_F(DesktopSmoke, EndingSignalShutsTheApplicationDownAsQuittingDoes) {
    auto home = desktop_->home("signalled");
    // A tunnel folder of an earlier run that was killed: gone once the application has started.
    std::string left = "/tmp/qvsql-ssh-XXXXXX";
    ASSERT_TRUE(::mkdtemp(left.data()));
    Child app({QVSQL_APP}, desktop_->env(home));
    auto window = desktop_->wait_for_window("Quorvane SQL", kPatience);
    ASSERT_TRUE(window) << "no window titled Quorvane SQL";
    EXPECT_FALSE(fs::exists(left));

    // No quit approval: the shutdown runs (it saves the window state) and the process ends by
    // the signal it was sent.
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(kPatience), 128 + SIGTERM);
    EXPECT_TRUE(fs::exists(home / ".local/share/com.quorvane.sql/.window-state.json"));
    std::error_code ignored;
    fs::remove_all(left, ignored);
}

TEST_F(DesktopSmoke, SavedGeometryPlacesTheWindowAndIsSavedAgain) {
    auto home = desktop_->home("geometry");
    auto app_dir = home / ".local/share/com.quorvane.sql";
    fs::create_directories(app_dir);
    std::ofstream(app_dir / ".window-state.json")
        << R"({"main":{"width":1000,"height":700,"x":50,"y":60,"maximized":false,"visible":true,)"
           R"("decorated":true,"fullscreen":false}})";
    Child app({QVSQL_APP}, desktop_->env(home));
    auto window = desktop_->wait_for_window("Quorvane SQL", kPatience);
    ASSERT_TRUE(window) << "no window titled Quorvane SQL";
    EXPECT_EQ(desktop_->geometry(*window), (std::array{50, 60, 1000, 700}));

    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(kPatience), 128 + SIGTERM);
    std::ifstream in(app_dir / ".window-state.json");
    auto saved = nlohmann::json::parse(in, nullptr, false)["main"];
    EXPECT_EQ(saved["width"], 1000) << saved.dump();
    EXPECT_EQ(saved["height"], 700) << saved.dump();
}

// Whether the process is gone (or only a zombie), within the patience.
bool ends(pid_t pid) {
    for (auto deadline = Clock::now() + kPatience; Clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
        const std::string stat = testing_support::proc_text("/proc/" + std::to_string(pid) + "/stat");
        if (stat.empty()) return true;
        auto close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') return true;
    }
    return false;
}

// The out-of-memory killer ends the page's process while a query without end runs: the page
// that started it is gone, and the new one can neither see nor cancel it. The query is cancelled
// with its page, so the new page's quit goes through.
TEST_F(DesktopSmoke, PageKilledMidQueryLeavesTheQuitWithinReach) {
    auto home = desktop_->home("killed-mid-query");
    Child probe({QVSQL_PROBE, "--long-query"}, desktop_->env(home));
    expect_report(probe, "query-running");
    for (pid_t pid : web_processes(probe.pid())) ::kill(pid, SIGKILL);

    EXPECT_EQ(expect_report(probe, "storage")["runs"], "1");
    expect_report(probe, "ready");
    auto window = desktop_->wait_for_window("Quorvane SQL", kPatience);
    ASSERT_TRUE(window) << "no window titled Quorvane SQL";
    desktop_->ask_to_close(*window);
    EXPECT_EQ(reports_until(probe, "quit-request").back().first, "quit-request");
    EXPECT_EQ(probe.wait(kPatience), 0);
}

// A page that stops answering (here its process is stopped) must not keep the window open:
// asked to close or to quit, the program finds the page silent and goes on as for a page that is
// gone, and the stopped process does not outlive it.
TEST_F(DesktopSmoke, HungPageStillLetsTheWindowCloseAndQuit) {
    for (bool by_key : {false, true}) {
        SCOPED_TRACE(by_key ? "Ctrl+Q" : "close button");
        auto home = desktop_->home(by_key ? "hung-quit" : "hung-close");
        Child probe({QVSQL_PROBE}, desktop_->env(home));
        expect_report(probe, "ready");
        auto window = desktop_->wait_for_window("Quorvane SQL", kPatience);
        ASSERT_TRUE(window) << "no window titled Quorvane SQL";
        auto processes = web_processes(probe.pid());
        ASSERT_FALSE(processes.empty()) << "no web process";
        for (pid_t pid : processes) ::kill(pid, SIGSTOP);

        if (by_key) desktop_->press(*window, "q", ControlMask);
        else desktop_->ask_to_close(*window);
        EXPECT_EQ(probe.wait(kPatience), 0);
        for (pid_t pid : processes) EXPECT_TRUE(ends(pid)) << "web process " << pid << " outlived the program";
    }
}

// A page that stops answering while its query runs can neither finish nor cancel it: the program
// asks natively. Closing the question (or Wait) keeps the query and the window; Quit Anyway ends
// both, and the stopped page process with them.
TEST_F(DesktopSmoke, HungPageWithARunningQueryAsksBeforeQuitting) {
    constexpr const char* kQuestion = "Quorvane SQL is not responding";
    auto home = desktop_->home("hung-mid-query");
    Child probe({QVSQL_PROBE, "--long-query"}, desktop_->env(home));
    expect_report(probe, "query-running");
    auto window = desktop_->wait_for_window("Quorvane SQL", kPatience);
    ASSERT_TRUE(window) << "no window titled Quorvane SQL";
    auto processes = web_processes(probe.pid());
    ASSERT_FALSE(processes.empty()) << "no web process";
    for (pid_t pid : processes) ::kill(pid, SIGSTOP);

    desktop_->ask_to_close(*window);
    auto question = desktop_->wait_for_window(kQuestion, kPatience);
    ASSERT_TRUE(question) << "no question once the page was found silent";
    desktop_->ask_to_close(*question);
    for (auto deadline = Clock::now() + kPatience; !desktop_->windows_titled(kQuestion).empty() && Clock::now() < deadline;)
        std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(desktop_->windows_titled(kQuestion).empty()) << "closing the question left it up";
    EXPECT_FALSE(probe.exited());

    desktop_->press(*window, "q", ControlMask);
    question = desktop_->wait_for_window(kQuestion, kPatience);
    ASSERT_TRUE(question) << "no question for Ctrl+Q";
    desktop_->press(*question, "q", Mod1Mask);
    EXPECT_EQ(probe.wait(kPatience), 0);
    for (pid_t pid : processes) EXPECT_TRUE(ends(pid)) << "web process " << pid << " outlived the program";
}

// Without a session bus nothing can hand a second start over to the first: the lock in the
// application directory stops it with a message, and the first window goes on alone.
TEST_F(DesktopSmoke, SecondStartWithoutASessionBusLeavesOneWindow) {
    auto home = desktop_->home("no-bus");
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    std::vector<std::string> env;
    for (const auto& entry : desktop_->env(home))
        if (!entry.starts_with("DBUS_SESSION_BUS_ADDRESS=") && !entry.starts_with("XDG_RUNTIME_DIR="))
            env.push_back(entry);
    env.push_back("XDG_RUNTIME_DIR=" + (home / "run").string());

    Child first({QVSQL_APP}, env);
    auto window = desktop_->wait_for_window("Quorvane SQL", kPatience);
    ASSERT_TRUE(window) << "no window titled Quorvane SQL";
    Child second({"/bin/sh", "-c", "exec \"$0\" 2>&1", QVSQL_APP}, env);
    auto failure = line_starting(second, "Failed to setup app: ");
    ASSERT_TRUE(failure) << "the second start did not say why it stopped";
    EXPECT_EQ(*failure, "Failed to setup app: Quorvane SQL is already running for this user. Use its window, or quit "
                        "it before starting it again.");
    // Its message comes in a dialog of its own; once that is closed, only the first window is left.
    for (auto deadline = Clock::now() + kPatience;
         desktop_->windows_titled("Quorvane SQL").size() < 2 && Clock::now() < deadline;)
        std::this_thread::sleep_for(100ms);
    for (Window shown : desktop_->windows_titled("Quorvane SQL"))
        if (shown != *window) desktop_->ask_to_close(shown);
    EXPECT_EQ(second.wait(kPatience), 101);
    EXPECT_EQ(desktop_->windows_titled("Quorvane SQL"), std::vector<Window>{*window});
    EXPECT_FALSE(first.exited());

    desktop_->ask_to_close(*window);
    EXPECT_EQ(first.wait(kPatience), 0);
}

// A page process that keeps ending right after it started is not loaded again without end; the
// program says so, and the window still closes.
TEST_F(DesktopSmoke, PageThatKeepsCrashingIsGivenUpAndTheWindowCloses) {
    auto home = desktop_->home("crash-loop");
    Child app({"/bin/sh", "-c", "exec \"$0\" 2>&1", QVSQL_PROBE}, desktop_->env(home));
    // Each time the page is up again its process ends.
    for (int end = 0; end < 3; ++end) {
        expect_report(app, "ready");
        for (pid_t pid : web_processes(app.pid())) ::kill(pid, SIGKILL);
    }
    auto given_up = line_starting(app, "The page of Quorvane SQL stopped");
    ASSERT_TRUE(given_up) << "no word that the page is given up";
    EXPECT_EQ(*given_up, "The page of Quorvane SQL stopped 3 times within a minute; it is not loaded again.");
    auto window = desktop_->wait_for_window("Quorvane SQL", kPatience);
    ASSERT_TRUE(window);
    desktop_->ask_to_close(*window);
    EXPECT_EQ(app.wait(kPatience), 0);
}

// A state file nested far past what any reader of ours takes: the window opens, the end of the
// program writes a fresh file rather than crashing on the old one.
TEST_F(DesktopSmoke, DeeplyNestedWindowStateIsReplacedAtTheEnd) {
    auto home = desktop_->home("deep-state");
    auto app_dir = home / ".local/share/com.quorvane.sql";
    fs::create_directories(app_dir);
    std::ofstream(app_dir / ".window-state.json")
        << R"({"other":)" << std::string(200'000, '[') << std::string(200'000, ']') << "}";
    Child app({QVSQL_APP}, desktop_->env(home));
    auto window = desktop_->wait_for_window("Quorvane SQL", kPatience);
    ASSERT_TRUE(window) << "no window titled Quorvane SQL";
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(kPatience), 128 + SIGTERM);
    std::ifstream in(app_dir / ".window-state.json");
    auto saved = nlohmann::json::parse(in, nullptr, false);
    ASSERT_TRUE(saved.is_object());
    EXPECT_TRUE(saved["main"].contains("width")) << saved.dump();
    EXPECT_FALSE(saved.contains("other"));
}

// With no display to open the failure names what was missing.
TEST_F(DesktopSmoke, WithoutADisplayTheFailureSaysWhy) {
    auto home = desktop_->home("no-display");
    std::vector<std::string> env;
    for (const auto& entry : desktop_->env(home))
        if (!entry.starts_with("DISPLAY=")) env.push_back(entry);
    Child app({"/bin/sh", "-c", "exec \"$0\" 2>&1", QVSQL_APP}, env);
    EXPECT_EQ(app.line(Clock::now() + kPatience),
              "Could not start Quorvane SQL: cannot open display: neither DISPLAY nor WAYLAND_DISPLAY is set");
    EXPECT_EQ(app.wait(kPatience), 101);
}

}  // namespace
