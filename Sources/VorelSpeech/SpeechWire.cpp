/*
 * Converts the speech records (segments, events, asset states, platform status, locale lists and
 * voice events) to and from compact JSON text. Each encode builds an nlohmann document, through a
 * toJson function or an inline object, and serialises it. Each decode parses the bytes and hands
 * the document to a reader for that record, which checks every key through Reader and yields
 * either the record or a WireError. Variant records travel as objects whose "kind" key names the
 * alternative, and are read back by branching on that key. Voice events use one table of fixed
 * strings in both directions.
 */
#include "SpeechWire.h"

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "JsonReader.h"

namespace vorel {
namespace {

using Json = nlohmann::json;

// Every decoder answers with either the record or a WireError that carries a readable message.
template <class T>
using Decoded = std::expected<T, WireError>;

// Wraps a message as the error side of any Decoded, so each decoder can return it whatever its
// record type is.
std::unexpected<WireError> fail(std::string message) {
  return std::unexpected(WireError{std::move(message)});
}

// Compact, sorted (nlohmann keeps object keys in a std::map), "/" bare, raw UTF-8. Text that is
// not UTF-8 is written with U+FFFD in place of each ill-formed sequence rather than refused, so
// that a failure whose reason quotes a foreign path still reaches the client.
std::expected<std::string, WireError> serialise(const Json& document) {
  // The catch turns anything else dump may still throw into a WireError, so encode never lets an
  // exception escape.
  try {
    return document.dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception& error) {
    return fail(error.what());
  }
}

Decoded<Json> parse(std::string_view bytes) {
  try {
    // With allow_exceptions false, malformed text, and text left over after the one document, come
    // back as a discarded value rather than as a throw; comments in the input are refused.
    Json document = Json::parse(bytes, nullptr, /*allow_exceptions=*/false,
                                /*ignore_comments=*/false);
    if (document.is_discarded()) return fail("the data is not one valid JSON document");
    return document;
  } catch (const std::exception& error) {
    return fail(error.what());
  }
}

// The wire's reader: its problem as a WireError.
class Reader : public JsonReader {
 public:
  using JsonReader::JsonReader;

