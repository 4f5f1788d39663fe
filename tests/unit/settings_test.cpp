#include "app/settings.h"
#include "platform/user_folders.h"
#include "ui/main_window.h"
#include "unit/support/temp_folder.h"

#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Output.H>
#include <FL/Fl_Value_Input.H>
#include <FL/Fl_Value_Slider.H>
#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

std::set<std::string> files_in(const std::string &dir) {
  std::vector<std::string> names = list_folder(dir);
  return {names.begin(), names.end()};
}

// The values the controls hold before a file is read. They differ from what
// the window is built with, so that "left unchanged" can be told from "set
// to 0" and from "set to empty".
struct Values {
  int x, y;
  std::string folder;
  double width, height, sharpen;
  std::string name;
};
const Values preset = {33, 44, "/preset", 11, 12, 0.25, "preset#.jpg"};
const char preset_file[] = "33 44\n/preset\n11\n12\n0.25000\npreset#.jpg\n";

// Each test runs in a folder of its own, which becomes the working
// directory, with a fresh main window that is never shown.
class SettingsFile : public ::testing::Test {
protected:
  void SetUp() override {
    // The user's settings folder: a fresh one that an ordinary user may
    // write in too, never the real one of whoever runs the tests.
    ASSERT_EQ(chmod(config.root().c_str(), 0777), 0);
    const char *old = std::getenv("XDG_CONFIG_HOME");
    old_config_ = old ? old : "";
    had_config_ = old != nullptr;
    setenv("XDG_CONFIG_HOME", config.root().c_str(), 1);
    build_main_window();
    set_preset();
  }

  static void set_preset() {
    main_window->resize(preset.x, preset.y, main_window->w(), main_window->h());
    output_folder_field->value(preset.folder.c_str());
    width_input->value(preset.width);
    height_input->value(preset.height);
    sharpen_slider->value(preset.sharpen);
    template_input->value(preset.name.c_str());
  }

  void TearDown() override {
    delete main_window;
    main_window = nullptr;
    if (had_config_)
      setenv("XDG_CONFIG_HOME", old_config_.c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
  }

  std::string path() const { return dir_ + "/pg_config.dat"; }
  std::string user_path() const {
    return config.root() + "/marbelquist/pg_config.dat";
  }

  void expect_values(const Values &v) {
    EXPECT_EQ(main_window->x(), v.x);
    EXPECT_EQ(main_window->y(), v.y);
    EXPECT_EQ(output_folder_field->value(), v.folder);
    EXPECT_EQ(width_input->value(), v.width);
    EXPECT_EQ(height_input->value(), v.height);
    EXPECT_DOUBLE_EQ(sharpen_slider->value(), v.sharpen);
    EXPECT_EQ(template_input->value(), v.name);
  }

  // Runs save_settings with the effective user of an ordinary account, so
  // that permissions bite also when the tests run as root.
  bool save_as_ordinary_user() { return as_ordinary_user(save_settings); }
  static bool as_ordinary_user(const std::function<bool()> &call) {
    if (geteuid() != 0)
      return call();
    const uid_t nobody = 65534;
    EXPECT_EQ(setegid(nobody), 0);
    EXPECT_EQ(seteuid(nobody), 0);
    bool result = call();
    EXPECT_EQ(seteuid(0), 0);
    EXPECT_EQ(setegid(0), 0);
    return result;
  }

  TempFolder config;
  std::string old_config_;
  bool had_config_ = false;
  TempFolder folder;
  InFolder cd{folder.root()};
  const std::string &dir_ = folder.root();
};

struct Row {
  const char *what;
  std::string file;
  Values after_load;
  std::string written;
  std::function<void()> edit = nullptr; // between loading and saving
};

std::string repeat(char c, int n) { return std::string(n, c); }

} // namespace

