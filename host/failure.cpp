/*
 * Pairs each failure number with fixed Spanish text; only System composes its own.
 */
#include "host/failure.h"

namespace host::failure {

Failure FileNotFound() { return {kFileNotFound, "No se encontró el archivo"}; }

Failure PermissionDenied() { return {kPermissionDenied, "Permiso denegado"}; }

Failure NotAProgram() {
  return {kNotAProgram, "El archivo no es un programa que este sistema pueda ejecutar"};
}

Failure Declined() { return {kDeclined, "Se canceló la solicitud de permiso para ejecutar el programa"}; }

// The number stays kSystem whatever the code: "Error" with 5 reads "Error (código del sistema 5)".
Failure System(const std::string& detail, long code) {
  return {kSystem, detail + " (código del sistema " + std::to_string(code) + ")"};
}

}  // namespace host::failure
