// Running a piece of a test in a child process whose world differs from the test's: without
// the right to bypass file permissions, or with a small private tmpfs mounted over a folder.
// The child's own checks come back as text: empty when all held, else what went wrong.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

namespace testsupport {

namespace child_detail {

inline bool WriteProcFile(const char* Name, const std::string& Text) {
  const int fd = ::open(Name, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, Text.data(), Text.size()) == ssize_t(Text.size());
  ::close(fd);
  return ok;
}

// Forks; the child runs Setup (false: "cannot", exit 77) and then Body, whose text reaches the
// parent through a pipe. nullopt when the child could not set up its world.
inline std::optional<std::string> Run(const std::function<bool()>& Setup, const std::function<std::string()>& Body) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
  const pid_t pid = ::fork();
  if (pid < 0) return std::string("fork: ") + std::strerror(errno);
  if (pid == 0) {
    ::close(fds[0]);
    if (!Setup()) ::_exit(77);
    std::string text;
    try {
      text = Body();
    } catch (const std::exception& e) {
      text = std::string("exception: ") + e.what();
    } catch (...) {
      text = "unknown exception";
    }
    (void)!::write(fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, size_t(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return std::nullopt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child ended abnormally: " + text;
  return text;
}

}  // namespace child_detail

// Body in a child process that file permissions bind: as root in a user namespace of its
// own without any mapped id (its capabilities then reach no file), otherwise as it is.
// nullopt when root cannot leave its privileges here.
inline std::optional<std::string> RunWithoutPrivileges(const std::function<std::string()>& Body) {
  return child_detail::Run([] { return ::geteuid() != 0 || ::unshare(CLONE_NEWUSER) == 0; }, Body);
}

// Body in a child process that has a tmpfs of Bytes bytes mounted over Folder, in a user and
// mount namespace of its own (this process's ids mapped to themselves' root). nullopt when
// this machine allows no such namespace.
inline std::optional<std::string> RunOnSmallTmpfs(const std::string& Folder, size_t Bytes,
                                                  const std::function<std::string()>& Body) {
  return child_detail::Run(
      [&] {
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
        if (!child_detail::WriteProcFile("/proc/self/setgroups", "deny") ||
            !child_detail::WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !child_detail::WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
          return false;
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
        const std::string options = "size=" + std::to_string(Bytes);
        return ::mount("none", Folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
      },
      Body);
}

// Fills the file system of Folder: writes zeros to Folder/fill until it is full.
inline void FillFileSystem(const std::string& Folder) {
  const int fd = ::open((Folder + "/fill").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  static const char zeros[4096] = {};
  while (::write(fd, zeros, sizeof zeros) > 0) {
  }
  ::close(fd);
}

}  // namespace testsupport
