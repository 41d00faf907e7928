#include "server/ConsoleOut.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace console_out_test {

namespace {

// What the console shows for the calls made by Body, once every line is out.
template <class F>
std::string Captured(F Body) {
  FlushConsole();
  testing::internal::CaptureStdout();
  Body();
  FlushConsole();
  return testing::internal::GetCapturedStdout();
}

TEST(ConsoleOutTest, PostedAndWrittenLinesKeepTheirOrder) {
  EXPECT_EQ(Captured([] {
              PostConsoleLine("backend: a");
              PostConsoleLine("backend: b");
              WriteConsoleLine("Cancelling requests [1]");  // follows the lines posted before it
              PostConsoleLine("");
              PostConsoleLine("backend: c");
            }),
            "backend: a\nbackend: b\nCancelling requests [1]\n\nbackend: c\n");
}

TEST(ConsoleOutTest, LinesOfManyThreadsStayWholeAndInOrder) {
  constexpr int Threads = 8, Lines = 2000;
  std::string out = Captured([] {
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
      threads.emplace_back([t] {
        for (int i = 0; i < Lines; ++i) {
          std::string line = "worker " + std::to_string(t) + " line " + std::to_string(i) + std::string(40, '.');
          // Now and then a line that waits until it is out.
          if (i % 97 == 0)
            WriteConsoleLine(line);
          else
            PostConsoleLine(line);
        }
      });
    for (auto& th : threads) th.join();
  });
  std::vector<int> next(Threads, 0);
  std::istringstream in(out);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    int t = -1, i = -1;
    char dots[64] = {};
    ASSERT_EQ(std::sscanf(line.c_str(), "worker %d line %d%63s", &t, &i, dots), 3) << line;
    ASSERT_TRUE(t >= 0 && t < Threads) << line;
    EXPECT_EQ(std::string(dots), std::string(40, '.')) << line;
    EXPECT_EQ(i, next[size_t(t)]++) << line;
    ++count;
  }
  EXPECT_EQ(count, Threads * Lines);
}

// A child of fork has none of the parent's threads: it writes its lines itself instead of
// handing them to a writer thread that is not there. (The child ends with _exit: running
// every static destructor in the child of a threaded process may wait on locks that
// threads of the parent held at the fork, whatever this unit does.)
TEST(ConsoleOutTest, AForkedChildWritesItsOwnLines) {
  Captured([] { PostConsoleLine("the writer thread runs"); });
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  std::fflush(stdout);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(10);  // a hang ends the child with SIGALRM
    dup2(p[1], STDOUT_FILENO);
    close(p[0]);
    close(p[1]);
    PostConsoleLine("child: posted");
    WriteConsoleLine("child: written");
    std::fflush(stdout);
    _exit(7);
  }
  close(p[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  close(p[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
  EXPECT_EQ(out, "child: posted\nchild: written\n");
}

}  // namespace

}  // namespace console_out_test
