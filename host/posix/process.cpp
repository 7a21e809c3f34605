#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "host/failure.h"
#include "host/posix/posix.h"

extern char** environ;

namespace host::posix {
namespace {

std::string WithoutTrailingSpaces(const std::string& text) {
  const auto last = text.find_last_not_of(' ');
  return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

// The interpreter named on a "#!" line, as the kernel reads it: up to the
// first blank or the line's end, a carriage return included.
std::optional<std::string> Interpreter(const std::string& native) {
  const int file = open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (file < 0) return std::nullopt;
  char head[256];
  const ssize_t length = read(file, head, sizeof head);
  close(file);
  if (length < 2 || head[0] != '#' || head[1] != '!') return std::nullopt;
  const std::string line(head + 2, std::find(head + 2, head + length, '\n'));
  const auto first = line.find_first_not_of(" \t");
  if (first == std::string::npos) return std::nullopt;
  return line.substr(first, line.find_first_of(" \t", first) - first);
}

// Shown in a box: bytes that would be invisible or break the line are
// written out, so that a stray carriage return can be seen.
std::string Visible(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\r') {
      shown += "\\r";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      shown += escaped;
    } else {
      shown += c;
    }
  }
  return shown;
}

// The kernel says ENOENT also when the file is there but what it needs to
// run is not: the interpreter of its "#!" line, or an ELF binary's loader.
Failure MissingRunner(const std::string& native) {
  Failure failure = failure::NotAProgram();
  const std::optional<std::string> interpreter = Interpreter(native);
  struct stat info = {};
  if (interpreter && stat(interpreter->c_str(), &info) != 0) {
    failure.description += ": no se encontró su intérprete \"" + Visible(*interpreter) + "\"";
  }
  return failure;
}

bool IsOpen(int descriptor) { return fcntl(descriptor, F_GETFD) != -1 || errno != EBADF; }

int child_ended[2] = {-1, -1};

void OnChildEnded(int) {
  const int saved = errno;
  const char byte = 0;
  [[maybe_unused]] const ssize_t written = write(child_ended[1], &byte, 1);  // full pipe: already pending
  errno = saved;
}

}  // namespace

std::string NativePath(const std::string& composed, const std::string& program_directory) {
  std::string kept;
  for (const std::string& prefix : {program_directory, WithoutTrailingSpaces(program_directory)}) {
    if (!prefix.empty() && composed.starts_with(prefix)) {
      kept = prefix;
      break;
    }
  }
  std::string rest = composed.substr(kept.size());
  std::replace(rest.begin(), rest.end(), '\\', '/');
  // A folder whose own name ends in "\" got no separator after it.
  if (!kept.empty() && kept.back() == '\\' && !rest.empty() && rest.front() != '/') kept += '/';
  return kept + rest;
}

Failure FailureFromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case EISDIR: return failure::FileNotFound();
    case EACCES:
    case EPERM: return failure::PermissionDenied();
    case ENOEXEC:
    case ELIBBAD: return failure::NotAProgram();
    case ETXTBSY: return failure::System("El archivo está siendo modificado", error);
    case ENOMEM:
    case EAGAIN: return failure::System("No hay recursos suficientes para iniciar el programa", error);
    case ENAMETOOLONG: return failure::System("La ruta del archivo es demasiado larga", error);
    case ELOOP: return failure::System("La ruta contiene demasiados enlaces simbólicos", error);
    case EIO: return failure::System("Error de lectura del medio", error);
    default: return failure::System("No se pudo iniciar el programa", error);
  }
}

LaunchResult Launch(const std::string& path, const std::string& program_directory) {
  std::string native = NativePath(path, program_directory);
  // execve would run nothing for a folder but says EACCES; it is the
  // not-found case here, as a folder is not the file the user wants.
  struct stat info = {};
  if (stat(native.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    return LaunchResult::Failed(FailureFromErrno(EISDIR));
  }
  // The setup starts in its own folder, so a relative name must not be
  // looked up there a second time.
  if (!native.starts_with('/')) {
    char* here = getcwd(nullptr, 0);
    if (here != nullptr) native = std::string(here) + "/" + native;
    free(here);
  }
  const std::string folder = native.substr(0, std::max<std::size_t>(native.rfind('/'), 1));

  // posix_spawn rather than fork: it does not copy the launcher's address
  // space, and it reports a failed exec as an error code.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A session of its own: no controlling terminal, no share in the
  // launcher's signals. Default signal actions and no blocked signals, since
  // ignored and blocked signals would otherwise survive exec.
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Its own folder, as when the setup is opened from a file manager: setups
  // open their own files by relative name. Changed in the child, so nothing
  // else in the launcher sees it.
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  // The launcher's terminal, if any, may be gone long before the setup
  // ends, and a setup is no filter: nothing to read.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Output and error stay the launcher's, where the desktop session or the
  // terminal collects messages; where the launcher has none, the setup gets
  // /dev/null rather than a slot that its first opened file would fill.
  for (const int output : {STDOUT_FILENO, STDERR_FILENO}) {
    if (!IsOpen(output)) posix_spawn_file_actions_addopen(&actions, output, "/dev/null", O_WRONLY, 0);
  }
  // Descriptors the launcher opened without close-on-exec stay ours.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  char* const argv[] = {const_cast<char*>(native.c_str()), nullptr};
  pid_t setup = 0;
  const int error = posix_spawn(&setup, native.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error == ENOENT && stat(native.c_str(), &info) == 0) return LaunchResult::Failed(MissingRunner(native));
  if (error != 0) return LaunchResult::Failed(FailureFromErrno(error));
  return LaunchResult::Started(setup);
}

int ExitDescriptor(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

bool Reap(pid_t pid) {
  for (;;) {
    const pid_t reaped = waitpid(pid, nullptr, WNOHANG);
    if (reaped == pid) return true;
    if (reaped == 0) return false;
    if (errno != EINTR) return errno == ECHILD;
  }
}

int ChildEndedDescriptor() {
  if (child_ended[0] >= 0) return child_ended[0];
  if (pipe2(child_ended, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  struct sigaction action = {};
  action.sa_handler = OnChildEnded;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  if (sigaction(SIGCHLD, &action, nullptr) != 0) {
    close(child_ended[0]);
    close(child_ended[1]);
    child_ended[0] = child_ended[1] = -1;
  }
  return child_ended[0];
}

void DrainChildEnded() {
  char bytes[64];
  while (read(child_ended[0], bytes, sizeof bytes) > 0) {
  }
}

}  // namespace host::posix
