/*
 * Prepares a work folder for SphinxTrain's programs and runs them to adapt a model's means to one
 * voice's sentences. prepareModel puts the model definition as text, the mixture weights and a
 * dictionary covering the sentences' words where the programs read them, and prepareSentences
 * writes each sentence's features there; both must come before mllr and map, whose bw runs read
 * those files. mllr counts frames with bw, then solves and applies a transform, three passes in a
 * row, each pass aligning with the means the pass before made. map counts once more under the MLLR
 * means and runs map_adapt on them. Every program goes through runTool, which bounds its time,
 * watches the stop descriptor and turns a failure into a message.
 */
#include "SphinxTrainRuns.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <sstream>

#include "ChildProcess.h"
#include "FileBeside.h"
#include "Pronunciation.h"
#include "S3Parameters.h"
#include "SenoneWeights.h"
#include "SentenceCheck.h"
#include "SmallFiles.h"
#include "TextFolder.h"
#include "VoiceAdaptation.h"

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
// A program's time bound: bw reads every sentence, at about a twentieth of real time.
milliseconds programLimit(double seconds) {
  // A flat minute plus 200 ms per second of audio: 300 s of sentences give 60 000 + 60 000 ms, two
  // minutes; programLimit(0) is the flat minute for programs that do not read the sentences.
  return milliseconds(60'000 + static_cast<long>(seconds * 200));
}

// The model's front end and model type as feat.params gives them ("-feat 1s_c_d_dd" ...).
std::map<std::string, std::string> frontEndOf(const ModelFiles& general) {
  // These defaults stand for any name feat.params leaves out, and all of them stand when the file
  // cannot be read, since value_or then gives empty text.
  std::map<std::string, std::string> values = {{"-feat", "1s_c_d_dd"}, {"-agc", "none"},
                                               {"-cmn", "batch"},      {"-varnorm", "no"},
                                               {"-model", "ptm"},      {"-svspec", ""}};
  auto text = readSmallFile(AT_FDCWD, general.acousticModel / "feat.params", 1 << 16);
  std::istringstream lines(text.value_or(""));
  std::string name, value;
  while (lines >> name >> value) values[name] = value;
  return values;
}

// The last line of a program's log that says what went wrong.
std::string complaintIn(const fs::path& log) {
  // Only lines starting ERROR or FATAL count, and the last of them wins, as the one nearest the
  // program's end; an unreadable log gives an empty complaint, and runTool then reports the
  // failure without one.
  auto text = readSmallFile(AT_FDCWD, log, 64 << 20).value_or("");
  std::istringstream lines(text);
  std::string line, last;
  while (std::getline(lines, line)) {
    if (line.starts_with("ERROR") || line.starts_with("FATAL")) last = line;
  }
  // Cut to 300 bytes so a long line does not swamp the reason passed up.
  if (last.size() > 300) last.resize(300);
  return last;
}

bool raised(int stop) {
  pollfd ready{stop, POLLIN, 0};
  // A negative descriptor means no stop was given and is never raised; the check short-circuits
  // before poll, and poll's zero timeout only looks, so this never waits.
  return stop >= 0 && ::poll(&ready, 1, 0) > 0;
}

// Runs one of the tools with its log in the scratch folder, until it ends or `stop` is
// readable; why it failed, if it did.
std::expected<void, std::string> runTool(const fs::path& program,
                                         const std::vector<std::string>& arguments,
                                         const fs::path& log, milliseconds limit, int stop) {
  // A stop already raised spares starting the program at all.
  if (raised(stop)) return std::unexpected(std::string("stopped"));
  ChildOptions options;
  options.arguments = arguments;
  options.onlyThisEnvironment = true;
  // The child's standard streams go to null; what it writes goes to `log`, which complaintIn reads
  // when it fails.
  options.input = options.output = options.error = ChildStream::null;
  options.closeOtherDescriptors = true;
  options.unblockSignals = true;  // this process takes its stop signals through a descriptor
  options.logFile = log.string();
  auto child = ChildProcess::start(program.string(), options);
  std::string name = program.filename().string();
  if (!child) return std::unexpected(name + " could not be started (" + child.error() + ")");
  // No end means either the bound ran out or the stop became readable; asking raised() again tells
  // the two apart, so a stop during the wait reads as "stopped" and not as a timeout.
  auto ended = child->waitFor(limit, stop);
  if (!ended && raised(stop)) return std::unexpected(std::string("stopped"));
  if (!ended) {
    // The bound is shown in whole seconds: 120 000 ms read as "within 120 s", a remainder of
    // milliseconds dropped.
    return std::unexpected(name + " did not finish within " + std::to_string(limit.count() / 1000) +
                           " s");
  }
  // A signal is looked at before the exit code, so a program ended by one is reported as such
  // rather than as failing.
  if (ended->signal != 0) {
    return std::unexpected(name + " was ended by a signal (" + strsignal(ended->signal) + ")");
  }
  if (ended->code != 0) {
    std::string complaint = complaintIn(log);
    return std::unexpected(name + " failed" + (complaint.empty() ? "" : ": " + complaint));
  }
  return {};
}

// Writes a file of the work folder whole; why not, said of the folder.
std::expected<void, std::string> writeIn(const fs::path& work, const fs::path& path,
                                         std::string_view bytes) {
  auto written = replaceFile(AT_FDCWD, path, bytes);
  // The reason names the work folder, with the underlying error joined by because().
  if (!written)
    return std::unexpected(because("cannot write in " + work.string(), written.error()));
  return {};
}
}  // namespace

