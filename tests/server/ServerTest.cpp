/*
 * Exercises the port file, the server threads, the port ranges and the whole server phase against
 * real files, processes and sockets. The port file cases work in temporary folders and use forked
 * children to make process ids that are ended, unreaped, running another program or running this
 * one. The later cases go from a bare server thread, through option parsing, to RunServer on the
 * test's own thread with a second thread playing the client. Arguments, TMPDIR and the main
 * thread's stop state belong to the whole process, so the fixture saves them before each such test
 * and puts them back afterwards.
 */
#include "server/App.Server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zmq.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "json/jsonobject.h"
#include "platform/MainThread.h"
#include "tests/support/TestSupport.h"

namespace server_test {

namespace fs = std::filesystem;

namespace {

std::string PortFileName(const testsupport::TempDir& dir) {
  return dir.File("pwk_" + std::to_string(getpid()) + ".json");
}

// Directory iteration has no fixed order, so the names are sorted; a list compared with this one
// must be sorted too.
std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PortFileTest, WrittenCompactWithMode0600AndRemoved) {
  testsupport::TempDir dir;
  auto file = WritePortFile(50001, 50002, dir.Path().string());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->FileName(), PortFileName(dir));
  EXPECT_EQ(testsupport::ReadFile(file->FileName()), "{\"default\":50001,\"control\":50002}");
  struct stat st {};
  ASSERT_EQ(stat(file->FileName().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The exact listing also proves that no staging file stays beside the finished one.
  EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{"pwk_" + std::to_string(getpid()) + ".json"});
  // Dropping the returned object is what deletes the file; nothing here calls Remove.
  file.reset();
  EXPECT_TRUE(Listing(dir.Path()).empty());
}

TEST(PortFileTest, ReplacesAStaleFileOfTheSameName) {
  testsupport::TempDir dir;
  testsupport::WriteFile(PortFileName(dir), "{\"default\":1,\"control\":2}");
  auto file = WritePortFile(60000, 60001, dir.Path().string());
  EXPECT_EQ(testsupport::ReadFile(PortFileName(dir)), "{\"default\":60000,\"control\":60001}");
}

// The first two staging names are occupied, one by a link and one by a plain file. Writing through
// the link would change the victim, and reusing the second name would lose its text, so the writer
// must pass over both and still leave no staging file of its own.
TEST(PortFileTest, TakenStagingNamesAndPlantedLinksAreSkipped) {
  testsupport::TempDir dir;
  testsupport::TempDir elsewhere;
  std::string victim = elsewhere.File("victim");
  testsupport::WriteFile(victim, "keep me");
  fs::create_symlink(victim, dir.Path() / "pwk0000.tmp");
  testsupport::WriteFile(dir.File("pwk0001.tmp"), "someone's");
  auto file = WritePortFile(50001, 50002, dir.Path().string());
  EXPECT_EQ(testsupport::ReadFile(victim), "keep me");
  EXPECT_EQ(testsupport::ReadFile(dir.File("pwk0001.tmp")), "someone's");
  EXPECT_EQ(Listing(dir.Path()),
            (std::vector<std::string>{"pwk0000.tmp", "pwk0001.tmp", "pwk_" + std::to_string(getpid()) + ".json"}));
}

TEST(PortFileTest, MissingFoldersAreCreated) {
  testsupport::TempDir dir;
  std::string nested = (dir.Path() / "a" / "b").string();  // no trailing delimiter
  auto file = WritePortFile(1, 2, nested);
  EXPECT_TRUE(fs::exists(fs::path(nested) / ("pwk_" + std::to_string(getpid()) + ".json")));
}

TEST(PortFileTest, FailuresRaiseAndLeaveNothingBehind) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.File("plain"), "x");
  // A plain file stands where a parent folder is needed, so creating the folder fails even for
  // root.
  EXPECT_THROW(WritePortFile(1, 2, dir.File("plain") + "/sub"), EFCreateError);

  // The final name is taken by a folder: the rename fails and the staging file goes.
  fs::create_directory(PortFileName(dir));
  // With something inside, the folder cannot be cleared away by a simple remove, so the final name
  // stays taken.
  testsupport::WriteFile(fs::path(PortFileName(dir)) / "inside", "x");
  EXPECT_THROW(WritePortFile(1, 2, dir.Path().string()), EFCreateError);
  EXPECT_FALSE(fs::exists(dir.File("pwk0000.tmp")));
}

