#include "medium/src/plan/plan.h"

#include "medium/src/cli/fail.h"
#include "medium/src/content/checksum_list.h"
#include "medium/src/content/names.h"
#include "medium/src/content/setups.h"
#include "medium/src/plan/asked.h"
#include "medium/src/plan/paths.h"
#include "medium/src/plan/protect.h"
#include "medium/src/sign/key.h"

namespace medium {

Given Take(const std::string& shown) {
  if (shown.empty()) return {};
  return {shown, Printable(shown), Resolve(shown), ResolveParent(shown)};
}

// The steps of the plan in turn: what is asked, the setups read (what
// their links lead to is an input too), the inputs protected. Every
// refusal of them all is told together, with those already in
// `refusals`: each step goes on from what it could read.
Plan MakePlan(const Options& o, Refusals refusals) {
  Plan plan;
  plan.asked = o;
  plan.setups = Take(o.setups);
  plan.launcher = Take(o.launcher);
  if (!IsTokenUri(o.sign)) plan.certificate = Take(o.sign);
  plan.chain = Take(o.certificate);
  plan.module = Take(o.pkcs11_module);
  plan.password_file = Take(o.password_file);
  plan.roots = Take(o.ca);
  plan.out = Take(o.out);
  if (!o.out.empty()) plan.sidecar = Take(SidecarName(o.out));
  plan.folder = Take(o.folder);
  plan.summary = Take(o.summary);

  if (CheckAsked(o, refusals)) plan.scan = ReadSetups(plan.setups, o.allow_missing, refusals);
  ProtectInputs(plan, refusals);
  refusals.FailIfAny();
  return plan;
}

}  // namespace medium