// File contents -> control values -> the file written back.
TEST_F(SettingsFile, LoadsEachLineAndWritesItBack) {
  const std::string full =
      "10 20\n/home/ann/Bilder\n640\n480\n0.5\n[NAME]_#.jpg\n";
  const std::string full_written =
      "10 20\n/home/ann/Bilder\n640\n480\n0.50000\n[NAME]_#.jpg\n";
  const Values full_values = {10,  20,  "/home/ann/Bilder", 640,
                              480, 0.5, "[NAME]_#.jpg"};
  const std::string long_name = repeat('n', 1030);
  const std::string folder_1021 = "/" + repeat('f', 1020);
  const std::string folder_1022 = "/" + repeat('f', 1021);

  const Row rows[] = {
      {"empty file changes nothing", "", preset, preset_file},
      {"position alone",
       "300 200\n",
       {300, 200, "/preset", 11, 12, 0.25, "preset#.jpg"},
       "300 200\n/preset\n11\n12\n0.25000\npreset#.jpg\n"},
      {"first line only a line end",
       "\n",
       {1, 1, "/preset", 11, 12, 0.25, "preset#.jpg"},
       "1 1\n/preset\n11\n12\n0.25000\npreset#.jpg\n"},
      {"first line text",
       "left top\n",
       {1, 1, "/preset", 11, 12, 0.25, "preset#.jpg"},
       "1 1\n/preset\n11\n12\n0.25000\npreset#.jpg\n"},
      {"first line one number",
       "250\n",
       {250, 1, "/preset", 11, 12, 0.25, "preset#.jpg"},
       "250 1\n/preset\n11\n12\n0.25000\npreset#.jpg\n"},
      {"negative position, blanks and a sign",
       " -100 \t +7 rest\n",
       {-100, 7, "/preset", 11, 12, 0.25, "preset#.jpg"},
       "-100 7\n/preset\n11\n12\n0.25000\npreset#.jpg\n"},
      {"all six lines", full, full_values, full_written},
      {"CR LF reads as LF",
       "10 20\r\n/home/ann/Bilder\r\n640\r\n480\r\n0.5\r\n[NAME]_#.jpg\r\n",
       full_values, full_written},
      {"no line end after the last line",
       "10 20\n/home/ann/Bilder\n640\n480\n0.5\n[NAME]_#.jpg", full_values,
       full_written},
      {"lines after the sixth are ignored", full + "99 99\n/else\n",
       full_values, full_written},
      {"short file changes only what it holds",
       "10 20\n/x\n",
       {10, 20, "/x", 11, 12, 0.25, "preset#.jpg"},
       "10 20\n/x\n11\n12\n0.25000\npreset#.jpg\n"},
      {"empty folder and template lines",
       "1 2\n\n0\n0\n0\n\n",
       {1, 2, "", 0, 0, 0, ""},
       "1 2\n\n0\n0\n0.00000\n\n"},
      {"a tab cuts the texts",
       "1 2\n/a\tb\n0\n0\n0\nx\ty.jpg\n",
       {1, 2, "/a", 0, 0, 0, "x"},
       "1 2\n/a\n0\n0\n0.00000\nx\n"},
      {"bytes from 128 up stay",
       "1 2\n/home/b\xc3\xa9r\xe9nice\n0\n0\n0\n\xc3\xa4_#.jpg\n",
       {1, 2, "/home/b\xc3\xa9r\xe9nice", 0, 0, 0, "\xc3\xa4_#.jpg"},
       "1 2\n/home/b\xc3\xa9r\xe9nice\n0\n0\n0.00000\n\xc3\xa4_#.jpg\n"},
      {"negative width, point in height, negative sharpen",
       "1 2\n/x\n-640\n640.7\n-0.2\nn\n",
       {1, 2, "/x", 0, 640, 0, "n"},
       "1 2\n/x\n0\n640\n0.00000\nn\n"},
      {"sharpen above the slider's range",
       "1 2\n/x\n0\n0\n2.5\nn\n",
       {1, 2, "/x", 0, 0, 2.5, "n"},
       "1 2\n/x\n0\n0\n2.50000\nn\n"},
      {"sharpen rounded to five decimals",
       "1 2\n/x\n0\n0\n0.123456\nn\n",
       {1, 2, "/x", 0, 0, static_cast<double>(0.123456f), "n"},
       "1 2\n/x\n0\n0\n0.12346\nn\n"},
      {"sharpen written with a point, exponent read",
       "1 2\n/x\n0\n0\n5e-1\nn\n",
       {1, 2, "/x", 0, 0, 0.5, "n"},
       "1 2\n/x\n0\n0\n0.50000\nn\n"},
      {"sharpen in the hexadecimal form scanf reads",
       "1 2\n/x\n0\n0\n0x1p-1\nn\n",
       {1, 2, "/x", 0, 0, 0.5, "n"},
       "1 2\n/x\n0\n0\n0.50000\nn\n"},
      {"hexadecimal sharpen with a point, a sign and a capital X",
       "1 2\n/x\n0\n0\n +0X.8P+1\nn\n",
       {1, 2, "/x", 0, 0, 1.0, "n"},
       "1 2\n/x\n0\n0\n1.00000\nn\n"},
      {"0x without hexadecimal digits is a 0",
       "1 2\n/x\n0\n0\n0xg\nn\n",
       {1, 2, "/x", 0, 0, 0, "n"},
       "1 2\n/x\n0\n0\n0.00000\nn\n"},
      {"hexadecimal sharpen beyond float",
       "1 2\n/x\n0\n0\n0x1p200\nn\n",
       {1, 2, "/x", 0, 0, 0.25, "n"},
       "1 2\n/x\n0\n0\n0.25000\nn\n"},
      // Left open by the design; here such a line leaves the control as it
      // was, like a missing line.
      {"no number in width, height and sharpen",
       "1 2\n/x\nwide\n\nsharp\nn\n",
       {1, 2, "/x", 11, 12, 0.25, "n"},
       "1 2\n/x\n11\n12\n0.25000\nn\n"},
      {"numbers that fit no float or int",
       "1 2\n/x\n99999999999\n-99999999999\ninf\nn\n",
       {1, 2, "/x", INT_MAX, 0, 0.25, "n"},
       "1 2\n/x\n2147483647\n0\n0.25000\nn\n"},
      {"sharpen nan",
       "1 2\n/x\n0\n0\nnan\nn\n",
       {1, 2, "/x", 0, 0, 0.25, "n"},
       "1 2\n/x\n0\n0\n0.25000\nn\n"},
      {"sharpen beyond float",
       "1 2\n/x\n0\n0\n1e99\nn\n",
       {1, 2, "/x", 0, 0, 0.25, "n"},
       "1 2\n/x\n0\n0\n0.25000\nn\n"},
      {"a line starting with a zero byte is skipped alone",
       std::string("1 2\n\0/x\n5\n6\n0.5\nn\n", 18),
       {1, 2, "/preset", 5, 6, 0.5, "n"},
       "1 2\n/preset\n5\n6\n0.50000\nn\n"},
      {"a lone CR ends no line",
       "1 2\r/x\r5\n",
       {1, 2, "/preset", 11, 12, 0.25, "preset#.jpg"},
       "1 2\n/preset\n11\n12\n0.25000\npreset#.jpg\n"},
      {"template longer than a read comes back cut",
       "1 2\n/x\n0\n0\n0\n" + long_name + "\n",
       {1, 2, "/x", 0, 0, 0, long_name.substr(0, 1022)},
       "1 2\n/x\n0\n0\n0.00000\n" + long_name.substr(0, 1022) + "\n"},
      {"folder line of 1021 bytes and CR LF is one read",
       "1 2\r\n" + folder_1021 + "\r\n5\r\n6\r\n",
       {1, 2, folder_1021, 5, 6, 0.25, "preset#.jpg"},
       "1 2\n" + folder_1021 + "\n5\n6\n0.25000\npreset#.jpg\n"},
      {"longer folder line: its line end is read as the width line",
       "1 2\r\n" + folder_1022 + "\r\n5\r\n6\r\n",
       {1, 2, folder_1022, 11, 5, 6, "preset#.jpg"},
       // Written back one byte shorter, so that it reads back in one piece.
       "1 2\n" + folder_1022.substr(0, 1021) +
           "\n11\n5\n6.00000\npreset#.jpg\n"},
      {"sizes truncated toward zero when written", "", preset,
       "33 44\n/preset\n799\n0\n0.25000\npreset#.jpg\n",
       [] {
         width_input->value(799.9);
         height_input->value(-0.5);
       }},
      {"negative sizes typed by the user are written as they are", "", preset,
       "33 44\n/preset\n-5\n-2147483648\n0.25000\npreset#.jpg\n",
       [] {
         width_input->value(-5.0);
         height_input->value(-1e30); // saturates instead of overflowing
       }},
      {"a line break in a text cannot shift the later lines", "", preset,
       "33 44\n/a\n11\n12\n0.25000\nb\n",
       [] {
         output_folder_field->value("/a\nb");
         template_input->value("b\nc");
       }},
  };

  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    set_preset();

    write_file(path(), row.file);
    EXPECT_TRUE(load_settings());
    expect_values(row.after_load);
    if (row.edit)
      row.edit();
    EXPECT_TRUE(save_settings());
    EXPECT_EQ(read_file(path()), row.written);
    EXPECT_EQ(files_in(dir_), std::set<std::string>{"pg_config.dat"});
  }
}