// A child process for the stale port file cases; killed and collected when it goes.
class TChild {
 public:
  // Runs Body in a forked child that never returns from it.
  explicit TChild(const std::function<void()>& Body) {
    // A failed fork leaves -1 here, which Reap treats as nothing to collect.
    FPid = fork();
    if (FPid == 0) {
      Body();
      // _exit skips the exit handlers and static destructors copied from the test process, and
      // keeps the child from running on into the rest of the test.
      _exit(0);
    }
  }
  ~TChild() { Reap(SIGKILL); }
  pid_t Pid() const { return FPid; }
  // With no signal this blocks until the child ends by itself, so a child that pauses needs one.
  // Clearing FPid makes a later call, such as the destructor's, do nothing; otherwise it could
  // signal an id the system has since given to another process.
  void Reap(int Signal = 0) {
    if (FPid <= 0) return;
    if (Signal) kill(FPid, Signal);
    waitpid(FPid, nullptr, 0);
    FPid = -1;
  }
  // Waits until the child runs a program other than this test's.
  bool WaitForExec() {
    // Between fork and exec the child's exe link still names this test program, so a different
    // target proves the exec has happened. An unreadable link counts as not yet, and after 500
    // tries 10 ms apart, about 5 s, the answer is false.
    std::string self = fs::read_symlink("/proc/self/exe").string();
    for (int i = 0; i < 500; ++i) {
      std::error_code ec;
      fs::path exe = fs::read_symlink("/proc/" + std::to_string(FPid) + "/exe", ec);
      if (!ec && exe.string() != self) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  bool WaitForZombie() {
    for (int i = 0; i < 500; ++i) {
      std::ifstream st("/proc/" + std::to_string(FPid) + "/stat");
      std::string line;
      std::getline(st, line);
      // The state letter follows the program name, which stands in parentheses and may itself hold
      // spaces or parentheses, so the search is for the last one. In "12 (a) b) Z 1" the last ')'
      // is at index 7 and the state at index 9.
      size_t close = line.rfind(')');
      if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  pid_t FPid;
};

std::string PortFileOf(pid_t pid) { return "pwk_" + std::to_string(pid) + ".json"; }

TEST(PortFileTest, StaleFilesOfEndedProcessesAndOtherProgramsAreRemovedAtStart) {
  testsupport::TempDir dir;
  auto plant = [&](const std::string& name) { testsupport::WriteFile(dir.File(name), "{\"default\":1,\"control\":2}"); };

  // Ended but not yet waited for, so its id still exists in /proc although nothing runs under it.
  TChild zombie([] {});
  ASSERT_TRUE(zombie.WaitForZombie());
  TChild other([] { execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr)); });
  ASSERT_TRUE(other.WaitForExec());
  // Forked without an exec, so it counts as a live process of this same program and its file must
  // stay.
  TChild sameProgram([] { pause(); });

  // Reap has collected this child before its id is returned, so the id no longer belongs to it
  // when the file is planted.
  const pid_t endedPid = [&] {
    TChild c([] {});
    pid_t p = c.Pid();
    c.Reap();
    return p;
  }();
  plant(PortFileOf(endedPid));
  plant(PortFileOf(zombie.Pid()));
  plant(PortFileOf(other.Pid()));
  plant(PortFileOf(sameProgram.Pid()));
  plant(PortFileOf(getpid()));

  // Another program that holds the file open is a live worker of another build.
  std::string heldName = "pwk_held.json";
  // The holder's id is unknown until it is forked, so the file starts under a neutral name. The
  // child opens it before its exec, so once WaitForExec succeeds the file is held open, and the
  // rename keeps that descriptor on the same file.
  plant(heldName);
  std::string heldPath = dir.File(heldName);
  TChild holder([&] {
    int fd = open(heldPath.c_str(), O_RDONLY);  // inherited by the program it runs
    (void)fd;
    execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
  });
  ASSERT_TRUE(holder.WaitForExec());
  fs::rename(heldPath, dir.File(PortFileOf(holder.Pid())));

  // Not port files of this user: left alone.
  plant("pwk_0" + std::to_string(endedPid) + ".json");
  // Like the name with the extra zero before it, this one carries an ended process's id but is not
  // exactly what PortFileOf builds, so it must not match.
  plant("pwk_" + std::to_string(endedPid) + ".json.bak");
  plant("pwk_x.json");
  plant("pwk0000.tmp");
  testsupport::TempDir elsewhere;
  testsupport::WriteFile(elsewhere.File("target"), "keep");
  const pid_t linkPid = endedPid + 1000000;  // a process id no process has
  fs::create_symlink(elsewhere.File("target"), dir.File(PortFileOf(linkPid)));
  // Giving a file to another user needs root, so that case is only planted, and only expected,
  // when the test runs as root.
  bool foreign = geteuid() == 0;
  const pid_t foreignPid = linkPid + 1;
  if (foreign) {
    plant(PortFileOf(foreignPid));
    ASSERT_EQ(chown(dir.File(PortFileOf(foreignPid)).c_str(), 65534, 65534), 0);
  }

  RemoveStalePortFiles(dir.Path().string());

  // The files of the ended, the zombie and the other program's process are missing here on
  // purpose: those three are the ones to be removed.
  std::vector<std::string> expected = {
      PortFileOf(sameProgram.Pid()),
      PortFileOf(getpid()),
      PortFileOf(holder.Pid()),
      "pwk_0" + std::to_string(endedPid) + ".json",
      "pwk_" + std::to_string(endedPid) + ".json.bak",
      "pwk_x.json",
      "pwk0000.tmp",
      PortFileOf(linkPid),
  };
  if (foreign) expected.push_back(PortFileOf(foreignPid));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Listing(dir.Path()), expected);
  EXPECT_EQ(testsupport::ReadFile(elsewhere.File("target")), "keep");
  RemoveStalePortFiles(dir.File("missing"));  // nothing to do, nothing raised
}

// The path is the same but the file behind it is new, so Remove must not go by the name alone.
TEST(PortFileTest, AFileReplacedBySomeoneElseIsNotRemoved) {
  testsupport::TempDir dir;
  auto file = WritePortFile(1, 2, dir.Path().string());
  fs::remove(PortFileName(dir));
  testsupport::WriteFile(PortFileName(dir), "other");
  file->Remove();
  EXPECT_EQ(testsupport::ReadFile(PortFileName(dir)), "other");
  file->Remove();  // a second time does nothing
}

// ---- Server threads ---------------------------------------------------------------------

std::shared_ptr<TServerThreadParams> Params(int start, int end, uint8_t mode) {
  auto p = std::make_shared<TServerThreadParams>();
  p->PortRangeStart = start;
  p->PortRangeEnd = end;
  p->Mode = mode;
  p->WorkerThreads = 2;
  return p;
}

// Ports 70000 and 70001 lie above 65535, the highest TCP port, so no bind can succeed. The thread
// must still signal Sync, with port 0, or whoever started it would wait in vain.
TEST(ServerThreadTest, ReportsPortZeroWhenItCannotStart) {
  for (uint8_t mode : {uint8_t(2), uint8_t(7)}) {
    auto p = Params(70000, 70001, mode);
    // The detached thread holds its own shared pointer, so the parameters outlive this test body
    // even if an assertion leaves it early.
    std::thread(ServerThreadProc, p).detach();
    ASSERT_TRUE(p->Sync.WaitFor(std::chrono::seconds(10)));
    EXPECT_EQ(p->BoundPort, 0);
    EXPECT_TRUE(p->Finished.WaitFor(std::chrono::seconds(10)));
  }
}

TEST(ServerThreadTest, RunsUntilTheContextsEnd) {
  auto p = Params(49152, 65535, 0);
  std::thread(ServerThreadProc, p).detach();
  ASSERT_TRUE(p->Sync.WaitFor(std::chrono::seconds(10)));
  EXPECT_GE(p->BoundPort, 49152);
  EXPECT_FALSE(p->Finished.IsSet());
  // Ending the contexts is the only stop signal this thread gets; Finished was still unset just
  // before.
  ZMQTerminateAll();
  EXPECT_TRUE(p->Finished.WaitFor(std::chrono::seconds(10)));
}

// ---- Port ranges of the two servers -----------------------------------------------------

TEST(ServerPortRangeTest, TheControlServerLeavesTheDevPortToTheServiceServer) {
  // A dev port narrows the service range to that single port and sends the control server to the
  // default range. The last case shows that it also outweighs -portRangeStart: the service gets
  // 5555 to 5555, and control gets 49152 to 65535, not 60000 onwards.
  struct {
    std::vector<std::string> Args;
    TPortRange Service, Control;
  } cases[] = {
      {{}, {49152, 65535}, {49152, 65535}},
      {{"-portRangeStart", "60000", "-portRangeEnd", "61000"}, {60000, 61000}, {60000, 61000}},
      {{"-devPort", "5555"}, {5555, 5555}, {49152, 65535}},
      {{"-devPort", "5555", "-portRangeStart", "60000"}, {5555, 5555}, {49152, 65535}},
  };
  for (const auto& c : cases) {
    // Stands in the place of argv[0], ahead of the real options.
    std::vector<std::string> args{"/opt/pwk/plenwick-worker"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    TServerOptions o;
    ASSERT_TRUE(ParseServerOptions(o, args));
    std::string what = ::testing::PrintToString(c.Args);
    EXPECT_EQ(ServicePortRange(o).Start, c.Service.Start) << what;
    EXPECT_EQ(ServicePortRange(o).End, c.Service.End) << what;
    EXPECT_EQ(ControlPortRange(o).Start, c.Control.Start) << what;
    EXPECT_EQ(ControlPortRange(o).End, c.Control.End) << what;
  }
}

// ---- The server phase, run in this process ----------------------------------------------

// A loopback TCP socket; Listen keeps its port busy.
class TLoopbackSocket {
 public:
  explicit TLoopbackSocket(bool Listen) {
    FFd = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, which asks the kernel to pick a free one at bind;
    // getsockname then reads back which it was.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (FFd < 0 || bind(FFd, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        getsockname(FFd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || (Listen && listen(FFd, 1) != 0))
      throw std::runtime_error("no loopback socket");
    FPort = ntohs(a.sin_port);
  }
  ~TLoopbackSocket() { Close(); }
  void Close() {
    if (FFd >= 0) close(FFd);
    // Marks the socket as closed, so the destructor after an explicit Close cannot close a
    // descriptor number that has been reused.
    FFd = -1;
  }
  int Port() const { return FPort; }

 private:
  int FFd = -1;
  int FPort = 0;
};

// Runs RunServer on this thread with a command line of its own, the port file in a
// folder of the test, while Host plays the host on another thread; the server phase is
// asked to stop once Host is done.
class RunServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FOldArgs = ProcessArguments();
    const char* old = std::getenv("TMPDIR");
    // Kept apart from the value so that TearDown can tell an unset variable from an empty one.
    FHadTmp = old != nullptr;
    if (old) FOldTmp = old;
    // Sends the port file that RunServer writes into the test's own folder, where WaitForPortFile
    // looks for it.
    setenv("TMPDIR", Tmp.Path().c_str(), 1);
    FWasStopped = TMainThread::Instance().Stopped();
    TMainThread::Instance().Restart();
  }
  void TearDown() override {
    SetProcessArguments(FOldArgs);
    if (FHadTmp)
      setenv("TMPDIR", FOldTmp.c_str(), 1);
    else
      unsetenv("TMPDIR");
    if (FWasStopped)
      TMainThread::Instance().Stop();
    else
      TMainThread::Instance().Restart();
  }

