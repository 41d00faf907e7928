/* The stand-in of a sanitized tool in the CI build (tools/NAME; the tool itself is
 * tools/real/NAME, linked with tests/support/ToolServer.cpp).
 *
 * Without PWK_TOOL_SERVERS in the environment it runs the tool (execv, same arguments).
 * With it (a short folder), it hands its run to a fork server of that tool for this
 * environment, starting the server when there is none yet, and ends as the run ends: same
 * exit status, or the same signal. Signals it gets while the run goes on are passed on to
 * the run. A server that cannot be started or reached leaves the run to the tool itself, as
 * without the variable.
 *
 * Under its own name (tests/pwk-tool-client COMMAND...) it runs COMMAND (an oracle script)
 * with a fresh folder of servers, then stops them and removes the folder. The servers stay
 * its descendants (it reaps orphans), so their processor time counts in the command's. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <dirent.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

static char real[PATH_MAX];
static int conn = -1;

static void run_directly(char** argv) {
  execv(real, argv);
  fprintf(stderr, "%s: cannot run %s: %s\n", argv[0], real, strerror(errno));
  exit(127);
}

static void pass_signal(int sig) {
  int32_t s = sig;
  if (conn >= 0) (void)!send(conn, &s, sizeof s, MSG_NOSIGNAL);
}

static int connect_to(const char* path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un addr;
  if (fd < 0) return -1;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  strcpy(addr.sun_path, path);
  if (connect(fd, (struct sockaddr*)&addr, sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

/* Starts the tool as a server on PATH, detached from the caller (its own session, no
 * descriptor of the caller: a caller reading our output to its end must not wait for it).
 * Returns once it listens, or failed. */
static int start_server(const char* path, const char* log) {
  int ready[2];
  char readyFd[16], byte;
  pid_t pid;
  int status;
  if (pipe(ready) != 0) return -1;
  pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR), err = open(log, O_WRONLY | O_CREAT | O_APPEND, 0644);
    int fd;
    sigset_t none;
    setsid();
    if (fork() != 0) _exit(0);
    dup2(null, 0);
    dup2(null, 1);
    dup2(err >= 0 ? err : null, 2);
    for (fd = 3; fd < 1024; ++fd)
      if (fd != ready[1]) close(fd);
    /* The server starts as a program does that nobody handed ignored or blocked signals;
     * each run gets its client's. */
    for (fd = 1; fd < NSIG; ++fd) signal(fd, SIG_DFL);
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, NULL);
    snprintf(readyFd, sizeof readyFd, "%d", ready[1]);
    setenv("PWK_TOOL_SERVER_READY_FD", readyFd, 1);
    setenv("PWK_TOOL_SERVER_SOCKET", path, 1);
    execl(real, real, (char*)NULL);
    _exit(127);
  }
  close(ready[1]);
  waitpid(pid, &status, 0);
  status = read(ready[0], &byte, 1) == 1 ? 0 : -1;
  close(ready[0]);
  return status;
}

/* The namespaces a run must share with the command that set up the servers. */
static const char* const spaces[] = {"mnt", "user", "pid", "net", "ipc", "uts", "cgroup"};

static uint64_t mix(uint64_t h, const char* s) {
  for (; *s; ++s) h = (h ^ (unsigned char)*s) * 1099511628211ull;
  return (h ^ 0xff) * 1099511628211ull;
}

/* The shell's bookkeeping variables, which differ from one script's folder and command to
 * the next and which no program reads before main (the run itself gets them). */
static int bookkeeping(const char* e) {
  return strncmp(e, "PWD=", 4) == 0 || strncmp(e, "OLDPWD=", 7) == 0 || strncmp(e, "_=", 2) == 0 ||
         strncmp(e, "SHLVL=", 6) == 0;
}

/* FNV-1a over what a run inherits beyond its request and what the server fixed when it
 * started: the tool, the environment (the program's static set-up may read it; not the
 * shell's bookkeeping), the user and group ids and the resource limits. A server serves runs
 * that agree on all of it. Python's start-up reads only its own variables, the locale's and
 * those of numpy's thread pools (the Python server imports numpy and PIL): its runs share a
 * server across the rest (each test process has a scratch folder of its own in the
 * environment, for one). */
