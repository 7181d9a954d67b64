// Files written beside their place and put there whole, or not at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "FileBeside.h"
#include "Fixtures.h"
#include "SmallFiles.h"

namespace {

namespace fs = std::filesystem;
using vorel::FileBeside;

std::set<std::string> listing(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

std::string contentOf(const fs::path& path) {
  return vorel::readSmallFile(AT_FDCWD, path, 1 << 20).value_or("(unreadable)");
}

// Each way a replacement can go: what is at the destination after it, and that nothing of the
// writer's is left beside it, whether it was put in place, refused or dropped.
TEST(FileBeside, PutsAWholeFileInPlaceOrLeavesEverythingAsItWas) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& file)> before;
    // Writes "new" beside `file` and puts it in place (or not); the errno, 0 when it went.
    std::function<int(const fs::path& file)> write;
    std::string after;  // the destination's content then ("(none)": nothing there)
  };
  auto replacing = [](const fs::path& file) {
    auto written = vorel::replaceFile(AT_FDCWD, file, "new");
    return written ? 0 : written.error();
  };
  auto adding = [](const fs::path& file) {
    auto beside = FileBeside::open(AT_FDCWD, file);
    if (!beside) return beside.error();
    EXPECT_TRUE(vorel::writeAll(beside->fd(), "new"));
    auto added = beside->add(file);
    return added ? 0 : added.error();
  };
  auto old = [](const fs::path& file) { std::ofstream(file) << "old"; };
  const std::vector<Case> cases = {
      {"a new file", [](const fs::path&) {}, replacing, "new"},
      {"a file replaced", old, replacing, "new"},
      {"a link replaced, not written through",
       [](const fs::path& file) {
         std::ofstream(file.parent_path() / "target") << "target";
         fs::create_symlink("target", file);
       },
       replacing, "new"},
      {"a folder in the way", [](const fs::path& file) { fs::create_directory(file); }, replacing,
       "(folder)"},
      {"dropped before it was put in place", old,
       [](const fs::path& file) {
         auto beside = FileBeside::open(AT_FDCWD, file);
         if (!beside) return beside.error();
         EXPECT_TRUE(vorel::writeAll(beside->fd(), "new"));
         return -1;  // dropped here
       },
       "old"},
      {"added where nothing is", [](const fs::path&) {}, adding, "new"},
      {"added where a file is", old, adding, "old"},
  };
  for (const auto& c : cases) {
    fs::path folder = vorel::testing::scratch() / "file-beside";
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::path file = folder / "kept.txt";
    c.before(file);
    auto before = listing(folder);
    before.insert("kept.txt");
    int error = c.write(file);
    std::string after = fs::is_directory(file)                  ? "(folder)"
                        : !fs::exists(fs::symlink_status(file)) ? "(none)"
                                                                : contentOf(file);
    EXPECT_EQ(after, c.after) << c.what;
    EXPECT_EQ(error == 0, c.after == "new") << c.what << ": errno " << error;
    EXPECT_EQ(listing(folder), before) << c.what << ": nothing left beside it";
    if (fs::exists(folder / "target")) {
      EXPECT_EQ(contentOf(folder / "target"), "target") << c.what << ": written through a link";
      EXPECT_FALSE(fs::is_symlink(file)) << c.what;
    }
  }
}

// A destination whose folder cannot be written in is refused, with the reason.
TEST(FileBeside, AFolderThatCannotBeWrittenInIsRefused) {
  fs::path folder = vorel::testing::scratch() / "file-beside-missing";
  fs::remove_all(folder);
  auto written = vorel::replaceFile(AT_FDCWD, folder / "kept.txt", "new");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), ENOENT);
  EXPECT_EQ(vorel::because("cannot write kept.txt", written.error()),
            "cannot write kept.txt: No such file or directory");
}

// A folder is put in place whole, or an existing one stays unless asked to be exchanged.
TEST(FileBeside, AFolderIsPutInPlaceOrExchangedOnlyWhenAsked) {
  struct Case {
    const char* what;
    bool existing;  // a folder already stands in the way
    bool exchange;
    std::string at;    // what the place holds after it
    std::string from;  // what is left where the new folder was ("" for nothing)
  };
  const std::vector<Case> cases = {
      {"a new place", false, false, "new", ""},
      {"a folder in the way stays", true, false, "old", "new"},
      {"a folder in the way exchanged", true, true, "new", "old"},
  };
  for (const auto& c : cases) {
    fs::path folder = vorel::testing::scratch() / "place-folder";
    fs::remove_all(folder);
    fs::create_directories(folder / "built");
    std::ofstream(folder / "built" / "which") << "new";
    if (c.existing) {
      fs::create_directories(folder / "place");
      std::ofstream(folder / "place" / "which") << "old";
    }
    auto placed = vorel::placeFolder(folder / "built", folder / "place", c.exchange);
    EXPECT_EQ(placed.has_value(), !c.existing || c.exchange) << c.what;
    EXPECT_EQ(contentOf(folder / "place" / "which"), c.at) << c.what;
    std::string left = fs::exists(folder / "built") ? contentOf(folder / "built" / "which") : "";
    EXPECT_EQ(left, c.from) << c.what;
  }
}

}  // namespace