  // Hides JsonReader::problem behind the same name, with its message wrapped as a WireError.
  std::unexpected<WireError> problem() const {
    return std::unexpected(WireError{JsonReader::problem()});
  }
  // `record` when every read found its value, else the first problem.
  template <class Record>
  Decoded<Record> result(Record record) const {
    // The record may have been built from the values of reads that failed; it is returned only
    // when none failed, so those values never escape.
    if (failed()) return problem();
    return record;
  }
};

// --- SpeechSegment -----------------------------------------------------------------------

Json toJson(const SpeechSegment& segment) {
  return Json{{"text", segment.text}, {"startMs", segment.startMs}, {"endMs", segment.endMs}};
}

// All three keys are read before anything is checked, and result reports only the first problem,
// so a bad "text" is the one named even when "startMs" is also bad.
Decoded<SpeechSegment> segmentFrom(const Json& value) {
  Reader reader(value);
  auto text = reader.string("text");
  auto start = reader.unsignedInteger("startMs");
  auto end = reader.unsignedInteger("endMs");
  return reader.result(SpeechSegment{std::move(text), start, end});
}

// --- SpeechEvent ---------------------------------------------------------------------------

Json toJson(const SpeechEvent& event) {
  // One overload for each alternative of the event variant; std::visit will not compile if an
  // alternative lacks one, so a new kind of event must be added here too.
  struct Visitor {
    Json operator()(const SpeechEvent::Progress& p) const {
      return {{"kind", "progress"}, {"done", p.done}, {"total", p.total}};
    }
    Json operator()(const SpeechEvent::Segments& s) const {
      Json list = Json::array();
      // Each entry reuses the segment encoding, so that eventFrom can read it back with
      // segmentFrom.
      for (const auto& segment : s.segments) list.push_back(toJson(segment));
      return {{"kind", "segments"}, {"segments", std::move(list)}};
    }
    Json operator()(const SpeechEvent::Volatile& v) const {
      return {{"kind", "volatile"}, {"text", v.text}};
    }
    Json operator()(const SpeechEvent::Failed& f) const {
      return {{"kind", "failed"}, {"reason", f.reason}};
    }
    Json operator()(const SpeechEvent::Done&) const { return {{"kind", "done"}}; }
    Json operator()(const SpeechEvent::Cancelled&) const { return {{"kind", "cancelled"}}; }
  };
  return std::visit(Visitor{}, event.value);
}

Decoded<SpeechEvent> eventFrom(const Json& value) {
  Reader reader(value);
  // The kind is checked before any branch compares it; a missing or non-string kind ends decoding
  // here.
  auto kind = reader.string("kind");
  if (reader.failed()) return reader.problem();
  if (kind == "progress") {
    auto done = reader.unsignedInteger("done");
    auto total = reader.unsignedInteger("total");
    return reader.result(SpeechEvent::progress(done, total));
  }
  if (kind == "segments") {
    // A failure to read "segments" is reported by reader.result after the loop, while a bad entry
    // returns its own error from inside it.
    const Json& list = reader.array("segments");
    std::vector<SpeechSegment> segments;
    for (const auto& item : list) {
      auto segment = segmentFrom(item);
      // The first bad segment's error is returned unchanged, without saying which entry it came
      // from.
      if (!segment) return std::unexpected(segment.error());
      segments.push_back(std::move(*segment));
    }
    return reader.result(SpeechEvent::segments(std::move(segments)));
  }
  // The argument reads "text" before result runs, so a missing text is caught by that check.
  if (kind == "volatile") return reader.result(SpeechEvent::volatileText(reader.string("text")));
  // Done and cancelled read no key besides "kind".
  if (kind == "done") return SpeechEvent::done();
  if (kind == "failed") return reader.result(SpeechEvent::failed(reader.string("reason")));
  if (kind == "cancelled") return SpeechEvent::cancelled();
  // For example, {"kind":"paused"} fails with "unknown speech event paused".
  return fail("unknown speech event " + kind);
}

// --- AssetState ----------------------------------------------------------------------------

Json toJson(const AssetState& state) {
  // Same layout as events: the alternative is named by "kind", with the numbers or the reason
  // beside it.
  struct Visitor {
    Json operator()(const AssetState::Downloading& d) const {
      return {{"kind", "downloading"}, {"done", d.done}, {"total", d.total}};
    }
    Json operator()(const AssetState::Failed& f) const {
      return {{"kind", "failed"}, {"reason", f.reason}};
    }
    Json operator()(const AssetState::Installed&) const { return {{"kind", "installed"}}; }
    Json operator()(const AssetState::Supported&) const { return {{"kind", "supported"}}; }
    Json operator()(const AssetState::Unsupported&) const { return {{"kind", "unsupported"}}; }
  };
  return std::visit(Visitor{}, state.value);
}

// Installed, supported and unsupported carry no fields; only downloading and failed read further
// keys.
Decoded<AssetState> assetStateFrom(const Json& value) {
  Reader reader(value);
  auto kind = reader.string("kind");
  if (reader.failed()) return reader.problem();
  if (kind == "installed") return AssetState::installed();
  if (kind == "supported") return AssetState::supported();
  if (kind == "downloading") {
    auto done = reader.unsignedInteger("done");
    auto total = reader.unsignedInteger("total");
    return reader.result(AssetState::downloading(done, total));
  }
  if (kind == "unsupported") return AssetState::unsupported();
  if (kind == "failed") return reader.result(AssetState::failed(reader.string("reason")));
  return fail("unknown asset state " + kind);
}

// --- Platform status, locales, voice events ------------------------------------------------

Decoded<PlatformStatus> platformStatusFrom(const Json& value) {
  Reader reader(value);
  auto floorMet = reader.boolean("floorMet");
  auto osVersion = reader.string("osVersion");
  return reader.result(PlatformStatus{floorMet, std::move(osVersion)});
}

// Every element must be a string: ["en-US", 3] refuses the whole line rather than dropping the 3.
Decoded<LocalesLine> localesLineFrom(const Json& value) {
  Reader reader(value);
  const Json& list = reader.array("locales");
  // Checked before the loop so that the loop only ever runs over a list that was actually found.
  if (reader.failed()) return reader.problem();
  LocalesLine line;
  for (const auto& item : list) {
    if (!item.is_string())
      return fail("the value for the key \"locales\" is not an array of strings");
    line.locales.push_back(item.get<std::string>());
  }
  return line;
}

// A voice event stands alone as a bare JSON string, not an object; for example, "capture-lost"
// decodes to captureLost.
Decoded<VoiceEvent> voiceEventFromJson(const Json& value) {
  if (!value.is_string()) return fail("expected a voice event string");
  const auto& text = value.get_ref<const std::string&>();
  auto event = voiceEventFrom(text);
  if (!event) return fail("unknown voice event " + text);
  return *event;
}

Decoded<VoiceEventEnvelope> envelopeFrom(const Json& value) {
  Reader reader(value);
  auto kind = reader.string("kind");
  if (reader.failed()) return reader.problem();
  // The kind is wrapped back into a JSON string so that the envelope reuses the same lookup and
  // gives the same unknown-event message.
  auto event = voiceEventFromJson(Json(kind));
  if (!event) return std::unexpected(event.error());
  return VoiceEventEnvelope{*event};
}

// Parse errors come from parse; the catch covers exceptions thrown while a reader walks the
// document, such as a failed type conversion.
template <class Record, class From>
Decoded<Record> decodeWith(std::string_view bytes, From from) {
  auto document = parse(bytes);
  if (!document) return std::unexpected(document.error());
  try {
    return from(*document);
  } catch (const std::exception& error) {
    return fail(error.what());
  }
}

// One entry per voice event; both lookups below scan it in order, so each event and each string
// should appear only once.
constexpr std::array<std::pair<VoiceEvent, std::string_view>, 5> voiceEventValues{{
    {VoiceEvent::stopRequested, "stop-requested"},
    {VoiceEvent::interrupted, "interrupted"},
    {VoiceEvent::captureLost, "capture-lost"},
    {VoiceEvent::recordRequested, "record-requested"},
    {VoiceEvent::activityDismissed, "activity-dismissed"},
}};

}  // namespace

// A VoiceEvent that is absent from the table yields an empty view.
std::string_view voiceEventValue(VoiceEvent event) {
  for (const auto& [candidate, value] : voiceEventValues) {
    if (candidate == event) return value;
  }
  return {};
}

// The match is exact and case-sensitive; any other text yields nullopt.
std::optional<VoiceEvent> voiceEventFrom(std::string_view value) {
  for (const auto& [event, candidate] : voiceEventValues) {
    if (candidate == value) return event;
  }
  return std::nullopt;
}

namespace Wire {

std::expected<std::string, WireError> encode(const SpeechSegment& record) {
  return serialise(toJson(record));
}
std::expected<std::string, WireError> encode(const SpeechEvent& record) {
  return serialise(toJson(record));
}
std::expected<std::string, WireError> encode(const AssetState& record) {
  return serialise(toJson(record));
}
std::expected<std::string, WireError> encode(const PlatformStatus& record) {
  return serialise(Json{{"floorMet", record.floorMet}, {"osVersion", record.osVersion}});
}
std::expected<std::string, WireError> encode(const LocalesLine& record) {
  return serialise(Json{{"locales", record.locales}});
}
// Written as a bare string, the form voiceEventFromJson expects.
std::expected<std::string, WireError> encode(const VoiceEvent& record) {
  return serialise(Json(std::string(voiceEventValue(record))));
}
std::expected<std::string, WireError> encode(const VoiceEventEnvelope& record) {
  return serialise(Json{{"kind", std::string(voiceEventValue(record.kind))}});
}

// Each specialisation pairs decodeWith with the reader for its record type.
template <>
std::expected<SpeechSegment, WireError> decode(std::string_view bytes) {
  return decodeWith<SpeechSegment>(bytes, segmentFrom);
}
template <>
std::expected<SpeechEvent, WireError> decode(std::string_view bytes) {
  return decodeWith<SpeechEvent>(bytes, eventFrom);
}
template <>
std::expected<AssetState, WireError> decode(std::string_view bytes) {
  return decodeWith<AssetState>(bytes, assetStateFrom);
}
template <>
std::expected<PlatformStatus, WireError> decode(std::string_view bytes) {
  return decodeWith<PlatformStatus>(bytes, platformStatusFrom);
}
template <>
std::expected<LocalesLine, WireError> decode(std::string_view bytes) {
  return decodeWith<LocalesLine>(bytes, localesLineFrom);
}
template <>
std::expected<VoiceEvent, WireError> decode(std::string_view bytes) {
  return decodeWith<VoiceEvent>(bytes, voiceEventFromJson);
}
template <>
std::expected<VoiceEventEnvelope, WireError> decode(std::string_view bytes) {
  return decodeWith<VoiceEventEnvelope>(bytes, envelopeFrom);
}

}  // namespace Wire
}  // namespace vorel