static uint64_t key_of(int python) {
  uint64_t h = mix(1469598103934665603ull, real);
  char text[PATH_MAX];
  char** e;
  int r;
  for (e = environ; *e; ++e)
    if (python ? strncmp(*e, "PYTHON", 6) == 0 || strncmp(*e, "LANG=", 5) == 0 || strncmp(*e, "LC_", 3) == 0 ||
                     strncmp(*e, "OPENBLAS", 8) == 0 || strncmp(*e, "OMP_", 4) == 0
               : !bookkeeping(*e))
      h = mix(h, *e);
  snprintf(text, sizeof text, "%u %u %u %u", (unsigned)getuid(), (unsigned)geteuid(), (unsigned)getgid(),
           (unsigned)getegid());
  h = mix(h, text);
  for (r = 0; r < RLIM_NLIMITS; ++r) {
    struct rlimit l;
    if (getrlimit(r, &l) == 0) {
      snprintf(text, sizeof text, "%d %llu %llu", r, (unsigned long long)l.rlim_cur, (unsigned long long)l.rlim_max);
      h = mix(h, text);
    }
  }
  return h;
}

static int send_request(int fd, int argc, char** argv) {
  size_t size = 1, at;
  char* payload;
  char cwd[PATH_MAX], mask[16], count[16], ignoredText[24], blockedText[24];
  unsigned long long ignored = 0, blocked = 0;
  sigset_t set;
  char control[CMSG_SPACE(3 * sizeof(int))];
  int fds[3], n = 0, i;
  unsigned char present = 0;
  uint32_t length;
  struct iovec iov;
  struct msghdr msg;
  mode_t m = umask(0);
  char** e;
  umask(m);
  if (!getcwd(cwd, sizeof cwd)) return -1;
  snprintf(mask, sizeof mask, "%o", (unsigned)m);
  /* The ignored signals and the blocked ones: both outlive an exec, so a fresh start of the
   * tool would have them. */
  for (i = 1; i < 64 && i < NSIG; ++i) {
    struct sigaction sa;
    if (sigaction(i, NULL, &sa) == 0 && sa.sa_handler == SIG_IGN) ignored |= 1ull << i;
  }
  sigprocmask(SIG_SETMASK, NULL, &set);
  for (i = 1; i < 64 && i < NSIG; ++i)
    if (sigismember(&set, i) == 1) blocked |= 1ull << i;
  snprintf(ignoredText, sizeof ignoredText, "%llx", ignored);
  snprintf(blockedText, sizeof blockedText, "%llx", blocked);
  snprintf(count, sizeof count, "%d", argc);
  size += strlen(cwd) + 1 + strlen(mask) + 1 + strlen(ignoredText) + 1 + strlen(blockedText) + 1 + strlen(count) + 1;
  for (i = 0; i < argc; ++i) size += strlen(argv[i]) + 1;
  for (e = environ; *e; ++e) size += strlen(*e) + 1;
  payload = malloc(size);
  if (!payload) return -1;
  for (i = 0; i < 3; ++i)
    if (fcntl(i, F_GETFD) >= 0) {
      present |= (unsigned char)(1u << i);
      fds[n++] = i;
    }
  payload[0] = (char)present;
  at = 1;
#define PUT(text) (memcpy(payload + at, (text), strlen(text) + 1), at += strlen(text) + 1)
  PUT(cwd);
  PUT(mask);
  PUT(ignoredText);
  PUT(blockedText);
  PUT(count);
  for (i = 0; i < argc; ++i) PUT(argv[i]);
  for (e = environ; *e; ++e) PUT(*e);
#undef PUT
  length = (uint32_t)size;
  iov.iov_base = &length;
  iov.iov_len = sizeof length;
  memset(&msg, 0, sizeof msg);
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  if (n > 0) {
    struct cmsghdr* c;
    msg.msg_control = control;
    msg.msg_controllen = CMSG_SPACE(n * sizeof(int));
    c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(n * sizeof(int));
    memcpy(CMSG_DATA(c), fds, n * sizeof(int));
  }
  if (sendmsg(fd, &msg, MSG_NOSIGNAL) != (ssize_t)sizeof length) {
    free(payload);
    return -1;
  }
  for (at = 0; at < size;) {
    ssize_t w = send(fd, payload + at, size - at, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      free(payload);
      return -1;
    }
    at += (size_t)w;
  }
  free(payload);
  return 0;
}

/* Ends as a process that ended with STATUS. */
static int end_like(int status) {
  if (WIFSIGNALED(status)) {
    const struct rlimit noCore = {0, 0};
    sigset_t one;
    signal(WTERMSIG(status), SIG_DFL);
    sigemptyset(&one);
    sigaddset(&one, WTERMSIG(status));
    sigprocmask(SIG_UNBLOCK, &one, NULL);
    setrlimit(RLIMIT_CORE, &noCore);
    raise(WTERMSIG(status));
    return 128 + WTERMSIG(status);
  }
  return WEXITSTATUS(status);
}

