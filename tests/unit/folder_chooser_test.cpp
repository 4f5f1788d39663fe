/*
 * Runs the Set button's callback with a scripted dialog in place of a real one, and checks which
 * start folder the dialog receives and what the output field holds afterwards. Each test gets its
 * own main window, while the dialog and the window pointer are global and are reset after it. The
 * rows of the table share one window, so each sets the field before the callback runs.
 */
#include "ui/folder_chooser.h"
#include "ui/main_window.h"

#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Output.H>
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <unistd.h>

namespace {

class FolderChooser : public ::testing::Test {
protected:
  void SetUp() override {
    build_main_window();
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    cwd_ = cwd;
  }
  void TearDown() override {
    // The scripted dialogs capture locals of the test body by reference, so none may stay
    // installed once that body has returned.
    set_folder_dialog(nullptr);
    delete main_window;
    // Code that builds the window only when this pointer is null would otherwise go on using the
    // deleted one.
    main_window = nullptr;
  }
  std::string cwd_;
};

// The slash counts: 1 + 258 = 259 bytes, the longest path the rows expect to be accepted.
const std::string long_259 = "/" + std::string(258, 'd');
const std::string long_260 = "/" + std::string(259, 'd');

} // namespace

// The Set button: which folder the dialog starts at, and what reaches the
// field from its answer.
TEST_F(FolderChooser, StartsAtTheFolderAndStoresOnlyAConfirmedPathThatFits) {
  struct Row {
    const char *what;
    std::string field;  // before Set
    std::string start;  // what the dialog is given; "" = working directory
    bool confirm;       // the user's answer
    std::string chosen; // the dialog's path when confirmed
    std::string after;  // the field afterwards
  } rows[] = {
      {"cancel changes nothing", "/home/ann/out", "/home/ann/out", false,
       "/srv", "/home/ann/out"},
      {"a confirmed folder replaces the text", "/home/ann/out", "/home/ann/out",
       true, "/srv/photos", "/srv/photos"},
      {"a trailing slash goes", "/a", "/a", true, "/srv/photos/",
       "/srv/photos"},
      {"the root keeps its slash", "/a", "/a", true, "/", "/"},
      {"slashes down to the root", "/a", "/a", true, "///", "/"},
      {"bytes from 128 up pass unchanged", "/a", "/a", true,
       "/home/b\xc3\xa9r\xe9nice", "/home/b\xc3\xa9r\xe9nice"},
      {"empty folder: the dialog starts in the working directory", "", "",
       false, "", ""},
      {"259 bytes are offered as the start", long_259, long_259, false, "",
       long_259},
      {"260 bytes are not: working directory", long_260, "", false, "",
       long_260},
      {"a chosen path of 259 bytes is taken", "/a", "/a", true, long_259,
       long_259},
      {"one of 260 bytes is refused, not cut", "/a", "/a", true, long_260,
       "/a"},
      {"259 bytes and a trailing slash fit", "/a", "/a", true, long_259 + "/",
       long_259},
      {"an empty answer changes nothing", "/a", "/a", true, "", "/a"},
  };

  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    output_folder_field->value(row.field.c_str());
    // This text remains if the callback never asks the dialog, and the comparison with the start
    // folder then fails.
    std::string seen = "(dialog not run)";
    set_folder_dialog([&](const std::string &start, std::string &chosen) {
      seen = start;
      // Written even when the answer is cancel, so the first row shows that "/srv" is ignored
      // without confirmation.
      chosen = row.chosen;
      return row.confirm;
    });
    on_set_folder(nullptr, nullptr);
    EXPECT_EQ(seen, row.start.empty() ? cwd_ : row.start);
    EXPECT_EQ(output_folder_field->value(), row.after);
  }
}

TEST_F(FolderChooser, TooSmallResultBufferShowsNoDialog) {
  bool ran = false;
  set_folder_dialog([&](const std::string &, std::string &chosen) {
    ran = true;
    chosen = "/srv";
    return true;
  });
  char result[300] = "untouched";
  // The size passed decides, not the array's 300 bytes: 259 leaves no room for a 259-byte path and
  // its terminator. The refusal comes before the dialog, even though "/srv" would fit.
  EXPECT_FALSE(browse_for_folder("/a", result, 259));
  EXPECT_FALSE(browse_for_folder("/a", nullptr, 300));
  EXPECT_FALSE(ran);
  EXPECT_STREQ(result, "untouched");

  EXPECT_TRUE(browse_for_folder(nullptr, result, sizeof result));
  EXPECT_STREQ(result, "/srv");
}
