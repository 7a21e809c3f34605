#include "medium/src/summary/summary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#include "medium/src/cli/fail.h"
#include "medium/src/content/checksum_list.h"
#include "medium/src/content/names.h"
#include "medium/src/io/place.h"
#include "medium/src/plan/paths.h"

namespace medium {
namespace {

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// A JSON object written member by member, in the order given.
class Object {
 public:
  explicit Object(std::size_t indent) : indent_(indent) {}
  Object& Add(const std::string& key, const std::string& json) {
    members_.push_back(std::string(indent_ + 2, ' ') + Quoted(key) + ": " + json);
    return *this;
  }
  Object& Text(const std::string& key, const std::string& text) { return Add(key, Quoted(text)); }
  Object& Number(const std::string& key, std::uint64_t n) { return Add(key, std::to_string(n)); }
  Object& Bool(const std::string& key, bool b) { return Add(key, b ? "true" : "false"); }
  // "" is null: a fact there is not.
  Object& TextOrNull(const std::string& key, const std::string& text) {
    return Add(key, text.empty() ? "null" : Quoted(text));
  }
  std::string Json() const {
    std::string out = "{";
    for (std::size_t i = 0; i < members_.size(); ++i) out += (i == 0 ? "\n" : ",\n") + members_[i];
    return out + "\n" + std::string(indent_, ' ') + "}";
  }

 private:
  std::size_t indent_;
  std::vector<std::string> members_;
};

std::string Array(const std::vector<std::string>& elements, std::size_t indent) {
  if (elements.empty()) return "[]";
  std::string out = "[";
  for (std::size_t i = 0; i < elements.size(); ++i)
    out += (i == 0 ? "\n" : ",\n") + std::string(indent + 2, ' ') + elements[i];
  return out + "\n" + std::string(indent, ' ') + "]";
}

}  // namespace

std::string SummaryJson(const SummaryFacts& facts) {
  Object top(0);
  top.Text("version", facts.version).Text("label", facts.label);

  std::vector<std::string> results;
  std::string list;
  for (const auto& result : facts.results) {
    Object object(4);
    object.Text("kind", result.kind).Text("path", result.path).Number("size", result.size);
    if (result.kind == "image") {
      object.Text("sha256", result.sha256).Text("checksum_file", SidecarName(result.path));
      std::vector<std::string> fits;
      for (const auto& media : facts.fits) fits.push_back(Quoted(media));
      object.Add("fits", Array(fits, 4));
    }
    results.push_back(object.Json());
    if (list.empty()) list = result.list;
  }
  top.Add("results", Array(results, 2));

  // Every file's hash as the medium's list holds it, the list's own too.
  std::map<std::string, std::string> hexes;
  for (const auto& file : ParseChecksumList(list).files) hexes[file.path] = file.hex;
  std::vector<std::string> files;
  if (facts.content != nullptr) {
    for (const auto& item : facts.content->items) {
      if (item.directory) continue;
      Object object(4);
      object.Text("path", item.path).Number("size", item.size).TextOrNull("sha256", hexes[item.path]);
      files.push_back(object.Json());
    }
  }
  if (!list.empty()) {
    Object object(4);
    object.Text("path", kChecksumList).Number("size", list.size()).Text("sha256", HexOf(list));
    files.push_back(object.Json());
  }
  top.Add("files", Array(files, 2));

  std::vector<std::string> programs;
  for (const auto& program : facts.programs) {
    Object object(4);
    object.Text("path", program.path)
        .Text("state", program.state)
        .TextOrNull("signer", program.signer)
        .TextOrNull("time_stamp", program.timestamp)
        .TextOrNull("certificate_end", program.not_after)
        .Bool("certificate_expired", program.certificate_expired);
    programs.push_back(object.Json());
  }
  top.Add("programs", Array(programs, 2));

  Object launcher(2);
  launcher.Bool("signed", facts.launcher_signed);
  launcher.TextOrNull(
      "signer", facts.launcher_signed
                    ? facts.launcher.subject.substr(facts.launcher.subject.starts_with("Subject: ") ? 9 : 0)
                    : "");
  launcher.TextOrNull("certificate_end", facts.launcher.not_after)
      .TextOrNull("time_stamp", facts.launcher.timestamp)
      .TextOrNull("time_stamp_server", facts.launcher.timestamp_server);
  top.Add("launcher", launcher.Json());
  return top.Json() + "\n";
}

void WriteRunSummary(const Plan& plan, const Content& content, const Sizes& sizes,
                     const std::vector<Result::Facts>& made, const std::vector<ProgramJudgement>& programs,
                     const Signed& signature) {
  SummaryFacts facts;
  facts.version = kVersion;
  facts.label = plan.asked.label;
  facts.results = made;
  facts.fits = sizes.fits;
  facts.content = &content;
  facts.programs = programs;
  facts.launcher_signed = !signature.subject.empty();
  facts.launcher = signature;
  const std::string error = WriteSummary(plan.summary.shown, SummaryJson(facts), plan.asked.force);
  if (!error.empty()) Fail(kFailed, "cannot write the summary " + plan.summary.named + ": " + error);
  std::printf("Summary: %s\n", Shown(plan.summary.named).c_str());
}

std::vector<std::string> CheckSummary(const std::string& summary, bool dry_run, bool force) {
  if (summary.empty()) return {};
  if (dry_run) return {"--summary tells what a run made; a dry run makes nothing: leave it out"};
  const std::string parent = ShownParent(summary);
  struct stat s = {};
  if (::stat(parent.c_str(), &s) != 0 || !S_ISDIR(s.st_mode))
    return {"the folder " + Printable(parent) + " for " + Printable(summary) + " does not exist"};
  if (::access(parent.c_str(), W_OK | X_OK) != 0)
    return {"the folder " + Printable(parent) + " for " + Printable(summary) + " is not writable"};
  if (::lstat(summary.c_str(), &s) == 0) {
    if (!force) return {Printable(summary) + " already exists; use --force to replace it"};
    if (!S_ISREG(s.st_mode))
      return {Printable(summary) + " is not a plain file; a summary is written to a file"};
  }
  return {};
}

std::string WriteSummary(const std::string& shown, const std::string& text, bool replace) {
  const std::filesystem::path path(shown);
  const std::string folder = path.has_parent_path() ? path.parent_path().string() : ".";
  const std::string name = path.filename().string();
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return "cannot open the folder " + folder + ": " + std::strerror(errno);
  RemoveStaleTemporaries(dir, name);
  std::string error;
  {
    Temporary temporary(dir, name, Temporary::Kind::kFile);
    error = temporary.error();
    std::size_t done = 0;
    while (error.empty() && done < text.size()) {
      const ssize_t n = ::write(temporary.fd(), text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) error = std::strerror(errno);
      done += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    if (error.empty() && ::fsync(temporary.fd()) != 0) error = std::strerror(errno);
    if (error.empty()) error = PlaceFile(dir, temporary.name(), name, replace);
    if (error.empty()) temporary.Keep();
  }
  ::close(dir);
  return error;
}

}  // namespace medium