/* Removes FOLDER's files that end in SUFFIX (all with ""), printing the non-empty ones
 * that end in PRINT first. */
static void clear_folder(const char* folder, const char* suffix, const char* print) {
  DIR* d = opendir(folder);
  struct dirent* e;
  char file[PATH_MAX];
  if (!d) return;
  while ((e = readdir(d)) != NULL) {
    size_t n = strlen(e->d_name), k = strlen(suffix);
    if (e->d_name[0] == '.' || n < k || strcmp(e->d_name + n - k, suffix) != 0) continue;
    snprintf(file, sizeof file, "%s/%s", folder, e->d_name);
    if (print && n >= strlen(print) && strcmp(e->d_name + n - strlen(print), print) == 0) {
      FILE* f = fopen(file, "r");
      char buffer[4096];
      size_t got, shown = 0;
      while (f && (got = fread(buffer, 1, sizeof buffer, f)) > 0) {
        if (!shown++) fprintf(stderr, "pwk-tool-client: the tool server's messages, %s:\n", e->d_name);
        fwrite(buffer, 1, got, stderr);
      }
      if (f) fclose(f);
    }
    unlink(file);
  }
  closedir(d);
}

/* The identities of this process's namespaces, as the clients compare them. */
static void namespaces(char* text, size_t size) {
  char link[64];
  size_t at = 0;
  unsigned i;
  for (i = 0; i < sizeof spaces / sizeof spaces[0]; ++i) {
    ssize_t n;
    snprintf(link, sizeof link, "/proc/self/ns/%s", spaces[i]);
    if (i > 0 && at < size - 1) text[at++] = ' ';
    n = readlink(link, text + at, size - 1 - at);
    at += n > 0 ? (size_t)n : 0;
  }
  text[at] = '\0';
}

/* Sends SIGTERM to the servers of FOLDER (each left its number in NAME.pid) that are still
 * this process's children. */
static void stop_servers(const char* folder) {
  DIR* d = opendir(folder);
  struct dirent* e;
  char file[PATH_MAX], stat[512];
  if (!d) return;
  while ((e = readdir(d)) != NULL) {
    size_t n = strlen(e->d_name);
    FILE* f;
    int pid = 0, parent = 0;
    if (n < 4 || strcmp(e->d_name + n - 4, ".pid") != 0) continue;
    snprintf(file, sizeof file, "%s/%s", folder, e->d_name);
    f = fopen(file, "r");
    if (f) {
      if (fscanf(f, "%d", &pid) != 1) pid = 0;
      fclose(f);
    }
    snprintf(file, sizeof file, "/proc/%d/stat", pid);
    f = pid > 0 ? fopen(file, "r") : NULL;
    if (f) {
      /* The parent's number is the second field after the command's closing bracket. */
      if (fgets(stat, sizeof stat, f) && strrchr(stat, ')')) sscanf(strrchr(stat, ')') + 2, "%*c %d", &parent);
      fclose(f);
    }
    if (parent == (int)getpid()) kill(pid, SIGTERM);
  }
  closedir(d);
}

static int serve_command(char** command) {
  char folder[] = "/tmp/pwk-ts.XXXXXX", ns[1024];
  int status = 0, waited = 0;
  pid_t pid, child;
  const char* outer = getenv("PWK_TOOL_SERVERS");
  struct stat st;
  if (!command[0]) {
    fprintf(stderr, "usage: pwk-tool-client COMMAND [ARGUMENT...]\n");
    return 2;
  }
  /* Under a wrapper already (each oracle entry of a test run that has one), the command
   * joins its servers: a server started for one entry serves every later entry of the
   * same environment, instead of each entry paying the tool's start twice. */
  namespaces(ns, sizeof ns);
  if (outer && *outer && stat(outer, &st) == 0 && S_ISDIR(st.st_mode) && getenv("PWK_TOOL_SERVERS_NS") &&
      strcmp(ns, getenv("PWK_TOOL_SERVERS_NS")) == 0) {
    execvp(command[0], command);
    fprintf(stderr, "pwk-tool-client: cannot run %s: %s\n", command[0], strerror(errno));
    return 127;
  }
  /* The servers are started detached; as the subreaper of this tree they still come back
   * here when they end, and their processor time with them. */
  prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  if (!mkdtemp(folder)) {
    fprintf(stderr, "pwk-tool-client: cannot make %s: %s\n", folder, strerror(errno));
    return 125;
  }
  setenv("PWK_TOOL_SERVERS", folder, 1);
  setenv("PWK_TOOL_SERVERS_NS", ns, 1);
  child = fork();
  if (child < 0) return 125;
  if (child == 0) {
    execvp(command[0], command);
    fprintf(stderr, "pwk-tool-client: cannot run %s: %s\n", command[0], strerror(errno));
    _exit(127);
  }
  for (;;) {
    int s;
    pid = waitpid(-1, &s, 0);
    if (pid < 0 && errno == EINTR) continue;
    if (pid < 0) break;
    if (pid == child) {
      status = s;
      break;
    }
  }
  /* The servers end at once when told, and by themselves within a second of their socket's
   * removal; orphans the command left are not waited for long. */
  clear_folder(folder, ".sock", NULL);
  stop_servers(folder);
  while (waited < 200) {
    pid = waitpid(-1, NULL, WNOHANG);
    if (pid > 0) continue;
    if (pid < 0) break;
    usleep(10000);
    ++waited;
  }
  clear_folder(folder, "", ".log");
  rmdir(folder);
  return end_like(status);
}