// dictionary_ starts as the model's own file and moves to the work folder only if
// prepareDictionary adds words; feat.params is read here once and shared by every later run.
// `general` and `sentences` are held by reference.
SphinxTrainRuns::SphinxTrainRuns(const ModelFiles& general, const fs::path& work,
                                 const std::vector<VoiceSentence>& sentences, double seconds,
                                 const std::string& voice, int stop)
    : general_(general),
      work_(work),
      sentences_(sentences),
      seconds_(seconds),
      voice_(voice),
      stop_(stop),
      dictionary_(general.dictionary),
      frontEnd_(frontEndOf(general)) {}

// The order matters: mdef.txt, the dictionary and the mixture weights must all be in place before
// countFrames or map run, and the dictionary is prepared before the early return below, so it is
// done whichever way the weights come.
std::expected<void, std::string> SphinxTrainRuns::prepareModel() {
  const fs::path& model = general_.acousticModel;
  std::error_code error;
  auto definition = readSmallFile(AT_FDCWD, model / "mdef", 4);
  // A definition starting "0.3" is taken as already text and copied; anything else, a definition
  // that could not be read included, goes through the converter under the flat minute.
  if (definition && definition->starts_with("0.3")) {
    fs::copy_file(model / "mdef", work_ / "mdef.txt", error);
    if (error) return std::unexpected("cannot copy the model definition: " + error.message());
  } else if (auto converted =
                 runTool(modelDefinitionConverter,
                         {"-text", (model / "mdef").string(), (work_ / "mdef.txt").string()},
                         work_ / "mdef.log", programLimit(0), stop_);
             !converted) {
    return converted;
  }
  if (auto dictionary = prepareDictionary(); !dictionary) return dictionary;
  // A model with its own mixture_weights file is used where it is, and nothing is written;
  // otherwise the weights are rebuilt out of the sendump into the work folder.
  if (fs::exists(model / "mixture_weights", error)) {
    mixtureWeights_ = model / "mixture_weights";
    return {};
  }
  auto sendump = readSmallFile(AT_FDCWD, model / "sendump", largestSendump);
  if (!sendump) return std::unexpected(std::string("the model has no mixture weights"));
  auto weights = mixtureWeightsFromSendump(*sendump);
  if (!weights) return std::unexpected(weights.error());
  mixtureWeights_ = work_ / "mixture_weights";
  return writeIn(work_, mixtureWeights_, formatS3(*weights));
}

std::expected<void, std::string> SphinxTrainRuns::prepareDictionary() {
  auto dictionary = readDictionary(general_.dictionary);
  if (!dictionary) return std::unexpected(std::string("the model's dictionary cannot be read"));
  // The sentences' words it lacks, read as the sentence check read them.
  std::string added;
  std::unique_ptr<Phonemiser> phonemiser;
  for (const auto& sentence : sentences_) {
    for (const auto& word : sentenceWords(sentence.text)) {
      // insert doubles as the test: a word the dictionary has, or one added already for an earlier
      // sentence, is skipped, so each new word is looked at once.
      if (!dictionary->words.insert(word).second) continue;
      // The phonemiser is opened only when the first new word turns up.
      if (!phonemiser) phonemiser = Phonemiser::open(voice_);
      for (const auto& reading : wordReadings(phonemiser.get(), word)) {
        // The first reading hasPhones accepts is taken; a word with none adds no line.
        if (!dictionary->hasPhones(reading)) continue;
        added += word + " " + reading + "\n";
        break;
      }
    }
  }
  // With nothing added, dictionary_ stays on the model's own file.
  if (added.empty()) return {};
  dictionary_ = work_ / "dictionary.dict";
  std::string& text = dictionary->text;
  // The added lines must start on a line of their own, so a last line without its line feed gets
  // one.
  if (!text.empty() && text.back() != '\n') text += '\n';
  return writeIn(work_, dictionary_, text + added);
}

std::expected<void, std::string> SphinxTrainRuns::prepareSentences(const VoiceFolder& folder) {
  std::error_code error;
  // An existing features folder is reused; a failure to make it shows up in the write that
  // follows.
  fs::create_directory(work_ / "features", error);
  for (const auto& sentence : sentences_) {
    auto features = folder.features(sentence.name);
    if (!features) return std::unexpected("the features of " + sentence.name + " are damaged");
    // Each sentence's features go to features/<name>.mfc, read by bw through -cepdir, and are kept
    // in memory for featuresOf; one sentence the folder cannot give fails the whole preparation.
    auto written =
        writeIn(work_, work_ / "features" / (sentence.name + ".mfc"), formatFeatures(*features));
    if (!written) return written;
    features_.emplace(sentence.name, std::move(*features));
  }
  return {};
}

