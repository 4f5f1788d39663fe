#include "batch/output_name.h"
#include "unit/support/scripted_dialogs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string repeat(const std::string &s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += s;
  return out;
}

// 3 March 2025, 09:05: single-digit fields show the zero padding.
LocalTime fixed_moment() { return LocalTime{2025, 3, 3, 9, 5}; }

class OutputName : public ::testing::Test {
protected:
  void SetUp() override {
    set_name_clock([this] {
      ++clock_reads;
      return fixed_moment();
    });
    set_dialog_handler([this](DialogKind kind, const std::string &text) {
      EXPECT_EQ(kind, DialogKind::alert);
      alerts.push_back(text);
      return 0;
    });
  }
  void TearDown() override {
    set_name_clock(nullptr);
    set_dialog_handler(nullptr);
  }
  int clock_reads = 0;
  std::vector<std::string> alerts;
};

TEST(SplitSourceName, BaseAndExtension) {
  struct Case {
    const char *path, *base, *extension;
  } cases[] = {
      {"/pics/holiday.JPG", "holiday", ".JPG"},
      {"/x/a.b.c", "a.b", ".c"},
      {"/x/README", "README", ".jpg"},
      {"/x/.profile", ".profile", ".jpg"}, // a leading dot is no extension
      {"/x/.a.b", ".a", ".b"},
      {"/x/a.", "a", "."},
      {"/x/", "image", ".jpg"}, // folder ending in a separator
      {"/x/.", ".", ".jpg"},
      {"/", "image", ".jpg"},
      {"", "image", ".jpg"},
      {"holiday.png", "image", ".jpg"}, // no separator: nothing to split
      {"/photo.png", "photo", ".png"},  // a file in the root folder
      {"/x/y.d/name", "name", ".jpg"},  // a dot in a folder is not looked at
      {"/x/back\\slash.Png", "back\\slash", ".Png"}, // not a separator here
      {"/x/50% @ café %s.tiff", "50% @ café %s", ".tiff"},
  };
  for (const Case &c : cases) {
    std::string path = c.path;
#ifdef _WIN32
    // There the backslash is the separator: the row with one in a name is
    // POSIX's alone, and every other row is spelt with it.
    if (path.find('\\') != std::string::npos)
      continue;
    std::replace(path.begin(), path.end(), '/', '\\');
#endif
    SourceName s = split_source_name(path.c_str());
    EXPECT_EQ(s.base, c.base) << path;
    EXPECT_EQ(s.extension, c.extension) << path;
  }
  SourceName none = split_source_name(nullptr);
  EXPECT_EQ(none.base, "image");
  EXPECT_EQ(none.extension, ".jpg");
}

TEST_F(OutputName, CheckTemplate) {
  const std::string too_long = "Template name '%s' is too long!";
  const std::string invalid = "'%s' contains invalid chars!";
  struct Case {
    std::string tmpl;
    bool accepted;
    std::string message; // with %s standing for the template
  } cases[] = {
      {"", true, ""},
      {"[NAME]_###", true, ""},
      {"50% %s %n @ café.png", true, ""},
      {std::string(1024, 'a'), true, ""},
      {std::string(1000, 'a'), true, ""},
      {std::string(1025, 'a'), false, too_long},
      {std::string(1025, '!'), false, too_long}, // length is checked first
      {"a\\b", false, invalid},
      {"a!b", false, invalid},
      {"a:b", false, invalid},
      {"a/b", false, invalid},
      {"a<b", false, invalid},
      {"a>b", false, invalid},
      {"a?b", false, invalid},
      {"a*b", false, invalid},
      {"a\"b", false, invalid},
      {"a|b", false, invalid},
      {"%s|", false, invalid},
  };
  for (const Case &c : cases) {
    alerts.clear();
    EXPECT_EQ(check_template(c.tmpl.c_str()), c.accepted) << c.tmpl;
    if (c.accepted) {
      EXPECT_TRUE(alerts.empty()) << c.tmpl;
    } else {
      std::string expected = c.message;
      expected.replace(expected.find("%s"), 2, c.tmpl);
      ASSERT_EQ(alerts.size(), 1u) << c.tmpl;
      EXPECT_EQ(alerts[0], expected);
    }
  }
}

