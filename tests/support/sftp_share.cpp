// SPDX-License-Identifier: MIT
#include "support/sftp_share.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

// Builds the share by running outside programs as child processes: the constructor checks for
// root, the tools and FUSE, makes the directories, starts the server, then mounts it twice, each
// step needing the ones before. The first step that fails leaves its reason in why_not_ and ends
// the set-up, which turns ready() false. The destructor reads mounted_ and sshd_ to undo whatever
// was reached.
constexpr const char* kSshd = "/usr/sbin/sshd";

void Pause(long milliseconds) {
  struct timespec rest = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  // An interrupted nanosleep writes the time left into rest, so the loop sleeps only the
  // remainder.
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

// Starts argv with its output (both streams) into log; the pid, or -1.
pid_t Start(const std::vector<std::string>& argv, const std::string& log) {
  const pid_t pid = fork();
  // Both the parent and a failed fork (-1) leave here; only the child goes on.
  if (pid != 0)
    return pid;
  // O_CLOEXEC closes these originals at exec; the dup2 copies lack the flag and stay open.
  // O_APPEND lets runs that share a log add to it.
  const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (out >= 0 && in >= 0) {
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
  }
  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers copied from
  // the parent.
  _exit(127);
}

// Waits for pid, at most seconds; kills it past that. Its exit status, or
// -1 when it did not end by itself.
int WaitBounded(pid_t pid, int seconds) {
  // Twenty polls of 50 ms make a second, so 30 seconds are 600 polls.
  for (int tick = 0; tick < seconds * 20; ++tick) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0)
      return -1;
    Pause(50);
  }
  kill(pid, SIGKILL);
  // Reaps the killed child, so that no zombie is left.
  waitpid(pid, nullptr, 0);
  return -1;
}

// Runs argv to its end, at most 30 seconds; true when it succeeded.
bool RunQuietly(const std::vector<std::string>& argv, const std::string& log) {
  const pid_t pid = Start(argv, log);
  // The test on pid matters: given -1, waitpid and kill would address more than one process.
  return pid > 0 && WaitBounded(pid, 30) == 0;
}

bool OnPath(const std::string& name) {
  // command is built into the shell, hence sh; name enters its text unquoted and must be a plain
  // word.
  return RunQuietly({"sh", "-c", "command -v " + name}, "/dev/null");
}

// A port on 127.0.0.1 that nobody listens on now; 0 when none is found.
int FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0)
    return 0;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  // Binding to port 0 lets the kernel choose a free port, which getsockname then reads back.
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(s);
  return port;
}

bool Accepts(int port) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0)
    return false;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool connected = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(s);
  return connected;
}

}  // namespace

// served_ is built from dir_, so dir_ must stay declared before it in the class.
SftpShare::SftpShare() : served_(dir_ / "served") {
  mounts_[0] = dir_ / "mount-a";
  mounts_[1] = dir_ / "mount-b";
  if (geteuid() != 0) {
    why_not_ = "the private sshd needs root (its privilege separation and the user's login)";
    return;
  }
  if (access(kSshd, X_OK) != 0 || !OnPath("sshfs") || !OnPath("ssh-keygen")) {
    why_not_ = "no sshd, sshfs or ssh-keygen (Debian packages openssh-server and sshfs)";
    return;
  }
  // Opening the device shows more than its presence would, since a container may show it and still
  // refuse it.
  const int fuse = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fuse < 0) {
    why_not_ = "no FUSE here (/dev/fuse cannot be opened)";
    return;
  }
  close(fuse);
  for (const std::string& path : {served_, mounts_[0], mounts_[1]}) {
    if (mkdir(path.c_str(), 0755) != 0) {
      why_not_ = "the share's directories cannot be made";
      return;
    }
  }
  // StartServer has already set why_not_.
  if (!StartServer())
    return;
  for (int which = 0; which < 2; ++which) {
    if (!Mount(which)) {
      why_not_ = "sshfs could not mount the share (see " + dir_.path() + "/sshfs.log)";
      return;
    }
  }
}

bool SftpShare::StartServer() {
  const std::string log = dir_ / "sshd.log";
  for (const char* key : {"host_key", "user_key"}) {
    if (!RunQuietly({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", dir_ / key}, log)) {
      why_not_ = "ssh-keygen could not make the test's keys";
      return false;
    }
  }
  // ssh-keygen writes the public half beside the private key, as user_key.pub.
  WriteFileBytes(dir_ / "authorized_keys", ReadFileBytes(dir_ / "user_key.pub"));
  // sshd's own empty directory, which its package's service makes at each
  // start; it is shared with a system sshd and stays.
  if (mkdir("/run/sshd", 0755) != 0 && errno != EEXIST) {
    why_not_ = "sshd's privilege separation directory /run/sshd cannot be made";
    return false;
  }
  port_ = FreePort();
  const std::string config = dir_ / "sshd_config";
  WriteFileBytes(config,
                 "ListenAddress 127.0.0.1\n"
                 "Port " +
                     std::to_string(port_) +
                     "\n"
                     "HostKey " +
                     (dir_ / "host_key") +
                     "\n"
                     "PidFile none\n"
                     "AuthorizedKeysFile " +
                     (dir_ / "authorized_keys") +
                     "\n"
                     "PasswordAuthentication no\n"
                     "KbdInteractiveAuthentication no\n"
                     "PermitRootLogin prohibit-password\n"
                     "UsePAM no\n"
                     "StrictModes no\n"
                     "Subsystem sftp internal-sftp\n"
                     "LogLevel ERROR\n");
  // -D keeps sshd in the foreground, so sshd_ stays the server's own pid; -e sends its messages to
  // stderr, and so into log.
  sshd_ = Start({kSshd, "-D", "-e", "-f", config}, log);
  for (int tick = 0; sshd_ > 0 && tick < 200; ++tick) {
    if (Accepts(port_))
      return true;
    int status = 0;
    if (waitpid(sshd_, &status, WNOHANG) == sshd_) {
      // The child is reaped and its number may be reused, so the destructor must not signal it.
      sshd_ = -1;
      break;
    }
    Pause(50);
  }
  why_not_ = "the private sshd did not listen on 127.0.0.1 (see " + log + ")";
  return false;
}

bool SftpShare::Mount(int which) {
  // The host key is new for each share, so it is accepted unasked and recorded nowhere; BatchMode
  // keeps ssh from waiting at a prompt.
  const std::string options = "IdentityFile=" + (dir_ / "user_key") +
                              ",StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,"
                              "BatchMode=yes,dir_cache=no,entry_timeout=0,attr_timeout=0,"
                              "negative_timeout=0";
  mounted_[which] = RunQuietly({"sshfs", "-p", std::to_string(port_), "-o", options,
                                "root@127.0.0.1:" + served_, mounts_[which]},
                               dir_ / "sshfs.log");
  return mounted_[which];
}

SftpShare::~SftpShare() {
  // Unmounting comes first, while the server still answers, and before dir_ is destroyed, whose
  // removal would otherwise walk into the mounts. A mount that is busy is detached lazily with -z.
  for (int which = 0; which < 2; ++which) {
    if (mounted_[which] && !RunQuietly({"fusermount3", "-u", mounts_[which]}, dir_ / "sshfs.log"))
      RunQuietly({"fusermount3", "-u", "-z", mounts_[which]}, dir_ / "sshfs.log");
  }
  // Stopped by its own pid; past 10 seconds it is killed.
  if (sshd_ > 0 && kill(sshd_, SIGTERM) == 0)
    WaitBounded(sshd_, 10);
}