std::expected<fs::path, std::string> SphinxTrainRuns::mllr(const std::vector<std::size_t>& chosen,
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
    // A sentence named "s01" with the text "The fox" gives the line "<s> the fox </s> (s01)", in
    // the same order as its name in the control file.
    transcripts += "<s> " + words + "</s> (" + sentence.name + ")\n";
  }
  auto written = writeIn(work_, folder / "control", control);
  if (written) written = writeIn(work_, folder / "transcripts", transcripts);
  if (!written) return std::unexpected(written.error());
  const fs::path originalMeans = general_.acousticModel / "means";
  fs::path means = originalMeans;
  // bw aligns each pass with the means of the pass before, the general ones on the first, but
  // mllr_solve and mllr_transform always start from the general means, so the last transform maps
  // the general means directly, as transformOf relies on; later passes only bring a better
  // alignment.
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
                          folder / ("mllr-" + n + ".log"), programLimit(0), stop_);
    if (!solved) return std::unexpected(solved.error());
    means = folder / ("means-mllr-" + n);
    auto applied = runTool(fs::path(sphinxtrainPrograms) / "mllr_transform",
                           {"-inmeanfn", originalMeans.string(), "-mllrmat", transform.string(),
                            "-outmeanfn", means.string()},
                           folder / ("transform-" + n + ".log"), programLimit(0), stop_);
    if (!applied) return std::unexpected(applied.error());
  }
  return means;
}

fs::path SphinxTrainRuns::transformOf(const std::string& set) const {
  // The last pass's transform; it exists only once mllr has succeeded for the same set.
  return work_ / set / ("mllr-" + std::to_string(mllrPasses));
}

std::expected<fs::path, std::string> SphinxTrainRuns::map(const std::string& set,
                                                          const fs::path& mllrMeans) {
  fs::path folder = work_ / set;
  fs::path counts = folder / "counts-map";
  std::error_code error;
  fs::create_directory(counts, error);
  // The counts are gathered afresh, aligned under the MLLR means, in counts-map beside the MLLR
  // passes' counts.
  if (auto gathered = countFrames(folder, mllrMeans, counts); !gathered) {
    return std::unexpected(gathered.error());
  }
  fs::path means = folder / "means-map";
  // map_adapt moves from the MLLR means toward the counts with a fixed prior weight of mapTau, and
  // writes means-map in the set's folder.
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
                         folder / "map.log", programLimit(0), stop_);
  if (!adapted) return std::unexpected(adapted.error());
  return means;
}

std::string SphinxTrainRuns::modelTypeFlag() const {
  // A type other than "semi" or "cont" falls to ".ptm.", the same as the default feat.params
  // gives.
  const std::string& type = frontEnd_.at("-model");
  if (type == "semi") return ".semi.";
  if (type == "cont") return ".cont.";
  return ".ptm.";
}

std::expected<void, std::string> SphinxTrainRuns::countFrames(const fs::path& set,
                                                              const fs::path& means,
                                                              const fs::path& counts) {
  const auto& frontEnd = frontEnd_;
  // The front end's "batch" is given to bw as "current"; any other value passes unchanged.
  std::string cmn = frontEnd.at("-cmn") == "batch" ? "current" : frontEnd.at("-cmn");
  std::vector<std::string> arguments = {
      "-moddeffn", (work_ / "mdef.txt").string(),
      "-meanfn",   means.string(),
      "-varfn",    (general_.acousticModel / "variances").string(),
      "-mixwfn",   mixtureWeights_.string(),
      "-tmatfn",   (general_.acousticModel / "transition_matrices").string(),
      "-ts2cbfn",  modelTypeFlag(),
      "-feat",     frontEnd.at("-feat"),
      "-cmn",      cmn,
      "-agc",      frontEnd.at("-agc"),
      "-varnorm",  frontEnd.at("-varnorm"),
      "-dictfn",   dictionary_.string(),
      "-fdictfn",  (general_.acousticModel / "noisedict").string(),
      "-ctlfn",    (set / "control").string(),
      "-lsnfn",    (set / "transcripts").string(),
      "-cepdir",   (work_ / "features").string(),
      "-accumdir", counts.string()};
  // -svspec goes in only when feat.params gave one; the empty default leaves it out.
  if (!frontEnd.at("-svspec").empty()) {
    arguments.push_back("-svspec");
    arguments.push_back(frontEnd.at("-svspec"));
  }
  // bw is the one run whose bound grows with the sentences' seconds; its log sits beside the
  // counts folder, as counts-1.log for the first MLLR pass.
  return runTool(fs::path(sphinxtrainPrograms) / "bw", arguments, counts.string() + ".log",
                 programLimit(seconds_), stop_);
}

}  // namespace vorel::linuxplatform
