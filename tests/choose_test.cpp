// Choose and its failure handler, against a recording host: what is
// launched, what is shown, and in which order the pointer changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/failure.h"
#include "launch/launch.h"
#include "tests/recording_host.h"

namespace {

using Calls = std::vector<std::string>;

const std::string kRoot = "C:\\Medio\\";
const std::string kOrbalix = "C:\\Medio\\Install\\Orbalix20\\setup.exe";

// Choose composes the path from the root and the entry's relative path and leaves it in ComIns.
// For the root with spaces and entry 1 that gives C:\Medio\Install\Quendra20\setup.exe.
TEST(Choose, LaunchesTheSetupOfEachModule) {
  const char* setups[] = {
      "Install\\Orbalix20\\setup.exe",
      "Install\\Quendra20\\setup.exe",
      "Install\\Velsari20\\setup.exe",
      "Install\\Setup\\setup.exe",
  };
  // The root is trimmed before the relative path goes on, whatever its spaces.
  for (const std::string root : {"C:\\Medio\\", "  C:\\Medio\\  ", "F:\\"}) {
    for (launch::EntryIndex index = 0; index < 4; ++index) {
      SCOPED_TRACE("root '" + root + "' entry " + std::to_string(index));
      RecordingHost host;
      std::string ComIns = root;
      launch::Choose(host, root, ComIns, index);
      const std::string expected = launch::TrimSpaces(root) + setups[index];
      EXPECT_EQ(ComIns, expected);
      // The whole list is compared, so an additional box or a pointer left busy would fail here
      // too.
      EXPECT_EQ(host.calls, (Calls{"pointer busy", "launch " + expected + " maximized", "pointer default"}));
      EXPECT_FALSE(host.ended);
    }
  }
}

// Covers the first index past the last entry, a negative one and both ends of the signed 16-bit
// range.
TEST(Choose, EveryOtherIndexEndsTheProgram) {
  for (const int index : {4, 5, -1, 32767, -32768}) {
    SCOPED_TRACE("entry " + std::to_string(index));
    RecordingHost host;
    std::string ComIns = kRoot;
    launch::Choose(host, kRoot, ComIns, static_cast<launch::EntryIndex>(index));
    EXPECT_TRUE(host.ended);
    // The pointer is restored before the end, and nothing is launched on the way. ComIns stays as
    // it was because no path is composed.
    EXPECT_EQ(host.calls, (Calls{"pointer busy", "pointer default", "end"}));
    EXPECT_EQ(ComIns, kRoot);
  }
}

TEST(Choose, SameEntryTwiceLaunchesTwice) {
  RecordingHost host;
  std::string ComIns = kRoot;
  launch::Choose(host, kRoot, ComIns, 0);
  // ComIns already holds the full setup path by now. The same launch again shows that the path is
  // built from the root each time and not added to what ComIns held.
  launch::Choose(host, kRoot, ComIns, 0);
  const std::string launch = "launch " + kOrbalix + " maximized";
  EXPECT_EQ(host.calls,
            (Calls{"pointer busy", launch, "pointer default", "pointer busy", launch, "pointer default"}));
}

TEST(ChooseFailure, MissingFileNamesTheFullPath) {
  RecordingHost host;
  // Scripts the host's answer to the launch, so the failure handler runs without any real file.
  host.launch_results = {host::LaunchResult::Failed(host::failure::FileNotFound())};
  std::string ComIns = kRoot;
  launch::Choose(host, "  " + kRoot, ComIns, 0);

  // The pointer is back to default before the box opens, so the user never answers it under a busy
  // pointer.
  EXPECT_EQ(host.calls, (Calls{"pointer busy", "launch " + kOrbalix + " maximized", "pointer default",
                               "box Error No. 53 [ok]"}));
  ASSERT_EQ(host.boxes.size(), 1u);
  const Box& box = host.boxes[0];
  EXPECT_EQ(box.title, "Error No. 53");
  // The path in the text is the trimmed, composed one, although the root was passed with leading
  // spaces.
  EXPECT_EQ(box.text,
            "El archivo:[ C:\\Medio\\Install\\Orbalix20\\setup.exe ] No esta en este directorio o "
            "No existe\nAsegurese que el SETUP este en el directorio e intente de nuevo!");
  EXPECT_EQ(box.icon, host::Icon::Critical);
  EXPECT_EQ(box.buttons, host::Buttons::Ok);
  EXPECT_EQ(host.pointer, host::Pointer::Default);
  EXPECT_FALSE(host.ended);
}

TEST(ChooseFailure, NotFoundIsNeverRetriedWhateverItsDescription) {
  RecordingHost host;
  // Number 53 with another description: the choice of an OK-only box must follow from the number
  // alone.
  host.launch_results = {host::LaunchResult::Failed({53, "Ruta no encontrada"})};
  host.answers = {host::Answer::Retry};  // a Retry from a confused host must not loop
  std::string ComIns = kRoot;
  launch::Choose(host, kRoot, ComIns, 2);
  ASSERT_EQ(host.boxes.size(), 1u);
  EXPECT_EQ(host.boxes[0].buttons, host::Buttons::Ok);
  EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(),
                       "launch C:\\Medio\\Install\\Velsari20\\setup.exe maximized"),
            1);
}

TEST(ChooseFailure, RetryRunsTheLaunchAgainUntilItStarts) {
  RecordingHost host;
  const auto denied = host::LaunchResult::Failed(host::failure::PermissionDenied());
  // Three refusals and then a start use up the three Retry answers, which makes four launches and
  // three boxes.
  host.launch_results = {denied, denied, denied, host::LaunchResult::Started(7)};
  host.answers = {host::Answer::Retry, host::Answer::Retry, host::Answer::Retry};
  std::string ComIns = kRoot;
  launch::Choose(host, kRoot, ComIns, 0);

  const std::string launch = "launch " + kOrbalix + " maximized";
  const std::string box = "box Error No. 70 [retry cancel]";
  // "pointer busy" appears only once: a retry goes back to the launch itself, not to the start of
  // Choose, yet the pointer is set to default after each attempt.
  EXPECT_EQ(host.calls, (Calls{"pointer busy", launch, "pointer default", box, launch, "pointer default", box,
                               launch, "pointer default", box, launch, "pointer default"}));
  // The retries reuse the composed path; had it been composed onto itself, the relative part would
  // appear more than once.
  EXPECT_EQ(ComIns, kOrbalix);
  ASSERT_EQ(host.boxes.size(), 3u);
  EXPECT_EQ(host.boxes[0].text, "Se ha producido un error: \nPermiso denegado");
  EXPECT_EQ(host.boxes[0].icon, host::Icon::Critical);
  EXPECT_EQ(host.pointer, host::Pointer::Default);
}

TEST(ChooseFailure, CancelLaunchesNothingMore) {
  // Ok is not a button of this box, but it must count like Cancel: only Retry launches again.
  for (const host::Answer answer : {host::Answer::Cancel, host::Answer::Ok}) {
    RecordingHost host;
    host.launch_results = {host::LaunchResult::Failed(host::failure::NotAProgram())};
    host.answers = {answer};
    std::string ComIns = kRoot;
    launch::Choose(host, kRoot, ComIns, 3);
    EXPECT_EQ(host.calls, (Calls{"pointer busy", "launch C:\\Medio\\Install\\Setup\\setup.exe maximized",
                                 "pointer default", "box Error No. 75 [retry cancel]"}));
    // Giving up on a setup leaves the program running, unlike an index without an entry.
    EXPECT_FALSE(host.ended);
  }
}

}  // namespace
