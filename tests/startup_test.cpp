// The install root that the window's load event works out from the program
// directory, and the setup path it starts from.
#include <gtest/gtest.h>

#include "tests/recording_host.h"
#include "window/for_sep.h"

namespace {

struct RootCase {
  const char* program_directory;
  const char* expected_root;
};

TEST(Startup, InstallRootFromProgramDirectory) {
  const RootCase cases[] = {
      {"C:\\Medio", "C:\\Medio\\"},
      {"C:\\", "C:\\"},                  // a drive's root gets no second backslash
      {"  C:\\Medio  ", "C:\\Medio\\"},  // spaces trimmed before the backslash is added
      {"C:\\Medio\\", "C:\\Medio\\"},
      {"C:\\Medio\\  ", "C:\\Medio\\  "},  // ends in "\" once trimmed: kept untrimmed
      {"", "\\"},
      {"\tC:\\Medio\t", "\tC:\\Medio\t\\"},  // only the space character is trimmed
      {"D:\\Instalación ñ", "D:\\Instalación ñ\\"},
      {"/media/cdrom", "/media/cdrom\\"},
  };
  for (const auto& [directory, root] : cases) {
    SCOPED_TRACE(std::string("program directory '") + directory + "'");
    RecordingHost host;
    host.program_directory = directory;
    ForSep window(host);
    window.IdxAct = 3;
    window.Form_Load();
    EXPECT_EQ(window.RutaIns, root);
    EXPECT_EQ(window.ComIns, root);
    EXPECT_EQ(window.IdxAct, 0);
    // Loading reads the directory and nothing else: no pointer, box or launch.
    EXPECT_EQ(host.calls, std::vector<std::string>{"program directory"});
  }
}

TEST(Startup, SetupOfEntryOneIsLookedUpUnderTheRoot) {
  RecordingHost host;
  host.program_directory = "E:\\Distribucion";
  ForSep window(host);
  window.Form_Load();
  window.LabIns_Click(1);
  EXPECT_EQ(window.ComIns, "E:\\Distribucion\\Install\\Quendra20\\setup.exe");
}

}  // namespace
