// --summary FILE: what a run made, as JSON for a release script, so that
// nothing has to be read from the rounded text the run prints. Its keys are
// documented in docs/medium.md and only ever added to.
#pragma once

#include <string>
#include <vector>

#include "medium/src/content/content.h"
#include "medium/src/plan/plan.h"
#include "medium/src/plan/room.h"
#include "medium/src/result/result.h"
#include "medium/src/sign/programs.h"
#include "medium/src/sign/sign.h"

namespace medium {

struct SummaryFacts {
  std::string version;
  std::string label;
  std::vector<Result::Facts> results;
  std::vector<std::string> fits;  // the media the image fits
  const Content* content = nullptr;
  std::vector<ProgramJudgement> programs;
  bool launcher_signed = false;
  Signed launcher;  // when signed
};

std::string SummaryJson(const SummaryFacts& facts);

// What is wrong with --summary as given, before anything is written.
std::vector<std::string> CheckSummary(const std::string& summary, bool dry_run, bool force);

// The run's summary written where the plan says; the run ends, failed,
// if it cannot be.
void WriteRunSummary(const Plan& plan, const Content& content, const Sizes& sizes,
                     const std::vector<Result::Facts>& made, const std::vector<ProgramJudgement>& programs,
                     const Signed& signature);

// Writes `text` at `shown`, whole or not at all: under a temporary name
// beside it, then renamed over it (an earlier one only with `replace`).
// "" on success, else what failed.
std::string WriteSummary(const std::string& shown, const std::string& text, bool replace);

}  // namespace medium
