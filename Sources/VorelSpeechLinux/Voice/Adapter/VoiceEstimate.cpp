#include "VoiceEstimate.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "ChildProcess.h"
#include "Decoder.h"
#include "S3Parameters.h"
#include "SenoneWeights.h"
#include "SentenceCheck.h"
#include "Sha256.h"
#include "TextFolder.h"

namespace vorel::linuxplatform {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Measured on the tuning half of the voice benchmark (Benchmarks/voice_benchmark.py): three
// passes of MLLR took espeak-ng's en-us from 0.82 to 0.24 of the words wrong, where one pass
// gave 0.33 and a fourth nothing more; MAP's prior weight (tau) of 100 took it to 0.10 and held
// LibriVox's reader within a word of its figure without adaptation, where 10 lost three words.
constexpr int mllrPasses = 3;
constexpr int mapTau = 100;
// With at least this many sentences every fifth is held out to choose the adaptation on.
constexpr std::size_t fewestToHoldOut = 10;
constexpr std::size_t heldOutEvery = 5;
// A program's time bound: bw reads every sentence, at about a twentieth of real time.
milliseconds programLimit(double seconds) {
  return milliseconds(60'000 + static_cast<long>(seconds * 200));
}
// Means no summary names any more are removed once they are this old (a request that read the
// summary before may still be loading them).
constexpr auto oldMeansGrace = std::chrono::minutes(10);
constexpr auto scratchGrace = std::chrono::minutes(1);

std::string because(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// The model's front end and model type as feat.params gives them ("-feat 1s_c_d_dd" ...).
std::map<std::string, std::string> frontEndOf(const ModelFiles& general) {
  std::map<std::string, std::string> values = {{"-feat", "1s_c_d_dd"}, {"-agc", "none"},
                                               {"-cmn", "batch"},      {"-varnorm", "no"},
                                               {"-model", "ptm"},      {"-svspec", ""}};
  auto text = readSmallFile(AT_FDCWD, general.acousticModel / "feat.params", 1 << 16);
  std::istringstream lines(text.value_or(""));
  std::string name, value;
  while (lines >> name >> value) values[name] = value;
  return values;
}

bool isHeld(const fs::path& scratch) {
  int fd = ::open(scratch.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return locked;
}

// Old scratch folders no estimate holds, and means no summary names.
void sweep(const fs::path& folder, const std::string& meansInUse) {
  std::error_code error;
  auto now = fs::file_time_type::clock::now();
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    std::string name = entry.path().filename().string();
    auto changed = fs::last_write_time(entry.path(), error);
    if (error) continue;
    if (name.starts_with(".adapt-") && !isHeld(entry.path()) && now - changed > scratchGrace) {
      fs::remove_all(entry.path(), error);
    } else if (name.starts_with("means-") && name != meansInUse && now - changed > oldMeansGrace) {
      fs::remove(entry.path(), error);
    }
  }
}

// A scratch folder of this estimate's own, locked while it lives and removed with it.
class Scratch {
 public:
  static std::expected<Scratch, std::string> make(const fs::path& folder) {
    std::string pattern = (folder / ".adapt-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
      return std::unexpected(because("cannot write in " + folder.string(), errno));
    int lock = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock >= 0) ::flock(lock, LOCK_EX);
    return Scratch(pattern, lock);
  }
  Scratch(Scratch&& other) noexcept
      : path_(std::move(other.path_)), lock_(std::exchange(other.lock_, -1)) {}
  Scratch(const Scratch&) = delete;
  ~Scratch() {
    if (path_.empty()) return;
    std::error_code error;
    fs::remove_all(path_, error);
    if (lock_ >= 0) ::close(lock_);
  }
  const fs::path& path() const { return path_; }

 private:
  Scratch(fs::path path, int lock) : path_(std::move(path)), lock_(lock) {}
  fs::path path_;
  int lock_ = -1;
};

// The last line of a program's log that says what went wrong.
std::string complaintIn(const fs::path& log) {
  auto text = readSmallFile(AT_FDCWD, log, 64 << 20).value_or("");
  std::istringstream lines(text);
  std::string line, last;
  while (std::getline(lines, line)) {
    if (line.starts_with("ERROR") || line.starts_with("FATAL")) last = line;
  }
  if (last.size() > 300) last.resize(300);
  return last;
}

// Runs one of the tools with its log in the scratch folder; why it failed, if it did.
std::expected<void, std::string> runTool(const fs::path& program,
                                         const std::vector<std::string>& arguments,
                                         const fs::path& log, milliseconds limit) {
  ChildOptions options;
  options.arguments = arguments;
  options.onlyThisEnvironment = true;
  options.input = options.output = options.error = ChildStream::null;
  options.closeOtherDescriptors = true;
  options.logFile = log.string();
  auto child = ChildProcess::start(program.string(), options);
  std::string name = program.filename().string();
  if (!child) return std::unexpected(name + " could not be started (" + child.error() + ")");
  auto ended = child->waitFor(limit);
  if (!ended) {
    return std::unexpected(name + " did not finish within " + std::to_string(limit.count() / 1000) +
                           " s");
  }
  if (ended->signal != 0) {
    return std::unexpected(name + " was ended by a signal (" + strsignal(ended->signal) + ")");
  }
  if (ended->code != 0) {
    std::string complaint = complaintIn(log);
    return std::unexpected(name + " failed" + (complaint.empty() ? "" : ": " + complaint));
  }
  return {};
}

bool writeWhole(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool written = writeAll(fd, bytes);
  return ::close(fd) == 0 && written;
}

// One estimate's work: the model's files as the tools read them, the sentences' features and
// transcripts, and the runs.
class Estimator {
 public:
  Estimator(const ModelFiles& general, const fs::path& work,
            const std::vector<VoiceSentence>& sentences, double seconds)
      : general_(general), work_(work), sentences_(sentences), seconds_(seconds) {}

  // The model definition as text and the mixture weights, which bw and map_adapt read.
  std::expected<void, std::string> prepareModel() {
    const fs::path& model = general_.acousticModel;
    std::error_code error;
    auto definition = readSmallFile(AT_FDCWD, model / "mdef", 4);
    if (definition && definition->starts_with("0.3")) {
      fs::copy_file(model / "mdef", work_ / "mdef.txt", error);
      if (error) return std::unexpected("cannot copy the model definition: " + error.message());
    } else if (auto converted =
                   runTool(modelDefinitionConverter,
                           {"-text", (model / "mdef").string(), (work_ / "mdef.txt").string()},
                           work_ / "mdef.log", programLimit(0));
               !converted) {
      return converted;
    }
    if (fs::exists(model / "mixture_weights", error)) {
      mixtureWeights_ = model / "mixture_weights";
      return {};
    }
    auto sendump = readSmallFile(AT_FDCWD, model / "sendump", largestSendump);
    if (!sendump) return std::unexpected(std::string("the model has no mixture weights"));
    auto weights = mixtureWeightsFromSendump(*sendump);
    if (!weights) return std::unexpected(weights.error());
    mixtureWeights_ = work_ / "mixture_weights";
    if (!writeWhole(mixtureWeights_, formatS3(*weights))) {
      return std::unexpected(because("cannot write in " + work_.string(), errno));
    }
    return {};
  }

  // Each sentence's features copied where bw reads them.
  std::expected<void, std::string> prepareSentences(const VoiceFolder& folder) {
    std::error_code error;
    fs::create_directory(work_ / "features", error);
    for (const auto& sentence : sentences_) {
      auto features = folder.features(sentence.name);
      if (!features) return std::unexpected("the features of " + sentence.name + " are damaged");
      if (!writeWhole(work_ / "features" / (sentence.name + ".mfc"), formatFeatures(*features))) {
        return std::unexpected(because("cannot write in " + work_.string(), errno));
      }
      features_.emplace(sentence.name, std::move(*features));
    }
    return {};
  }

  const std::vector<float>& featuresOf(const std::string& name) const { return features_.at(name); }

  // The MLLR means estimated from the sentences `chosen`, in a folder of the scratch named by
  // `set` (which map() goes on from).
  std::expected<fs::path, std::string> mllr(const std::vector<std::size_t>& chosen,
                                            const std::string& set) {
    fs::path folder = work_ / set;
    std::error_code error;
    fs::create_directory(folder, error);
    std::string control, transcripts;
    for (std::size_t index : chosen) {
      const auto& sentence = sentences_[index];
      control += sentence.name + "\n";
      std::string words;
      for (const auto& word : sentenceWords(sentence.text)) words += word + " ";
      transcripts += "<s> " + words + "</s> (" + sentence.name + ")\n";
    }
    if (!writeWhole(folder / "control", control) ||
        !writeWhole(folder / "transcripts", transcripts)) {
      return std::unexpected(because("cannot write in " + work_.string(), errno));
    }
    const fs::path originalMeans = general_.acousticModel / "means";
    fs::path means = originalMeans;
    for (int pass = 1; pass <= mllrPasses; ++pass) {
      std::string n = std::to_string(pass);
      fs::path counts = folder / ("counts-" + n);
      fs::create_directory(counts, error);
      if (auto gathered = countFrames(folder, means, counts); !gathered) {
        return std::unexpected(gathered.error());
      }
      fs::path transform = folder / ("mllr-" + n);
      auto solved = runTool(fs::path(sphinxtrainPrograms) / "mllr_solve",
                            {"-meanfn", originalMeans.string(), "-varfn",
                             (general_.acousticModel / "variances").string(), "-outmllrfn",
                             transform.string(), "-accumdir", counts.string()},
                            folder / ("mllr-" + n + ".log"), programLimit(0));
      if (!solved) return std::unexpected(solved.error());
      means = folder / ("means-mllr-" + n);
      auto applied = runTool(fs::path(sphinxtrainPrograms) / "mllr_transform",
                             {"-inmeanfn", originalMeans.string(), "-mllrmat", transform.string(),
                              "-outmeanfn", means.string()},
                             folder / ("transform-" + n + ".log"), programLimit(0));
      if (!applied) return std::unexpected(applied.error());
    }
    return means;
  }

  // The MAP means after the MLLR means `mllrMeans` of the sentences of `set`.
  std::expected<fs::path, std::string> map(const std::string& set, const fs::path& mllrMeans) {
    fs::path folder = work_ / set;
    fs::path counts = folder / "counts-map";
    std::error_code error;
    fs::create_directory(counts, error);
    if (auto gathered = countFrames(folder, mllrMeans, counts); !gathered) {
      return std::unexpected(gathered.error());
    }
    fs::path means = folder / "means-map";
    auto adapted = runTool(fs::path(sphinxtrainPrograms) / "map_adapt",
                           {"-moddeffn",  (work_ / "mdef.txt").string(),
                            "-ts2cbfn",   modelTypeFlag(),
                            "-meanfn",    mllrMeans.string(),
                            "-varfn",     (general_.acousticModel / "variances").string(),
                            "-mixwfn",    mixtureWeights_.string(),
                            "-tmatfn",    (general_.acousticModel / "transition_matrices").string(),
                            "-accumdir",  counts.string(),
                            "-mapmeanfn", means.string(),
                            "-bayesmean", "no",
                            "-fixedtau",  "yes",
                            "-tau",       std::to_string(mapTau)},
                           folder / "map.log", programLimit(0));
    if (!adapted) return std::unexpected(adapted.error());
    return means;
  }

 private:
  std::string modelTypeFlag() {
    std::string type = frontEndOf(general_)["-model"];
    if (type == "semi") return ".semi.";
    if (type == "cont") return ".cont.";
    return ".ptm.";
  }

  std::expected<void, std::string> countFrames(const fs::path& set, const fs::path& means,
                                               const fs::path& counts) {
    auto frontEnd = frontEndOf(general_);
    std::string cmn = frontEnd["-cmn"] == "batch" ? "current" : frontEnd["-cmn"];
    std::vector<std::string> arguments = {
        "-moddeffn", (work_ / "mdef.txt").string(),
        "-meanfn",   means.string(),
        "-varfn",    (general_.acousticModel / "variances").string(),
        "-mixwfn",   mixtureWeights_.string(),
        "-tmatfn",   (general_.acousticModel / "transition_matrices").string(),
        "-ts2cbfn",  modelTypeFlag(),
        "-feat",     frontEnd["-feat"],
        "-cmn",      cmn,
        "-agc",      frontEnd["-agc"],
        "-varnorm",  frontEnd["-varnorm"],
        "-dictfn",   general_.dictionary.string(),
        "-fdictfn",  (general_.acousticModel / "noisedict").string(),
        "-ctlfn",    (set / "control").string(),
        "-lsnfn",    (set / "transcripts").string(),
        "-cepdir",   (work_ / "features").string(),
        "-accumdir", counts.string()};
    if (!frontEnd["-svspec"].empty()) {
      arguments.push_back("-svspec");
      arguments.push_back(frontEnd["-svspec"]);
    }
    return runTool(fs::path(sphinxtrainPrograms) / "bw", arguments, counts.string() + ".log",
                   programLimit(seconds_));
  }

  const ModelFiles& general_;
  fs::path work_;
  const std::vector<VoiceSentence>& sentences_;
  double seconds_;
  fs::path mixtureWeights_;
  std::map<std::string, std::vector<float>> features_;
};

// The word errors of the sentences `chosen` decoded with the general model's means or `means`.
std::expected<std::size_t, std::string> errorsWith(const ModelFiles& general, const fs::path& means,
                                                   const Estimator& estimator,
                                                   const std::vector<VoiceSentence>& sentences,
                                                   const std::vector<std::size_t>& chosen) {
  ModelFiles model = general;
  model.personalLanguageModel.clear();
  model.adaptedMeans = means;
  auto decoder = Decoder::load(model);
  if (!decoder) return std::unexpected(std::string("the recogniser could not load the model"));
  std::size_t errors = 0;
  for (std::size_t index : chosen) {
    auto words = decoder->decodeFeatures(estimator.featuresOf(sentences[index].name));
    if (!words) return std::unexpected(std::string("the recogniser failed on a sentence"));
    std::vector<std::string> heard;
    for (const auto& word : *words) heard.push_back(word.spelling);
    errors += wordErrors(sentenceWords(sentences[index].text), heard);
  }
  return errors;
}

}  // namespace

std::size_t wordErrors(const std::vector<std::string>& reference,
                       const std::vector<std::string>& hypothesis) {
  std::vector<std::size_t> row(hypothesis.size() + 1);
  for (std::size_t j = 0; j < row.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= reference.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= hypothesis.size(); ++j) {
      std::size_t above = row[j];
      row[j] = std::min(
          {row[j] + 1, row[j - 1] + 1, diagonal + (reference[i - 1] == hypothesis[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row.back();
}

VoiceEstimate estimateVoice(const ModelFiles& general, const fs::path& folderPath) {
  VoiceEstimate result;
  auto cannot = [&](const std::string& reason) {
    result.exit = VoiceEstimateExit::cannotAdapt;
    result.reason = reason;
    return result;
  };
  auto failed = [&](const std::string& reason) {
    result.exit = VoiceEstimateExit::failed;
    result.reason = reason;
    return result;
  };
  if (auto missing = missingAdaptationTools(); !missing.empty()) return cannot(missing);
  auto folder = VoiceFolder::open(folderPath, false);
  if (!folder) return cannot(folder.error());
  Voice voice;
  voice.sentences = folder->sentences();
  // A sentence whose features are damaged is left out, as if it had not been read.
  std::erase_if(voice.sentences,
                [&](const VoiceSentence& sentence) { return !folder->features(sentence.name); });
  const auto& sentences = voice.sentences;
  if (sentences.size() < fewestVoiceSentences) {
    return cannot("at least " + std::to_string(fewestVoiceSentences) +
                  " sentences are needed to adapt to your voice; " +
                  std::to_string(sentences.size()) + " are kept");
  }
  auto modelDigest = acousticModelDigest(general);
  if (!modelDigest) return failed(modelDigest.error());
  sweep(folderPath, "");
  auto scratch = Scratch::make(folderPath);
  if (!scratch) return failed(scratch.error());
  Estimator estimator(general, scratch->path(), sentences, voice.seconds());
  if (auto prepared = estimator.prepareModel(); !prepared) return failed(prepared.error());
  if (auto prepared = estimator.prepareSentences(*folder); !prepared)
    return failed(prepared.error());

  std::vector<std::size_t> all, training, heldOut;
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    all.push_back(i);
    bool held = sentences.size() >= fewestToHoldOut && i % heldOutEvery == heldOutEvery - 1;
    (held ? heldOut : training).push_back(i);
  }
  VoiceAdaptation& adaptation = result.adaptation;
  adaptation.method = "mllr";
  // The MLLR of every sentence is estimated beside the trial on the held-out split, on the
  // other core: it is kept unless the trial says otherwise.
  std::optional<std::expected<fs::path, std::string>> final;
  {
    std::jthread estimating([&] { final = estimator.mllr(all, "final"); });
    if (!heldOut.empty()) {
      auto mllr = estimator.mllr(training, "trial");
      auto map = mllr ? estimator.map("trial", *mllr) : mllr;
      if (!map) return failed(map.error());
      auto none = errorsWith(general, {}, estimator, sentences, heldOut);
      auto withMllr = errorsWith(general, *mllr, estimator, sentences, heldOut);
      auto withMap = errorsWith(general, *map, estimator, sentences, heldOut);
      if (!none || !withMllr || !withMap) {
        return failed(!none ? none.error() : !withMllr ? withMllr.error() : withMap.error());
      }
      for (std::size_t index : heldOut) {
        adaptation.heldOutWords += sentenceWords(sentences[index].text).size();
      }
      adaptation.errorsBefore = *none;
      adaptation.errorsAfter = *withMllr;
      if (*withMap < *withMllr && *withMap <= *none) {
        adaptation.method = "mllr+map";
        adaptation.errorsAfter = *withMap;
      } else if (*none < *withMllr) {
        adaptation.method = "none";
        adaptation.errorsAfter = *none;
      }
    }
  }
  std::string meansName;
  nlohmann::json summary = {{"version", 1},
                            {"model", *modelDigest},
                            {"method", adaptation.method},
                            {"sentences", sentences.size()},
                            {"seconds", voice.seconds()},
                            {"sentencesDigest", sentencesDigest(sentences)},
                            {"heldOutWords", adaptation.heldOutWords},
                            {"errorsBefore", adaptation.errorsBefore},
                            {"errorsAfter", adaptation.errorsAfter}};
  if (adaptation.method != "none") {
    if (!*final) return failed(final->error());
    auto made = adaptation.method == "mllr+map" ? estimator.map("final", **final) : *final;
    if (!made) return failed(made.error());
    auto bytes = readSmallFile(AT_FDCWD, *made, largestS3File);
    if (!bytes) return failed("the adapted model could not be read back");
    if (auto unusable = unusableMeans(*bytes, general)) {
      return failed("the adapted model came out unusable (" + *unusable + ")");
    }
    std::string digest = sha256Hex(*bytes);
    meansName = "means-" + digest.substr(0, 16);
    if (auto written = folder->writeFile(meansName, *bytes); !written)
      return failed(written.error());
    summary["means"] = {{"name", meansName}, {"size", bytes->size()}, {"sha256", digest}};
    adaptation.means = folderPath / meansName;
  }
  if (auto written = folder->writeFile("adaptation.json", summary.dump() + "\n"); !written) {
    return failed(written.error());
  }
  sweep(folderPath, meansName);
  adaptation.sentences = sentences.size();
  adaptation.seconds = voice.seconds();
  adaptation.sentencesDigest = sentencesDigest(sentences);
  result.exit = VoiceEstimateExit::adapted;
  return result;
}

}  // namespace vorel::linuxplatform