TEST_F(OutputName, BuildTable) {
  const std::string literal_names = repeat("[NAME]", 166); // 996 bytes
  const std::string long_base(249, 'b');
  struct Case {
    std::string tmpl, base, extension;
    int counter;
    bool rename_only;
    std::string expected;
  } cases[] = {
      {"[NAME]_###", "holiday", ".JPG", 7, false, "holiday_007.JPG"},
      {"IMG_[DATE]_[TIME]_####.png", "x", ".jpg", 12, false,
       "IMG_03032025_0905_0012.png"},
      {"IMG_[DATE]_[TIME]_####.png", "x", ".jpg", 12, true,
       "IMG_03032025_0905_0012.jpg"},
      {"###", "x", ".jpg", 12345, false, "12345.jpg"},
      {"####", "x", ".jpg", -5, false, "-005.jpg"},
      {"##", "x", ".jpg", -5, false, "-5.jpg"},
      {"#", "x", ".jpg", INT_MIN, false, "-2147483648.jpg"},
      {"#######", "x", ".jpg", INT_MAX, false, "2147483647.jpg"},
      {"########", "x", ".jpg", 5, false, "00000055.jpg"},
      {"#-##-###-####-#####-######-#######", "x", ".j", 1, false,
       "1-01-001-0001-00001-000001-0000001.j"},
      {"[NAME]", "img#1", ".png", 3, false, "img#1.png"},
      {"[NAME]", "[DATE]_[TIME]", ".png", 3, false, "[DATE]_[TIME].png"},
      {"[name][Date][TIME ]", "x", ".jpg", 1, false, "[name][Date][TIME ].jpg"},
      {"photo.[DATE]", "x", ".jpg", 1, false, "photo.[DATE]"},
      {"photo.[DATE]", "x", ".jpg", 1, true, "photo.jpg"},
      {"a.b.c", "x", ".jpg", 1, false, "a.b.c"},
      {".png", "x", ".jpg", 1, false, ".png.jpg"},
      {".[NAME]", "holiday", ".JPG", 1, false, ".holiday.JPG"},
      {"", "holiday", ".JPG", 1, false, "holiday.JPG"},
      {std::string(999, 'a'), "x", ".jpg", 1, false,
       std::string(999, 'a') + ".jpg"},
      {std::string(1000, 'a'), "x", ".jpg", 1, false, "x.jpg"},
      {std::string(1024, '#'), "x", ".jpg", 1, false, "x.jpg"},
      {"50% %s %n @ café [NAME]", "a %d b", ".é", 1, false,
       "50% %s %n @ café a %d b.é"},
      // A base name holding its own placeholder grows until the 4096-byte
      // buffer is full: 4095 bytes before the extension.
      {"[NAME]", "[NAME]x", ".jpg", 1, false,
       "[NAME]" + std::string(4089, 'x') + ".jpg"},
      // ... and one that is nothing but the placeholder must not hang.
      {"[NAME]", "[NAME]", ".jpg", 1, false, "[NAME].jpg"},
      // Replacements that no longer fit leave their placeholders as text:
      // 996 + 12 * 243 = 3912 fits, a 13th would need 4155 bytes.
      {literal_names, long_base, ".jpg", 1, false,
       repeat(long_base, 12) + repeat("[NAME]", 154) + ".jpg"},
      // 998 + 309 * 10 = 4088 fits, a 310th counter would need 4098 bytes.
      {repeat("#a", 499), "x", ".jpg", INT_MIN, false,
       repeat("-2147483648a", 309) + repeat("#a", 190) + ".jpg"},
  };
  for (const Case &c : cases) {
    SourceName source{c.base, c.extension};
    EXPECT_EQ(
        build_output_name(c.tmpl.c_str(), source, c.counter, c.rename_only),
        c.expected)
        << "template " << c.tmpl.substr(0, 60) << " base " << c.base;
  }
}

