/*
 * Shared test helpers: paths to the LibriVox recordings and their reference transcripts, a scratch
 * folder made once per run, a shell-command runner, a WAV sample reader and a word error rate. The
 * transcript lines and the WAV files are looked up by the same number, so a test can decode one
 * recording and score it with wordErrorRate against its line.
 */
#include "Fixtures.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vorel::testing {

std::filesystem::path librivoxFolder() {
  return "/usr/share/pocketsphinx/test/data/librivox";
}

std::filesystem::path librivox(const std::string& number) {
  return librivoxFolder() / ("sense_and_sensibility_01_austen_64kb-" + number + ".wav");
}

// Takes the first line that contains the number followed by ")"; with no such line the result is
// empty.
std::string librivoxTranscript(const std::string& number) {
  std::ifstream in(librivoxFolder() / "transcription");
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(number + ")") == std::string::npos) continue;
    auto open = line.find("<s>"), close = line.find("</s>");
    // Skips "<s>" and the blank after it and drops the blank before "</s>": in "<s> hello world
    // </s>", open is 0 and close is 16, so substr(4, 11) gives "hello world".
    return line.substr(open + 4, close - open - 5);
  }
  return {};
}

std::filesystem::path scratch() {
  // The lambda runs once per process, and the static Cleanup's destructor removes the whole folder
  // at exit, ignoring errors.
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorel-tests-XXXXXX").string();
    std::filesystem::path made = mkdtemp(pattern.data());
    static struct Cleanup {
      std::filesystem::path path;
      ~Cleanup() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
      }
    } cleanup{made};
    return made;
  }();
  return folder;
}

void run(const std::string& command) {
  int status = std::system((command + " >/dev/null 2>&1").c_str());
  // Output is discarded; a nonzero status fails the calling test and returns from run.
  ASSERT_EQ(status, 0) << command;
}

std::vector<std::int16_t> readWav16(const std::filesystem::path& file) {
  SF_INFO info{};
  SNDFILE* sound = sf_open(file.c_str(), SFM_READ, &info);
  if (!sound) return {};
  // Samples are interleaved, frames times channels in all; an unopenable file gives an empty
  // vector.
  std::vector<std::int16_t> samples(static_cast<std::size_t>(info.frames * info.channels));
  sf_read_short(sound, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(sound);
  return samples;
}

double wordErrorRate(const std::string& reference, const std::string& hypothesis) {
  // Words compare without regard to letter case ("I'm" is the recogniser's "i'm") or to the
  // marks written between them.
  auto words = [](const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> list;
    for (std::string w; in >> w;) {
      std::string word;
      for (unsigned char c : w) {
        if (std::isalnum(c) || c == '\'') word += static_cast<char>(std::tolower(c));
      }
      if (!word.empty()) list.push_back(word);
    }
    return list;
  };
  auto ref = words(reference), hyp = words(hypothesis);
  // Levenshtein distance over words, kept in one row: diagonal holds the previous row's value at j
  // - 1. For reference "the cat sat" and hypothesis "the cat", one deletion gives 1 / 3.
  std::vector<std::size_t> row(hyp.size() + 1);
  for (std::size_t j = 0; j <= hyp.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= ref.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= hyp.size(); ++j) {
      std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (ref[i - 1] != hyp[j - 1])});
      diagonal = above;
    }
  }
  return ref.empty() ? 0.0 : static_cast<double>(row[hyp.size()]) / ref.size();
}

}  // namespace vorel::testing
