#include <array>

#include "host/failure.h"
#include "launch/launch.h"

namespace launch {
namespace {

// Where each module's setup lies under the install root, by entry index.
constexpr std::array<std::string_view, 4> kSetupPaths = {
    "Install\\Orbalix20\\setup.exe", "Install\\Quendra20\\setup.exe", "Install\\Velsari20\\setup.exe",
    "Install\\Setup\\setup.exe",  // the shared libraries only
};

// Reports a failed launch. Returns true when the user asked for the failed
// step to run again.
bool OnFailure(host::Host& host, const std::string& ComIns, const host::Failure& failure) {
  host.SetPointer(host::Pointer::Default);
  const std::string title = ErrorTitle(failure.number);
  if (failure.number == host::failure::kFileNotFound) {
    // Retrying cannot help until somebody puts the file there.
    host.ShowMessage(NotFoundText(ComIns), title, host::Icon::Critical, host::Buttons::Ok);
    return false;
  }
  return host.ShowMessage(OtherFailureText(failure.description), title, host::Icon::Critical,
                          host::Buttons::RetryCancel) == host::Answer::Retry;
}

}  // namespace

std::optional<std::string_view> SetupPath(EntryIndex index) {
  if (index < 0 || index >= static_cast<EntryIndex>(kSetupPaths.size())) return std::nullopt;
  return kSetupPaths[static_cast<std::size_t>(index)];
}

std::string ErrorTitle(int number) { return "Error No. " + std::to_string(number); }

std::string NotFoundText(const std::string& ComIns) {
  return "El archivo:[ " + ComIns + " ] No esta en este directorio o No existe\n" +
         "Asegurese que el SETUP este en el directorio e intente de nuevo!";
}

std::string OtherFailureText(const std::string& description) {
  return "Se ha producido un error: \n" + description;
}

void Choose(host::Host& host, const std::string& RutaIns, std::string& ComIns, EntryIndex index) {
  host.SetPointer(host::Pointer::Busy);
  const auto relative = SetupPath(index);
  if (!relative) {
    host.SetPointer(host::Pointer::Default);
    host.EndProgram();
    return;
  }
  ComIns = TrimSpaces(RutaIns);
  ComIns += *relative;
  // The launch is the step that can fail; Retry runs it again with the same
  // ComIns, as often as the user asks.
  for (;;) {
    const host::LaunchResult result = host.Launch(ComIns, host::WindowMode::MaximizedFocus);
    if (result.started()) {
      host.SetPointer(host::Pointer::Default);
      return;
    }
    if (!OnFailure(host, ComIns, *result.failure)) return;
  }
}

}  // namespace launch
