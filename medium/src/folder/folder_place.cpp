#include "medium/src/folder/folder_place.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "medium/src/content/checksum_list.h"
#include "medium/src/io/io.h"
#include "medium/src/io/renames.h"
#include "medium/src/io/signals.h"

namespace medium {

namespace {

// What appeared: the run fails, and says what was left as it was.
std::vector<std::string> Appeared(const std::string& shown, const std::vector<std::string>& appeared) {
  std::vector<std::string> lines = {shown + " changed while the medium was written; it is left as it was, " +
                                    "and the new medium was not put in place. What appeared or changed:"};
  for (const auto& path : appeared) lines.push_back("  " + path);
  lines.push_back("run again to write the medium with these there");
  return lines;
}

// Removal kept what appeared while it ran. The temporary that holds it is
// never removed by a later run, only named, until it is moved.
std::vector<std::string> Kept(const std::string& shown, const std::string& left_in,
                              const std::vector<std::string>& kept) {
  std::vector<std::string> lines = {
      "the new medium is in " + shown +
      ", but these appeared in the earlier one as it was removed, and are kept in " + left_in + ":"};
  for (const auto& path : kept) lines.push_back("  " + path);
  lines.push_back("move what you want of them out of " + left_in + ", then remove it");
  return lines;
}

// One move of PlaceInto, undone in reverse order when the target changed.
struct Move {
  enum Kind { kExchanged, kPlaced, kAside, kAway } kind;
  std::string top;    // at the root
  std::string aside;  // in the temporary: the earlier entry, for kAside
};

bool Undo(int where, int temporary, const Move& move) {
  const char* top = move.top.c_str();
  switch (move.kind) {
    case Move::kExchanged: return ::renameat2(temporary, top, where, top, RENAME_EXCHANGE) == 0;
    case Move::kPlaced: return MoveNoReplace(where, top, temporary, top) == 0;
    case Move::kAside:
      return MoveNoReplace(where, top, temporary, top) == 0 &&
             MoveNoReplace(temporary, move.aside, where, top) == 0;
    case Move::kAway: return MoveNoReplace(temporary, top, where, top) == 0;
  }
  return false;
}

// Each new top entry in place, the earlier one (if any) into the
// temporary; false when one cannot be moved, `moves` saying what was done.
bool SwapTops(int where, int temporary, const std::set<std::string>& tops, std::vector<Move>& moves) {
  for (const auto& top : tops) {
    struct stat s = {};
    if (::fstatat(where, top.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0) {
      if (MoveNoReplace(temporary, top, where, top) != 0) return false;
      moves.push_back({Move::kPlaced, top, ""});
    } else if (::renameat2(temporary, top.c_str(), where, top.c_str(), RENAME_EXCHANGE) == 0) {
      moves.push_back({Move::kExchanged, top, ""});
    } else {
      // Without RENAME_EXCHANGE: the earlier entry aside first, under a
      // name no medium can hold (';'), then the new one in.
      const std::string aside = top + ";earlier";
      if (MoveNoReplace(where, top, temporary, aside) != 0) return false;
      if (MoveNoReplace(temporary, top, where, top) != 0) {
        MoveNoReplace(temporary, aside, where, top);
        return false;
      }
      moves.push_back({Move::kAside, top, aside});
    }
  }
  return true;
}

// Where the earlier entry of a move now lies in the temporary, if any.
std::string EarlierIn(const Move& move) {
  if (move.kind == Move::kPlaced) return "";
  return move.kind == Move::kAside ? move.aside : move.top;
}

}  // namespace

std::vector<std::string> PlaceNew(const Placing& p) {
  SignalsHeld held;
  const std::string failed = PlaceFile(p.where, p.temporary.name(), p.name, false);
  if (!failed.empty()) return {"cannot put " + p.shown + " in place: " + failed};
  p.temporary.Keep();
  return {};
}

std::vector<std::string> PlaceReplace(const Placing& p) {
  std::vector<std::string> appeared;
  {
    SignalsHeld held;
    const std::string failed = Exchange(p.where, p.temporary.name(), p.name);
    if (!failed.empty())
      return {"cannot put " + p.shown + " in place at once (" + failed +
              "); remove it first, then run again"};
    // The temporary name now holds the earlier folder: judged as a whole,
    // and swapped back if it is not what the plan found.
    Compare(p.where, p.temporary.name(), "", p.plan.seen, appeared);
    if (!appeared.empty()) {
      if (!Exchange(p.where, p.temporary.name(), p.name).empty()) {
        p.temporary.Keep();
        return {Errno("cannot swap " + p.shown + " back"),
                "the new medium is in " + p.shown + ", the earlier folder whole in " +
                    (p.plan.writes_in / p.temporary.name()).string()};
      }
      return Appeared(p.shown, appeared);
    }
    // Removed below by what the plan found, not wholesale on a signal.
    p.temporary.Keep();
  }
  std::vector<std::string> kept;
  RemoveSeen(p.where, p.temporary.name(), "", p.plan.seen, kept);
  if (!kept.empty()) return Kept(p.shown, (p.plan.writes_in / p.temporary.name()).string(), kept);
  return {};
}

namespace {

// What appeared on the stick since the plan looked: each top entry that is
// not one of ours (put there by `moves`), and what the earlier medium's
// entries moved into the temporary now hold.
void Judge(const Placing& p, const std::vector<Move>& moves, std::vector<std::string>& appeared) {
  const int where = p.where, temporary = p.temporary.fd();
  for (const auto& entry : ListFolder(where)) {
    if (entry == p.temporary.name() || IsFileSystemOwn(entry)) continue;
    // A new top entry of ours, put there by a move.
    bool ours = false;
    for (const auto& move : moves) ours = ours || (move.kind != Move::kAway && move.top == entry);
    if (!ours) Compare(where, entry, entry, p.plan.seen, appeared);
  }
  for (const auto& move : moves) {
    const std::string earlier = EarlierIn(move);
    if (!earlier.empty()) Compare(temporary, earlier, move.top, p.plan.seen, appeared);
  }
}

// The rest of the earlier medium, as the plan found it, out of the way.
// False, and `failed` set, when a move fails.
bool MoveEarlierAway(const Placing& p, const std::set<std::string>& tops, std::vector<Move>& moves,
                     std::string& failed) {
  bool moved = true;
  for (const auto& [path, identity] : p.plan.seen) {
    if (!moved || path.empty() || path.find('/') != std::string::npos || tops.count(path) != 0) continue;
    if (MoveNoReplace(p.where, path, p.temporary.fd(), path) == 0) {
      moves.push_back({Move::kAway, path, ""});
    } else if (errno != ENOENT) {
      failed = Errno("cannot move " + path + " of the earlier medium out of " + p.shown);
      moved = false;
    }
  }
  return moved;
}

// The earlier medium's entries removed from the temporary, and then the
// temporary itself; what is kept is named.
std::vector<std::string> RemoveEarlier(const Placing& p, const std::vector<Move>& moves) {
  std::vector<std::string> kept;
  // The earlier list last, and kept with whatever else is: it proves the
  // rest ours.
  const Move* list = nullptr;
  for (const auto& move : moves) {
    const std::string earlier = EarlierIn(move);
    if (move.top == kChecksumList) list = &move;
    if (!earlier.empty() && move.top != kChecksumList)
      RemoveSeen(p.temporary.fd(), earlier, move.top, p.plan.seen, kept);
  }
  if (list != nullptr && kept.empty() && !EarlierIn(*list).empty())
    RemoveSeen(p.temporary.fd(), EarlierIn(*list), list->top, p.plan.seen, kept);
  if (::unlinkat(p.where, p.temporary.name().c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && kept.empty())
    kept.push_back(Errno("the temporary folder cannot be removed"));
  if (!kept.empty()) return Kept(p.shown, p.shown + "/" + p.temporary.name(), kept);
  return {};
}

}  // namespace

std::vector<std::string> PlaceInto(const Placing& p, const std::set<std::string>& tops) {
  const int where = p.where, temporary = p.temporary.fd();
  std::vector<std::string> appeared;
  Judge(p, {}, appeared);
  if (!appeared.empty()) return Appeared(p.shown, appeared);
  std::vector<Move> moves;
  {
    SignalsHeld held;
    bool moved = SwapTops(where, temporary, tops, moves);
    std::string failed = moved ? "" : Errno("cannot put a top entry of the medium in place on " + p.shown);
    if (moved) moved = MoveEarlierAway(p, tops, moves, failed);
    if (moved) Judge(p, moves, appeared);
    if (!moved || !appeared.empty()) {
      for (auto move = moves.rbegin(); move != moves.rend(); ++move) {
        if (!Undo(where, temporary, *move)) {
          p.temporary.Keep();
          return {Errno("cannot move " + move->top + " back on " + p.shown),
                  "what is not at its top, new or earlier, is in " + p.shown + "/" + p.temporary.name()};
        }
      }
      return moved ? Appeared(p.shown, appeared)
                   : std::vector<std::string>{failed, p.shown + " is left as it was"};
    }
    p.temporary.Keep();
  }
  if (::syncfs(where) != 0) return {Errno("cannot sync " + p.shown)};
  return RemoveEarlier(p, moves);
}

}  // namespace medium
