#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "host/failure.h"
#include "host/posix/posix.h"

extern char** environ;

namespace host::posix {

std::string NativePath(const std::string& composed) {
  std::string native = composed;
  std::replace(native.begin(), native.end(), '\\', '/');
  return native;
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

LaunchResult Launch(const std::string& path) {
  const std::string native = NativePath(path);
  // execve would run nothing for a folder but says EACCES; it is the
  // not-found case here, as a folder is not the file the user wants.
  struct stat info {};
  if (stat(native.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    return LaunchResult::Failed(FailureFromErrno(EISDIR));
  }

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
  // Descriptors the launcher opened without close-on-exec stay ours.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  char* const argv[] = {const_cast<char*>(native.c_str()), nullptr};
  pid_t setup = 0;
  const int error = posix_spawn(&setup, native.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return LaunchResult::Failed(FailureFromErrno(error));
  return LaunchResult::Started(setup);
}

int ExitDescriptor(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

void Reap(pid_t pid) {
  while (waitpid(pid, nullptr, WNOHANG) < 0 && errno == EINTR) {
  }
}

}  // namespace host::posix
