// Runs a piece of a test without the privilege to read every folder: as root (which lists any
// folder) in a child process that has taken the identity of nobody, else in a child as it is.
// What the piece returns comes back as text; a child that could not give it up says so.
#ifndef UNPRIVILEGED_H
#define UNPRIVILEGED_H

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace unittest {

inline std::string Unprivileged(const std::function<std::string()>& piece) {
    int ends[2];
    if (pipe(ends) != 0) return "(no pipe)";
    pid_t child = fork();
    if (child < 0) return "(no child)";
    if (child == 0) {
        close(ends[0]);
        bool dropped = geteuid() != 0 || (setgid(65534) == 0 && setuid(65534) == 0);
        std::string said = dropped ? piece() : "(still privileged)";
        ssize_t n = write(ends[1], said.data(), said.size());
        _exit(n == static_cast<ssize_t>(said.size()) ? 0 : 1);
    }
    close(ends[1]);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<size_t>(n));
    close(ends[0]);
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        said += "(the child failed)";
    return said;
}

} // namespace unittest

#endif
