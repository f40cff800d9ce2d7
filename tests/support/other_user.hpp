#pragma once
// Runs a piece of a test as another local user (nobody), for checks of who may connect.
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace testing_support {

inline bool can_act_as_other_user() { return ::geteuid() == 0; }

// A child process running `work` as uid and gid 65534 while the test goes on. `work` writes to
// the descriptor it is given, and the test reads that text as it comes. The child keeps no other
// descriptor of the test's: a listener it held on to would outlive the test's own close. Needs
// root.
class OtherUserChild {
public:
    explicit OtherUserChild(const std::function<void(int out)>& work) {
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            if (::dup2(pipe_fds[1], 3) != 3) ::_exit(2);
            ::close_range(4, ~0U, 0);
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
            work(3);
            ::_exit(0);
        }
        ::close(pipe_fds[1]);
        from_child_ = pipe_fds[0];
    }
    OtherUserChild(const OtherUserChild&) = delete;
    OtherUserChild& operator=(const OtherUserChild&) = delete;
    ~OtherUserChild() { (void)finished(); }

    // The child's text up to and including `end`, or all of it when `end` is 0; nothing when
    // the child stopped writing first.
    std::optional<std::string> read_until(char end = 0) {
        std::string text;
        char c;
        while (from_child_ >= 0 && ::read(from_child_, &c, 1) == 1) {
            text.push_back(c);
            if (end != 0 && c == end) return text;
        }
        if (end != 0) return std::nullopt;
        return text;
    }

    // Waits for the child; true when it ran to its end.
    bool finished() {
        if (from_child_ >= 0) ::close(std::exchange(from_child_, -1));
        if (pid_ <= 0) return false;
        int status = 0;
        const bool waited = ::waitpid(std::exchange(pid_, -1), &status, 0) > 0;
        return waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    pid_t pid_ = -1;
    int from_child_ = -1;
};

// `work`'s text, produced in a child process running as uid and gid 65534; nothing when the
// child could not switch user or hand its text back. Needs root.
inline std::optional<std::string> as_other_user(const std::function<std::string()>& work) {
    OtherUserChild child([&](int out) {
        const std::string text = work();
        if (::write(out, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(3);
    });
    auto text = child.read_until();
    if (!child.finished()) return std::nullopt;
    return text;
}

}  // namespace testing_support
