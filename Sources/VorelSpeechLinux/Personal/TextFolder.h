// The folder of the writer's texts for a locale (<data>/vorel-speech/personal/<locale>/), opened
// the same way for reading and for writing: never through a link at either of its two levels, so
// that nothing written for the writer lands in a folder a link points at, and nothing read comes
// from one.
//
// A text is kept by writing it whole beside its place (a hidden scratch name) and then giving it
// its name, never replacing a text the writer kept before unless the new one holds the whole of
// it, or is the same file learnt again: a second text that comes under a name already kept gets
// a free name beside it ("journal-2.txt"). Where each text learnt from a file came from is noted
// in ".sources" (hidden: never read as a text), with the digest of what was kept, so that a file
// edited and learnt again replaces its own copy, and never a text put in its place since.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorel::linuxplatform {

// The longest name a text is kept under, in bytes, with room for a "-NNN" beside it.
inline constexpr std::size_t longestTextName = 200;

class TextFolder {
 public:
  // Opens the folder; with `create`, makes what is missing of it (folders 0700, and the existing
  // ones made 0700 too). Fails, with a reason for people, when either level is a link or not a
  // folder, or cannot be opened or made.
  static std::expected<TextFolder, std::string> open(const std::filesystem::path& folder,
                                                     bool create);
  TextFolder(TextFolder&& other) noexcept;
  TextFolder& operator=(TextFolder&& other) noexcept;
  TextFolder(const TextFolder&) = delete;
  TextFolder& operator=(const TextFolder&) = delete;
  ~TextFolder();

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }

  // The names of the texts in it (*.txt, not hidden), sorted.
  std::vector<std::string> names() const;

  enum class Kept { added, unchanged, replaced, relearnt };
  struct KeptText {
    std::string name;  // the name it is kept under
    Kept how = Kept::added;
  };
  // Keeps `text` (at mode 0600) under `name` (a file name ending in .txt) or, when a different
  // text is kept under that name already, under the first free "<stem>-N.txt". A text equal to
  // one kept under the name is left as it is (`unchanged`); one that holds the whole of the text
  // kept under the name takes its place (`replaced`: a journal that grew). With the `source` it
  // was read from (an absolute path), a text still kept as it was learnt from that source is
  // replaced by it wherever it is kept (`relearnt`: the file was edited).
  std::expected<KeptText, std::string> keep(const std::string& name, std::string_view text,
                                            const std::string& source = {});

  // Removes a text; a text that is no longer there is no failure.
  std::expected<void, std::string> remove(const std::string& name);

 private:
  struct Source {
    std::string path;    // where the text was learnt from
    std::string sha256;  // of what was kept
  };
  // The sources noted, by the name each text is kept under; none when there is no note.
  std::map<std::string, Source> sources() const;
  // Notes the sources, dropping those of texts no longer kept.
  std::expected<void, std::string> noteSources(std::map<std::string, Source> sources);
  // The text still kept as it was learnt from `source`, if any: its name, and its digest.
  struct KeptFrom {
    std::string name;
    std::string sha256;
  };
  std::optional<KeptFrom> keptFrom(const std::string& source) const;

 private:
  TextFolder(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

// A file name as a text is kept under: its last path component without leading dots, ending in
// .txt, at most `longestTextName` bytes (cut at a character's start).
std::string textNameFor(std::string_view fileName);

}  // namespace vorel::linuxplatform
