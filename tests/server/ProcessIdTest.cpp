// The program's getpid keeps the id (server/zmqobjects.cpp); every way a child process can
// begin in this program must still see its own id, and no child may change its parent's.
#include <gtest/gtest.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "server/zmqobjects.h"

extern char** environ;

namespace {

pid_t KernelId() { return pid_t(syscall(SYS_getpid)); }

// What a fork handler saw in the child: getpid's answer and the kernel's.
int gHandlerPipe = -1;

void RecordInChild() {
  if (gHandlerPipe < 0) return;
  const pid_t seen[2] = {getpid(), KernelId()};
  if (write(gHandlerPipe, seen, sizeof seen) != sizeof seen) _exit(3);
}

// Registered before any of the program's static initialisers run, so that this child handler
// runs first in a child, before anything the program may register for itself.
__attribute__((constructor(101))) void RegisterEarlyForkHandler() { pthread_atfork(nullptr, nullptr, RecordInChild); }

// Waits for the child and returns its exit status (-1 when it did not exit).
int Reap(pid_t Child) {
  int status = 0;
  while (waitpid(Child, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ProcessId : public ::testing::Test {
 protected:
  void SetUp() override {
    int major = 0, minor = 0, patch = 0;
    ZMQVersion(major, minor, patch);  // the unit that defines getpid is part of this program
    ASSERT_EQ(getpid(), KernelId());
  }
  void TearDown() override { EXPECT_EQ(getpid(), KernelId()) << "a child changed the parent's id"; }
};

TEST_F(ProcessId, ForkChildSeesItsOwnIdFromItsFirstCall) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  gHandlerPipe = fds[1];
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The early handler has written; now the child's own calls, and a grandchild's.
    const pid_t seen[2] = {getpid(), KernelId()};
    if (write(fds[1], seen, sizeof seen) != sizeof seen) _exit(3);
    const pid_t grandchild = fork();
    if (grandchild == 0) _exit(getpid() == KernelId() && getppid() == seen[1] ? 0 : 4);
    _exit(Reap(grandchild));
  }
  gHandlerPipe = -1;
  close(fds[1]);
  pid_t seen[4] = {};
  size_t got = 0;
  while (got < sizeof seen) {
    const ssize_t n = read(fds[0], reinterpret_cast<char*>(seen) + got, sizeof seen - got);
    if (n <= 0) break;
    got += size_t(n);
  }
  close(fds[0]);
  EXPECT_EQ(Reap(child), 0);
  ASSERT_EQ(got, sizeof seen);
  EXPECT_EQ(seen[0], child) << "a fork handler registered first saw another id";
  EXPECT_EQ(seen[1], child);
  EXPECT_EQ(seen[2], child);
  EXPECT_EQ(seen[3], child);
}

TEST_F(ProcessId, VforkChildThatAsksLeavesTheParentsId) {
  const pid_t parent = getpid();
  const pid_t child = vfork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Outside what vfork allows, as a careless library might do it: the answer is the
    // parent's, and nothing is written into the shared memory.
    _exit(getpid() == parent ? 0 : 5);
  }
  EXPECT_EQ(Reap(child), 0);
  EXPECT_EQ(getpid(), parent);
}

// Children that run another program: their own id, as their shell reports it, is the one
// the parent was given, and the parent's id stays.
TEST_F(ProcessId, SpawnedSystemAndPopenChildren) {
  char path[] = "/tmp/pwk-pid-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::string file = path;

  pid_t spawned = 0;
  const std::string script = "echo $$ > " + file;
  const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
  ASSERT_EQ(posix_spawn(&spawned, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  EXPECT_EQ(Reap(spawned), 0);
  FILE* in = std::fopen(file.c_str(), "r");
  ASSERT_NE(in, nullptr);
  long said = 0;
  EXPECT_EQ(std::fscanf(in, "%ld", &said), 1);
  std::fclose(in);
  EXPECT_EQ(said, long(spawned));

  // system and popen: the child's parent is this process, as the child sees it.
  const std::string parentOf = "echo $PPID > " + file;
  EXPECT_EQ(std::system(("exec /bin/sh -c '" + parentOf + "'").c_str()), 0);
  in = std::fopen(file.c_str(), "r");
  ASSERT_NE(in, nullptr);
  said = 0;
  EXPECT_EQ(std::fscanf(in, "%ld", &said), 1);
  std::fclose(in);
  EXPECT_EQ(said, long(KernelId()));

  FILE* pipe = popen("echo $PPID", "r");
  ASSERT_NE(pipe, nullptr);
  said = 0;
  EXPECT_EQ(std::fscanf(pipe, "%ld", &said), 1);
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(said, long(KernelId()));
  std::remove(file.c_str());
}

}  // namespace
