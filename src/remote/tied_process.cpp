#include "remote/tied_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "common/os_error.hpp"

extern char** environ;

namespace remote {
namespace {

struct Request {
    const char* path;
    char* const* argv;
    int err;
    pid_t pid = -1;
    int error = 0;
    bool done = false;
};

// The kernel's parent-death signal follows the thread that forked, not the process, and the
// command threads end when idle. So every child is forked by this one thread, which lives as
// long as the process. It is never destroyed: nothing at exit waits on it.
class Spawner {
public:
    static Spawner& get() {
        static Spawner* spawner = new Spawner;
        return *spawner;
    }

    void run(Request& request) {
        std::unique_lock lock(mutex_);
        queue_.push_back(&request);
        changed_.notify_all();
        changed_.wait(lock, [&] { return request.done; });
    }

private:
    Spawner() { std::thread([this] { serve(); }).detach(); }

    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return !queue_.empty(); });
            Request* request = queue_.front();
            queue_.pop_front();
            lock.unlock();
            fork_child(*request);
            lock.lock();
            request->done = true;
            changed_.notify_all();
        }
    }

    static void fork_child(Request& r) {
        const pid_t parent = ::getpid();
        // The child reports a failed exec through this pipe; a successful exec closes it.
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) {
            r.error = errno;
            return;
        }
        const pid_t pid = ::fork();
        if (pid == 0) exec_child(r, parent, report[1]);
        ::close(report[1]);
        if (pid < 0) {
            r.error = errno;
            ::close(report[0]);
            return;
        }
        int error = 0;
        ssize_t got;
        do {
            got = ::read(report[0], &error, sizeof error);
        } while (got < 0 && errno == EINTR);
        ::close(report[0]);
        if (got == static_cast<ssize_t>(sizeof error)) {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            r.error = error;
            return;
        }
        r.pid = pid;
    }

    // Runs in the new child: system calls only, no allocation, no lock.
    [[noreturn]] static void exec_child(const Request& r, pid_t parent, int report) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have ended before the line above took effect.
        if (::getppid() != parent) ::_exit(127);
        ::setpgid(0, 0);
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &standard, nullptr);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        int null = ::open("/dev/null", O_RDWR);
        if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(r.err, 2) < 0) {
            int error = errno;
            (void)!::write(report, &error, sizeof error);
            ::_exit(127);
        }
        if (report > 3) ::close_range(3, report - 1, 0);
        ::close_range(report + 1, ~0U, 0);
        ::execve(r.path, r.argv, environ);
        int error = errno;
        (void)!::write(report, &error, sizeof error);
        ::_exit(127);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Request*> queue_;
};

// The first executable regular file named `program` in the search path's folders.
common::Result<std::string> find_program(const std::string& program) {
    const char* search = std::getenv("PATH");
    std::string_view folders = search ? search : "/usr/bin:/bin";
    int error = ENOENT;
    while (true) {
        auto colon = folders.find(':');
        std::string_view folder = folders.substr(0, colon);
        std::string candidate = (folder.empty() ? std::string(".") : std::string(folder)) + "/" + program;
        struct stat info;
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
            error = EACCES;
        }
        if (colon == std::string_view::npos) break;
        folders.remove_prefix(colon + 1);
    }
    return common::fail(common::os_error_text(error));
}

}  // namespace

common::Result<pid_t> spawn_tied(const std::string& program, const std::vector<std::string>& arguments, int err) {
    auto path = find_program(program);
    if (!path) return common::fail(path.error());
    std::vector<std::string> owned{program};
    owned.insert(owned.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    Request request{path->c_str(), argv.data(), err};
    Spawner::get().run(request);
    if (request.pid < 0) return common::fail(common::os_error_text(request.error));
    return request.pid;
}

}  // namespace remote