int main(int argc, char** argv) {
  const char* dir = getenv("PWK_TOOL_SERVERS");
  char self[PATH_MAX], path[PATH_MAX], lockPath[PATH_MAX], log[PATH_MAX], direct[PATH_MAX], ns[1024];
  const char* name;
  ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  int lock, sigs[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2};
  unsigned i;
  int32_t status;
  size_t got = 0;
  struct sigaction sa;
  if (len <= 0) {
    fprintf(stderr, "%s: cannot find its own file\n", argv[0]);
    return 127;
  }
  self[len] = '\0';
  name = strrchr(self, '/') + 1;
  if (strcmp(name, "pwk-tool-client") == 0) return serve_command(argv + 1);
  snprintf(real, sizeof real, "%.*sreal/%s", (int)(name - self), self, name);
  /* A run in other namespaces than the command's (unshare) is left to the tool. */
  if (!dir || !*dir) run_directly(argv);
  namespaces(ns, sizeof ns);
  if (!getenv("PWK_TOOL_SERVERS_NS") || strcmp(ns, getenv("PWK_TOOL_SERVERS_NS")) != 0 ||
      snprintf(path, sizeof path, "%s/%s-%016llx.sock", dir, name, (unsigned long long)key_of(strcmp(name, "python3") == 0)) >=
          (int)sizeof(((struct sockaddr_un*)0)->sun_path))
    run_directly(argv);
  snprintf(lockPath, sizeof lockPath, "%.*s.lock", (int)strlen(path) - 5, path);
  snprintf(log, sizeof log, "%.*s.log", (int)strlen(path) - 5, path);
  snprintf(direct, sizeof direct, "%.*s.direct", (int)strlen(path) - 5, path);

  conn = connect_to(path);
  if (conn < 0) {
    /* A server costs a start of the tool: the first run of an environment runs the tool
     * itself, the second starts the server. A tool that cannot serve (it started threads
     * before main) is marked and runs itself from then on. */
    lock = open(lockPath, O_RDWR | O_CREAT | O_CLOEXEC | O_EXCL, 0644);
    if (lock >= 0 || access(direct, F_OK) == 0) {
      if (lock >= 0) close(lock);
      run_directly(argv);
    }
    lock = open(lockPath, O_RDWR | O_CLOEXEC);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) run_directly(argv);
    conn = connect_to(path);
    if (conn < 0 && access(direct, F_OK) != 0) {
      if (start_server(path, log) == 0) conn = connect_to(path);
      if (conn < 0) close(open(direct, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    }
    close(lock);
    if (conn < 0) run_directly(argv);
  }
  if (send_request(conn, argc, argv) != 0) {
    fprintf(stderr, "%s: the tool server at %s took no request\n", argv[0], path);
    return 125;
  }
  /* From here on the signals that would end the client go to the run (the ignored ones stay
   * ignored: the run has them ignored too). */
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = pass_signal;
  sa.sa_flags = SA_RESTART;
  for (i = 0; i < sizeof sigs / sizeof sigs[0]; ++i) {
    struct sigaction old;
    if (sigaction(sigs[i], NULL, &old) == 0 && old.sa_handler != SIG_IGN) sigaction(sigs[i], &sa, NULL);
  }
  while (got < sizeof status) {
    ssize_t r = read(conn, (char*)&status + got, sizeof status - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      fprintf(stderr, "%s: the tool server at %s ended before the run\n", argv[0], path);
      return 125;
    }
    got += (size_t)r;
  }
  return end_like(status);
}
