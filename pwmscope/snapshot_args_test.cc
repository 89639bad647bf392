// The names given to pwmscope --snapshot, tried on the real program: a picture must
// never take the place of its capture, and a file that is no text capture is not
// replayed. Every refusal names the file on standard error and writes nothing.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "kit/test_support.h"

namespace pwmscope {
namespace {

namespace fs = std::filesystem;
using kit::testing::read_file;
using kit::testing::run_tool;
using kit::testing::TempDir;
using kit::testing::write_file;

const std::string testdata = PWMSCOPE_TESTDATA;

constexpr std::string_view png_signature = "\x89PNG\r\n\x1a\n";

// Every entry of a folder: a file's bytes, or where a link leads.
std::map<std::string, std::string> folder_contents(const fs::path& folder) {
  std::map<std::string, std::string> contents;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    contents[name] = entry.is_symlink() ? "link to " + fs::read_symlink(entry.path()).string()
                                        : read_file(entry.path());
  }
  return contents;
}

// What the console shows before the capture is opened.
std::string start_up_lines(const std::string& capture) {
  return "PWM capture plotter, freeware by the PIC18 kit authors, use at your own risk\r\n"
         "exe name= pwmscope\r\nInput FileName= " +
         capture + "\r\n";
}

TEST(SnapshotNames, RefusedBeforeAnythingIsWritten) {
  const bool windows = kit::testing::testing_windows_programs();
  const std::string not_png = "the picture's name must end in .png\n";
  const std::string too_short = "the capture's name is too short (3 characters at least)\n";
  const std::string itself = "cannot create: it would overwrite a file this run needs\n";
  const std::string not_text = "not a text capture: ";
  const struct {
    std::vector<std::string> args;  // after --snapshot
    int status;
    std::string err;
    bool started;       // the console start-up was shown before the refusal
    std::string added;  // the one file the run adds: the picture, when it is made
  } cases[] = {
      // The names swapped: the capture would become a picture.
      {{"cap.txt", "old.png"}, 2, "pwmscope: cap.txt: " + not_png, false, ""},
      {{"out", "cap.txt"}, 2, "pwmscope: out: " + not_png, false, ""},
      {{"out.png.txt", "cap.txt"}, 2, "pwmscope: out.png.txt: " + not_png, false, ""},
      {{"png", "cap.txt"}, 2, "pwmscope: png: " + not_png, false, ""},
      {{"out.png", "ab"}, 2, "pwmscope: ab: " + too_short, false, ""},
      {{"out.png", ""}, 2, "pwmscope: : " + too_short, false, ""},
      // Two characters as the user reads them, six bytes of UTF-8: too short where names
      // are characters (Windows); on Linux, whose names are bytes, a capture not there.
      {{"out.png", "数据"},
       windows ? 2 : 1,
       "pwmscope: 数据: " +
           (windows ? too_short : std::string("cannot open: No such file or directory\n")),
       !windows,
       ""},
      // The picture named as the capture, by name, by another spelling or through a link.
      {{"text.png", "text.png"}, 2, "pwmscope: text.png: " + itself, false, ""},
      {{"./text.png", "c:\\text.png"}, 2, "pwmscope: ./text.png: " + itself, false, ""},
      {{"link.png", "cap.txt"}, 2, "pwmscope: link.png: " + itself, false, ""},
      {{"gone.png", "gone.png"}, 2, "pwmscope: gone.png: " + itself, false, ""},
      // Files that are no text capture.
      {{"out.png", "old.png"},
       1,
       "pwmscope: old.png: " + not_text + "it is a PNG picture\n",
       true,
       ""},
      {{"old.png", "nulbytes.txt"},
       1,
       "pwmscope: nulbytes.txt: " + not_text + "its first line holds NUL bytes\n",
       true,
       ""},
      // Names that will do: the picture is made, whatever the case of its ending.
      {{"NEW.Png", "cap.txt"}, 0, "", true, "NEW.Png"},
      {{"new.png", "text.png"}, 0, "", true, "new.png"},
  };
  TempDir made;
  std::string capture = read_file(testdata + "/short.txt");
  write_file(made / "cap.txt", capture);
  ASSERT_EQ(run_tool("pwmscope", {"--snapshot", "old.png", "cap.txt"}, "", made.path()).status, 0);
  std::string old_picture = read_file(made / "old.png");
  ASSERT_EQ(old_picture.substr(0, png_signature.size()), png_signature);

  for (const auto& test : cases) {
    std::vector<std::string> args = {"--snapshot"};
    args.insert(args.end(), test.args.begin(), test.args.end());
    SCOPED_TRACE(test.args[0] + " " + test.args[1]);
    TempDir folder;
    write_file(folder / "cap.txt", capture);
    write_file(folder / "text.png", capture);  // a text capture, oddly named
    write_file(folder / "old.png", old_picture);
    write_file(folder / "nulbytes.txt", std::string("#0001\0~0014\r\n#0002~0026\r\n", 25));
    fs::create_symlink("cap.txt", folder / "link.png");
    std::map<std::string, std::string> before = folder_contents(folder.path());

    kit::testing::ToolRun run = run_tool("pwmscope", args, "", folder.path());
    EXPECT_EQ(run.status, test.status);
    EXPECT_EQ(run.err, test.err);
    EXPECT_EQ(run.out, test.started ? start_up_lines(test.args[1]) : "");
    std::map<std::string, std::string> after = folder_contents(folder.path());
    if (!test.added.empty()) {
      ASSERT_EQ(after.count(test.added), 1u);
      EXPECT_EQ(after[test.added].substr(0, png_signature.size()), png_signature);
      after.erase(test.added);
    }
    EXPECT_TRUE(after == before) << "a file was written, removed or changed";
  }
}

}  // namespace
}  // namespace pwmscope