TEST_F(OutputName, ClockIsReadOncePerUsedTemplate) {
  SourceName source{"x", ".jpg"};
  build_output_name("[DATE][DATE][TIME]", source, 1, false);
  EXPECT_EQ(clock_reads, 1);
  build_output_name("", source, 1, false);
  build_output_name(std::string(1000, 'a').c_str(), source, 1, false);
  EXPECT_EQ(clock_reads, 1);
}

TEST(OutputNameClock, LocalTimeIsPlausible) {
  set_name_clock(nullptr);
  std::string name =
      build_output_name("[DATE]-[TIME]", SourceName{"x", ".jpg"}, 0, false);
  ASSERT_EQ(name.size(), 13u + 4u) << name;
  int day = std::stoi(name.substr(0, 2)), month = std::stoi(name.substr(2, 2));
  int year = std::stoi(name.substr(4, 4)), hour = std::stoi(name.substr(9, 2));
  int minute = std::stoi(name.substr(11, 2));
  EXPECT_TRUE(day >= 1 && day <= 31 && month >= 1 && month <= 12) << name;
  EXPECT_GE(year, 2024) << name;
  EXPECT_TRUE(hour <= 23 && minute <= 59) << name;
}

// replace_first works on a heap block of exactly `capacity` bytes, so that
// AddressSanitizer sees any byte written past it.
TEST(ReplaceFirst, Table) {
  struct Case {
    const char *buffer;
    std::size_t capacity;
    const char *token, *text;
    const char *expected;
    long end; // offset returned, or -1 for the buffer start
  } cases[] = {
      {"a[X]b[X]c", 16, "[X]", "yy", "ayyb[X]c", 3},
      {"[X]", 4, "[X]", "", "", 0}, // replaced, but returns the start
      {"abc", 8, "[X]", "yy", "abc", -1},
      {"", 1, "[X]", "yy", "", -1},
      {"a[X]", 6, "[X]", "yyyy", "ayyyy", 5}, // 5 bytes + zero: exactly full
      {"a[X]", 5, "[X]", "yyyy", "a[X]", -1}, // one byte short: unchanged
      {"[X]tail", 8, "[X]", "L", "Ltail", 1}, // shrinking moves the tail left
      {"[X]tail", 16, "[X]", "LONGER", "LONGERtail", 6},
      {"abc", 8, "", "yy", "abc", -1}, // an empty token matches nothing
  };
  for (const Case &c : cases) {
    std::unique_ptr<char[]> buf(new char[c.capacity]);
    std::memcpy(buf.get(), c.buffer, std::strlen(c.buffer) + 1);
    char *end = replace_first(buf.get(), c.capacity, c.token, c.text);
    EXPECT_STREQ(buf.get(), c.expected) << c.buffer << " cap " << c.capacity;
    EXPECT_EQ(end - buf.get(), c.end < 0 ? 0 : c.end) << c.buffer;
  }
}

TEST(ReplaceAll, StopsAtCapacity) {
  struct Case {
    const char *buffer;
    std::size_t capacity;
    const char *token, *text, *expected;
  } cases[] = {
      {"aXbXc", 16, "X", "YY", "aYYbYYc"},
      {"aXbXc", 7, "X", "YY", "aYYbXc"}, // the second would need 8
      {"X", 5, "X", "XX", "XXXX"},       // expands its own output
      {"XX", 8, "X", "X", "XX"},         // identity: nothing to do
      {"abc", 8, "X", "YY", "abc"},
  };
  for (const Case &c : cases) {
    std::unique_ptr<char[]> buf(new char[c.capacity]);
    std::memcpy(buf.get(), c.buffer, std::strlen(c.buffer) + 1);
    replace_all(buf.get(), c.capacity, c.token, c.text);
    EXPECT_STREQ(buf.get(), c.expected) << c.buffer << " cap " << c.capacity;
  }
}

} // namespace
