/*
 * Selects controls as ids, so results still index design.controls, and picks a control's name by
 * its kind.
 */
#include "host/access.h"

#include <algorithm>

namespace host {

std::vector<ControlId> AccessibleControls(const WindowDesign& design) {
  std::vector<ControlId> ids;
  for (ControlId id = 0; id < design.controls.size(); ++id) {
    const Control& control = design.controls[id];
    if (control.visible && control.access != Access::None) ids.push_back(id);
  }
  // Stable, so controls at the same position keep ascending id order. Tops 10 and 11 are different
  // rows, whatever their left values.
  std::stable_sort(ids.begin(), ids.end(), [&design](ControlId a, ControlId b) {
    const Control& first = design.controls[a];
    const Control& second = design.controls[b];
    if (first.top != second.top) return first.top < second.top;
    return first.left < second.left;
  });
  return ids;
}

std::string_view AccessibleName(const Control& control) {
  return control.kind == ControlKind::Label ? control.text : control.access_name;
}

}  // namespace host