  // RunServer blocks the calling thread until the stop request, which follows Host's return, so
  // Host must finish by itself. An exception that escaped Host would end the whole process, as it
  // runs on its own thread.
  int Run(std::vector<std::string> Args, const std::function<void()>& Host) {
    Args.insert(Args.begin(), "/opt/pwk/plenwick-worker");
    SetProcessArguments(Args);
    std::thread host([&] {
      Host();
      RequestServerStop();
    });
    int rc = -1;
    try {
      rc = RunServer();
    } catch (...) {
      // Destroying a thread that is still joinable terminates the program, so it is joined before
      // the exception goes on. Host also uses the caller's variables by reference.
      host.join();
      throw;
    }
    host.join();
    return rc;
  }

  // The port file's text once it is there, or "" after 10 s.
  std::string WaitForPortFile() {
    std::string name = Tmp.File("pwk_" + std::to_string(getpid()) + ".json");
    for (int i = 0; i < 500; ++i) {
      std::ifstream f(name);
      // A file that is not there yet simply reads as empty text, so both cases lead to another
      // try.
      std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      if (!text.empty()) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
  }

  testsupport::TempDir Tmp;

 private:
  std::vector<std::string> FOldArgs;
  std::string FOldTmp;
  bool FHadTmp = false;
  bool FWasStopped = false;
};

// One request from a DEALER on the loopback; the frames of the reply (none after 20 s).
std::vector<std::string> Request(int Port, const std::string& Id, const std::string& Payload) {
  void* ctx = zmq_ctx_new();
  void* s = zmq_socket(ctx, ZMQ_DEALER);
  // Without this, closing the context could wait for ever on a request that was never delivered.
  int linger = 0;
  zmq_setsockopt(s, ZMQ_LINGER, &linger, sizeof linger);
  std::vector<std::string> frames;
  // A connect succeeds before anyone listens at the other end, so an absent server shows up as the
  // poll running out, not here.
  if (zmq_connect(s, ("tcp://127.0.0.1:" + std::to_string(Port)).c_str()) == 0) {
    zmq_send(s, Id.data(), Id.size(), ZMQ_SNDMORE);
    zmq_send(s, Payload.data(), Payload.size(), 0);
    zmq_pollitem_t item{s, 0, ZMQ_POLLIN, 0};
    if (zmq_poll(&item, 1, 20000) == 1) {
      int more = 1;
      while (more) {
        zmq_msg_t m;
        zmq_msg_init(&m);
        if (zmq_msg_recv(&m, s, 0) < 0) break;
        frames.emplace_back(static_cast<char*>(zmq_msg_data(&m)), zmq_msg_size(&m));
        // Frames of one reply are read until the last says no more follow; a reply of id, content
        // type and body takes three rounds.
        more = zmq_msg_more(&m);
        zmq_msg_close(&m);
      }
    }
  }
  zmq_close(s);
  zmq_ctx_term(ctx);
  return frames;
}

TEST_F(RunServerTest, DevPortServesThereAndTheControlServerTakesAnotherPort) {
  // Only borrows a free port number from the kernel; the socket must be closed again before the
  // server can bind that port.
  TLoopbackSocket probe(false);
  int port = probe.Port();
  probe.Close();
  std::string ports;
  std::vector<std::string> keepAlive, cancel;
  int rc = Run({"-devPort", std::to_string(port)}, [&] {
    ports = WaitForPortFile();
    // Returning early still lets Run stop the server, and the check on the parsed text below then
    // reports the missing file.
    if (ports.empty()) return;
    IPtr<IJsonObject> json = ParseJSONText(ports);
    keepAlive = Request(port, "7", "{\"task\":\"keepalive\"}");
    if (json) cancel = Request(int(json->GetI("control")), "8", "{\"task\":\"cancelrequests\"}");
  });
  EXPECT_EQ(rc, ExitStopped);
  // Run has joined the host thread by now, so the variables it filled can be read here without a
  // lock.
  IPtr<IJsonObject> json = ParseJSONText(ports);
  ASSERT_TRUE(json) << ports;
  EXPECT_EQ(json->GetI("default"), port);
  int64_t control = json->GetI("control");
  EXPECT_NE(control, port);
  EXPECT_GE(control, 49152);
  EXPECT_LT(control, 65535);
  // The first frame repeats the id that was sent, which ties the reply to its request.
  EXPECT_EQ(keepAlive, (std::vector<std::string>{"7", "application/json", "{}"}));
  EXPECT_EQ(cancel, (std::vector<std::string>{"8", "application/json", "{\"cancelled\":[]}"}));
  EXPECT_FALSE(fs::exists(Tmp.File("pwk_" + std::to_string(getpid()) + ".json")));
}

TEST_F(RunServerTest, NoPortToBindEndsWithExitCode2) {
  TLoopbackSocket busy(true);
  std::string p = std::to_string(busy.Port());
  // Both command lines leave the service server just the one busy port: through -devPort, or
  // through a range that starts and ends on it.
  for (const auto& args : {std::vector<std::string>{"-devPort", p},
                           std::vector<std::string>{"-portRangeStart", p, "-portRangeEnd", p}}) {
    EXPECT_EQ(Run(args, [] {}), ExitNoPort) << ::testing::PrintToString(args);
    // rfind from position 0 is a starts-with test, so neither a port file nor a staging file may
    // be left.
    for (const std::string& name : Listing(Tmp.Path())) EXPECT_NE(name.rfind("pwk", 0), 0u) << name;
  }
}

}  // namespace

}  // namespace server_test
