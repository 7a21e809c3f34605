#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "host/failure.h"
#include "host/posix/posix.h"

extern char** environ;

namespace host::posix {
namespace {

// What the two forked processes tell the launcher through the status pipe:
// the setup's process id, or the errno that stopped it from starting.
struct Report {
  char kind;  // 'P' pid, 'E' errno
  int value;
};

// Async-signal-safe: runs between fork and exec.
void Send(int fd, char kind, int value) {
  const Report report{kind, value};
  // One write smaller than PIPE_BUF is atomic, so reports never interleave.
  [[maybe_unused]] const ssize_t written = write(fd, &report, sizeof report);
}

// Async-signal-safe: gives the setup a clean signal state. Dispositions set
// to "ignore" and the blocked mask would otherwise survive exec.
void ResetSignals() {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    sigaction(signal_number, &default_action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Runs in the forked child; never returns. Only async-signal-safe calls: the
// launcher may have other threads whose locks the child inherits held.
[[noreturn]] void StartDetached(int status_fd, const char* path, char* const argv[]) {
  setsid();  // no controlling terminal, no share in the launcher's signals
  const pid_t setup = fork();
  if (setup < 0) {
    Send(status_fd, 'E', errno);
    _exit(1);
  }
  if (setup == 0) {
    ResetSignals();
    // Descriptors the launcher opened without close-on-exec stay ours.
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    execve(path, argv, environ);
    Send(status_fd, 'E', errno);
    _exit(127);
  }
  Send(status_fd, 'P', setup);
  // Exiting hands the setup to init, which reaps it when it ends.
  _exit(0);
}

}  // namespace

std::string NativePath(const std::string& composed) {
  std::string native = composed;
  std::replace(native.begin(), native.end(), '\\', '/');
  return native;
}

Failure FailureFromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case EISDIR:
      return failure::FileNotFound();
    case EACCES:
    case EPERM:
      return failure::PermissionDenied();
    case ENOEXEC:
    case ELIBBAD:
      return failure::NotAProgram();
    case ETXTBSY:
      return failure::System("El archivo está siendo modificado", error);
    case ENOMEM:
    case EAGAIN:
      return failure::System("No hay recursos suficientes para iniciar el programa", error);
    case ENAMETOOLONG:
      return failure::System("La ruta del archivo es demasiado larga", error);
    case ELOOP:
      return failure::System("La ruta contiene demasiados enlaces simbólicos", error);
    case EIO:
      return failure::System("Error de lectura del medio", error);
    default:
      return failure::System("No se pudo iniciar el programa", error);
  }
}

LaunchResult Launch(const std::string& path) {
  const std::string native = NativePath(path);
  // execve would run nothing for a folder but says EACCES; it is the
  // not-found case here, as a folder is not the file the user wants.
  struct stat info {};
  if (stat(native.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    return LaunchResult::Failed(FailureFromErrno(EISDIR));
  }

  // Everything the child needs is made before fork: it may not allocate.
  char* const argv[] = {const_cast<char*>(native.c_str()), nullptr};
  int status[2];
  if (pipe2(status, O_CLOEXEC) != 0) return LaunchResult::Failed(FailureFromErrno(errno));

  const pid_t middle = fork();
  if (middle < 0) {
    const int error = errno;
    close(status[0]);
    close(status[1]);
    return LaunchResult::Failed(FailureFromErrno(error));
  }
  if (middle == 0) {
    close(status[0]);
    StartDetached(status[1], native.c_str(), argv);
  }
  close(status[1]);

  // The pipe reaches end of file once the middle process has exited and the
  // setup has either executed (close-on-exec) or given up.
  pid_t setup = 0;
  int error = 0;
  Report report{};
  std::size_t filled = 0;
  for (;;) {
    const ssize_t got = read(status[0], reinterpret_cast<char*>(&report) + filled, sizeof report - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
    if (filled < sizeof report) continue;
    filled = 0;
    if (report.kind == 'P') setup = report.value;
    if (report.kind == 'E') error = report.value;
  }
  close(status[0]);
  while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }

  if (error != 0) return LaunchResult::Failed(FailureFromErrno(error));
  if (setup <= 0) return LaunchResult::Failed(failure::System("No se pudo iniciar el programa", 0));
  return LaunchResult::Started(setup);
}

}  // namespace host::posix
