// The Set button's answer on Windows: a drive's root keeps its separator,
// since "C:" names the drive's current folder rather than its root.
#include "ui/folder_chooser.h"

#include <gtest/gtest.h>

#include <string>

TEST(FolderChooserWin, ADriveRootKeepsItsSeparator) {
  const struct {
    const char *chosen;
    const char *stored;
  } rows[] = {
      {"C:\\", "C:\\"},
      {"d:\\", "d:\\"},
      {"C:\\\\", "C:\\"},
      {"C:\\Photos\\", "C:\\Photos"},
      {"C:\\Photos", "C:\\Photos"},
      {"\\\\server\\share\\", "\\\\server\\share"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.chosen);
    set_folder_dialog([&](const std::string &, std::string &chosen) {
      chosen = row.chosen;
      return true;
    });
    char result[264] = "";
    ASSERT_TRUE(browse_for_folder("C:\\", result, 260));
    EXPECT_STREQ(result, row.stored);
  }
  set_folder_dialog(nullptr);
}