TEST_F(SettingsFile, NoFileChangesNothing) {
  EXPECT_FALSE(load_settings());
  expect_values(preset);
}

// A program folder that takes no file, as an installed program's: the
// settings go to the user's own folder, which is made for them, and come
// back from there; whatever was beside the program stays as it was.
TEST_F(SettingsFile, FolderThatTakesNoFileSendsThemToTheUserFolder) {
  for (bool with_old_file : {true, false}) {
    SCOPED_TRACE(with_old_file ? "old file" : "no file");
    std::error_code ignored;
    std::filesystem::remove_all(config.root() + "/marbelquist", ignored);
    if (with_old_file)
      write_file(path(), "1 2\n/old\n");
    else
      unlink(path().c_str());
    ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
    EXPECT_TRUE(save_as_ordinary_user());
    EXPECT_EQ(read_file(user_path()), preset_file);
    struct stat st {};
    ASSERT_EQ(stat((config.root() + "/marbelquist").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    width_input->value(999);
    EXPECT_TRUE(as_ordinary_user(load_settings));
    EXPECT_EQ(width_input->value(), preset.width);
    ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
    if (with_old_file) {
      EXPECT_EQ(read_file(path()), "1 2\n/old\n");
    }
    EXPECT_EQ(files_in(dir_), with_old_file
                                  ? std::set<std::string>{"pg_config.dat"}
                                  : std::set<std::string>{});
  }
}

// A program folder its user may not write (a read-only medium, a
// locked-down install) that came with settings: they are read until the
// user has a copy of their own, which is where saving puts them, and from
// then on that copy is read. The program's own file stays as it was.
TEST_F(SettingsFile, ReadOnlyProgramFolderSettingsServeUntilTheUserHasACopy) {
  const char shipped[] = "5 6\n/shipped\n640\n480\n0.75\nshipped#.jpg\n";
  write_file(path(), shipped);
  ASSERT_EQ(chmod(path().c_str(), 0444), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);

  EXPECT_TRUE(as_ordinary_user(load_settings));
  expect_values({5, 6, "/shipped", 640, 480, 0.75, "shipped#.jpg"});

  width_input->value(320);
  EXPECT_TRUE(save_as_ordinary_user());
  EXPECT_EQ(read_file(user_path()),
            "5 6\n/shipped\n320\n480\n0.75000\nshipped#.jpg\n");
  set_preset();
  EXPECT_TRUE(as_ordinary_user(load_settings));
  expect_values({5, 6, "/shipped", 320, 480, 0.75, "shipped#.jpg"});

  ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
  EXPECT_EQ(read_file(path()), shipped);
  EXPECT_EQ(files_in(dir_), std::set<std::string>{"pg_config.dat"});
}

// Where the user's folder is: the XDG base directory rules.
TEST_F(SettingsFile, UserFolderFollowsTheConfigHome) {
  const char *home = std::getenv("HOME");
  const std::string old_home = home ? home : "";
  setenv("HOME", "/home/ann", 1);
  struct Case {
    const char *config_home; // nullptr: not set
    const char *folder;
  } cases[] = {
      {"/cfg", "/cfg/marbelquist"},
      {"/cfg/", "/cfg/marbelquist"},
      {nullptr, "/home/ann/.config/marbelquist"},
      {"", "/home/ann/.config/marbelquist"},
      {"relative/cfg", "/home/ann/.config/marbelquist"}, // to be ignored
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.config_home ? c.config_home : "(unset)");
    if (c.config_home)
      setenv("XDG_CONFIG_HOME", c.config_home, 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(user_settings_folder(), c.folder);
  }
  // A relative home gives no place at all rather than one below wherever
  // the program runs.
  setenv("HOME", "ann", 1);
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(user_settings_folder(), "");
  setenv("HOME", old_home.c_str(), 1);
}

// The place is settled by each load and save: beside the program as long as
// its folder takes the file, and then nothing goes to the user's folder.
TEST_F(SettingsFile, WritableProgramFolderKeepsThemBesideIt) {
  EXPECT_EQ(settings_location(), "pg_config.dat");
  EXPECT_TRUE(save_settings());
  EXPECT_EQ(read_file(path()), preset_file);
  EXPECT_EQ(list_folder(config.root()), std::vector<std::string>{});
}

// Windows' text files end their lines with CR LF: such a file, as written
// there, reads back to the same values, here and there alike.
TEST_F(SettingsFile, LinesEndedWithCrLfReadBackTheSame) {
  Settings s;
  s.x = -5;
  s.y = 7;
  s.output_folder = "C:\\Users\\ann\\Bilder";
  s.width = 640;
  s.height = 0;
  s.sharpen = 0.5;
  s.name_template = "[NAME]_#.jpg";
  const std::string text = settings_text(s, "\r\n");
  EXPECT_EQ(text, "-5 7\r\nC:\\Users\\ann\\Bilder\r\n640\r\n0\r\n0.50000\r\n"
                  "[NAME]_#.jpg\r\n");
  write_file(path(), text);
  EXPECT_TRUE(load_settings());
  expect_values({-5, 7, s.output_folder, 640, 0, 0.5, "[NAME]_#.jpg"});
  EXPECT_EQ(settings_text(settings_from_main_window(), "\n"),
            "-5 7\nC:\\Users\\ann\\Bilder\n640\n0\n0.50000\n[NAME]_#.jpg\n");
}

// A file the user made read-only is left alone, as opening it for writing
// would fail.
TEST_F(SettingsFile, ReadOnlyFileIsNotReplaced) {
  write_file(path(), "1 2\n/old\n");
  ASSERT_EQ(chmod(path().c_str(), 0444), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  EXPECT_FALSE(save_as_ordinary_user());
  EXPECT_EQ(read_file(path()), "1 2\n/old\n");
  EXPECT_EQ(files_in(dir_), std::set<std::string>{"pg_config.dat"});
}

// A write that stops half-way (here at a file size limit, as on a full
// disk) must not leave a truncated settings file behind.
TEST_F(SettingsFile, FailedWriteKeepsTheOldFile) {
  write_file(path(), preset_file);
  template_input->value(std::string(5000, 'n').c_str());

  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit small = old_limit;
  small.rlim_cur = 1000;
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool written = save_settings();
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_FALSE(written);
  EXPECT_EQ(read_file(path()), preset_file);
  EXPECT_EQ(files_in(dir_), std::set<std::string>{"pg_config.dat"});
}

// A folder that takes no new file, but a settings file there that may be
// written: the settings are written into it rather than lost.
TEST_F(SettingsFile, ReadOnlyFolderWithWritableFileIsWrittenInPlace) {
  write_file(path(), "1 2\n/old\n");
  ASSERT_EQ(chmod(path().c_str(), 0666), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
  EXPECT_TRUE(save_as_ordinary_user());
  ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
  EXPECT_EQ(read_file(path()), preset_file);
  EXPECT_EQ(files_in(dir_), std::set<std::string>{"pg_config.dat"});
}

// Something other than a regular file under the settings file's name, or a
// link to one: reading gives first-run values at once (a pipe would block
// the start, a device flood it), and saving replaces nothing. The device
// node is made here and stands for /dev/zero.
TEST_F(SettingsFile, NothingButARegularFileIsReadOrReplaced) {
  struct Case {
    const char *what;
    std::function<bool()> make;
    mode_t type;
  } cases[] = {
      {"pipe", [&] { return mkfifo(path().c_str(), 0600) == 0; }, S_IFIFO},
      {"folder", [&] { return mkdir(path().c_str(), 0700) == 0; }, S_IFDIR},
      {"link to a device",
       [&] {
         return mknod((dir_ + "/zero").c_str(), S_IFCHR | 0666,
                      makedev(1, 5)) == 0 &&
                symlink("zero", path().c_str()) == 0;
       },
       S_IFCHR},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.make())
      continue; // a device node needs privileges the tests may not have
    EXPECT_FALSE(load_settings());
    expect_values(preset);
    EXPECT_FALSE(save_settings());
    struct stat st {};
    ASSERT_EQ(stat(path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, c.type);
    std::string cleanup = "rm -rf '" + dir_ + "'/*";
    ASSERT_EQ(std::system(cleanup.c_str()), 0);
  }

  // A link to a regular file is followed, as before.
  write_file(dir_ + "/real.dat", "5 6\n/real\n");
  ASSERT_EQ(symlink("real.dat", path().c_str()), 0);
  EXPECT_TRUE(load_settings());
  EXPECT_EQ(output_folder_field->value(), std::string("/real"));
  EXPECT_TRUE(save_settings());
  struct stat st {};
  ASSERT_EQ(lstat(path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_file(dir_ + "/real.dat").substr(0, 4), "5 6\n");
}
