// The transcript stage: spoken marks with their ambiguous cases, numbers as people write them,
// sentence ends decided from the words and the pauses, capitals, and the writer's spelling.
#include <gtest/gtest.h>

#include <sstream>

#include "PunctuationModel.h"
#include "SentenceWriter.h"
#include "SpokenMarks.h"
#include "WrittenNumbers.h"

namespace vorel::linuxplatform {
namespace {

// Words one blank apart, each followed by `pauseMs` but the last, which is followed by
// `lastPauseMs`; all in phrase 0.
std::vector<SpokenWord> spoken(const std::string& text, int pauseMs = 0, int lastPauseMs = 0) {
  std::vector<SpokenWord> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back({word, pauseMs, 0});
  if (!words.empty()) words.back().pauseAfterMs = lastPauseMs;
  return words;
}

// What is said, and how it is written.
struct Said {
  const char* said;
  const char* written;
};

// Each utterance written by a writer of its own, phrases joined with a blank.
std::string writtenAlone(const std::vector<SpokenWord>& words, Spellings spellings = {}) {
  SentenceWriter writer(std::move(spellings));
  std::string text;
  for (const auto& phrase : writer.write(words)) text += (text.empty() ? "" : " ") + phrase;
  return text;
}

// Dictated marks are written where said as commands; where the words around make them nouns,
// they stay words. An utterance with a dictated mark has no other (none at the end of the
// audio either); one without takes a full stop there.
TEST(SpokenMarks, CommandsBecomeMarksAndNounsStayWords) {
  for (const auto& c : std::vector<Said>{
           {"today was long period i went home early period", "Today was long. I went home early."},
           {"today was long full stop i went home", "Today was long. I went home"},
           {"did you call her question mark", "Did you call her?"},
           {"what a day exclamation mark", "What a day!"},
           {"what a day exclamation point", "What a day!"},
           {"apples comma pears comma and plums period", "Apples, pears, and plums."},
           {"three things colon bread comma milk", "Three things: bread, milk"},
           {"dear anna new line thank you period", "Dear anna\nThank you."},
           {"the end period new paragraph next day", "The end.\n\nNext day"},
           {"it was a period of calm", "It was a period of calm."},
           {"the comma was wrong", "The comma was wrong."},
           {"a new paragraph of the contract", "A new paragraph of the contract."},
           {"in that period i learned a lot", "In that period I learned a lot."},
           {"the trial period ended", "The trial period ended."},
           {"he wrote the word literal period", "He wrote the word period."},
           {"literal comma literal new line", "Comma new line."},
       }) {
    EXPECT_EQ(writtenAlone(spoken(c.said, 0, -1)), c.written) << c.said;
  }
}

TEST(SpokenMarks, AMarkOpeningAnUtteranceFollowsTheWordsBefore) {
  SentenceWriter writer;
  EXPECT_EQ(writer.write(spoken("today was long", 0, 0)),
            std::vector<std::string>{"Today was long"});
  EXPECT_EQ(writer.write(spoken("period", 0, 600)), std::vector<std::string>{"."});
  EXPECT_EQ(writer.write(spoken("then i slept", 0, -1)), std::vector<std::string>{"Then I slept."});
  // Only marks: nothing left of the words, and no command word.
  auto marks = takeSpokenMarks(spoken("comma period"));
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0].text, "");
  EXPECT_EQ(marks[0].mark, ".");
}

// A phrase's text is delivered without line breaks at its ends, so a new line or paragraph
// dictated after an utterance's last words, or said alone, opens the next text with words.
TEST(SpokenMarks, ALineBreakAtAnUtterancesEndOpensTheNextText) {
  struct Case {
    std::vector<std::pair<const char*, int>> heard;  // utterances and the pause after each
    std::vector<std::string> written;                // each utterance's text
  };
  for (const auto& c : std::vector<Case>{
           {{{"i finished the letter new paragraph", 900}, {"the next day it rained", -1}},
            {"I finished the letter", "\n\nThe next day it rained."}},
           {{{"dear anna new line", 900}, {"thank you", -1}}, {"Dear anna", "\nThank you."}},
           {{{"the end period new paragraph", 900}, {"next day", -1}},
            {"The end.", "\n\nNext day."}},
           {{{"i finished the letter", 900}, {"new paragraph", 900}, {"the next day", -1}},
            {"I finished the letter.", "", "\n\nThe next day."}},
           {{{"i finished the letter", 900},
             {"new paragraph", 900},
             {"new paragraph", 900},
             {"the next day", -1}},
            {"I finished the letter.", "", "", "\n\nThe next day."}},
           {{{"new line", 900}, {"new paragraph then", -1}}, {"", "\n\nThen"}},
           // Nothing after it: a break at the very end has nothing to open.
           {{{"we slept new paragraph", -1}}, {"We slept"}},
       }) {
    SentenceWriter writer;
    std::vector<std::string> written;
    for (const auto& [words, pauseMs] : c.heard) {
      auto texts = writer.write(spoken(words, 0, pauseMs));
      ASSERT_EQ(texts.size(), 1u) << words;
      written.push_back(texts[0]);
    }
    EXPECT_EQ(written, c.written) << c.heard.front().first;
  }
}

TEST(WrittenNumbers, AsPeopleWriteThem) {
  for (const auto& c : std::vector<Said>{
           {"the train leaves at six thirty", "the train leaves at 6:30"},
           {"we met at six o'clock", "we met at 6:00"},
           {"back by seven oh five", "back by 7:05"},
           {"at twelve fifteen", "at 12:15"},
           {"in twenty nineteen", "in 2019"},
           {"born in nineteen eighty four", "born in 1984"},
           {"since twenty oh five", "since 2005"},
           {"two thousand and five", "2005"},
           {"fifteen percent", "15%"},
           {"five percent of it", "5% of it"},
           {"two point five percent", "2.5%"},
           {"twenty five dollars", "$25"},
           {"three dollars and fifty cents", "$3.50"},
           {"ten pounds", "\u00a310"},
           {"december eleventh", "december 11"},
           {"on march first", "on march 1"},
           {"three hundred and forty people", "340 people"},
           {"twelve thousand three hundred", "12,300"},
           {"one million two hundred thousand", "1,200,000"},
           {"the twenty first century", "the 21st century"},
           {"her eleventh birthday", "her 11th birthday"},
           {"ten minutes", "10 minutes"},
           {"three good things", "three good things"},
           {"one of the first two", "one of the first two"},
           {"at six we ate", "at six we ate"},
           {"a hundred times", "a hundred times"},
           {"nine hundred", "900"},
           {"point of view", "point of view"},
           // Digits said one by one that are no time stay words, "oh" however it was heard.
           {"at twelve o five", "at 12:05"},
           {"it was twelve oh five", "it was twelve oh five"},
           {"room one o five", "room one oh five"},
           {"since twenty o five", "since 2005"},
       }) {
    auto words = takeSpokenMarks(spoken(c.said));
    writeNumbers(words);
    std::string written;
    for (const auto& w : words) written += (written.empty() ? "" : " ") + w.text + w.mark;
    EXPECT_EQ(written, c.written) << c.said;
  }
}

TEST(WrittenNumbers, NeverReachPastAMark) {
  SentenceWriter writer;
  EXPECT_EQ(writer.write(spoken("we were twenty comma five left", 0, -1)),
            std::vector<std::string>{"We were 20, five left"});
}

// Sentence ends where the words and the pause agree, none at a clause's pause; the last gap of an
// utterance is decided without the words after it.
TEST(Punctuation, SentenceEndsFromTheWordsAndThePauses) {
  struct Utterance {
    const char* words;
    int pauseMs;  // after it
  };
  struct Case {
    std::vector<Utterance> heard;
    const char* written;
  };
  for (const auto& c : std::vector<Case>{
           {{{"when i got home from work", 450},
             {"the kitchen was full of smoke", 800},
             {"my son had tried to bake bread", 500},
             {"but he forgot about it", -1}},
            "When I got home from work the kitchen was full of smoke. My son had tried to bake "
            "bread but he forgot about it."},
           {{{"are you coming to the party", 900}, {"i hope so", -1}},
            "Are you coming to the party? I hope so."},
           {{{"we walked up to the", 0}, {"lake above the village", 200}, {"and swam", -1}},
            "We walked up to the lake above the village and swam."},
       }) {
    SentenceWriter writer;
    std::string text;
    for (const auto& u : c.heard) {
      for (const auto& phrase : writer.write(spoken(u.words, 0, u.pauseMs))) {
        text += (text.empty() ? "" : " ") + phrase;
      }
    }
    EXPECT_EQ(text, c.written);
  }
}

// The end of the audio ends a sentence, unless its last words leave it open: speech cut off.
TEST(Punctuation, TheEndOfTheAudioEndsOnlyASentenceThatCanEndThere) {
  for (const auto& c : std::vector<Said>{
           {"the weather was cold but", "The weather was cold but"},
           {"we drove to the", "We drove to the"},
           {"i called my", "I called my"},
           {"i went home early", "I went home early."},
           {"i hope so", "I hope so."},
           {"are you coming", "Are you coming?"},
       }) {
    EXPECT_EQ(writtenAlone(spoken(c.said, 0, -1)), c.written) << c.said;
  }
}

TEST(Punctuation, InsideAnUtteranceThePauseBetweenWordsCounts) {
  // The same words, a sentence end only where the pause between them says so.
  auto words = spoken("it was late we went home", 30, -1);
  EXPECT_EQ(writtenAlone(words), "It was late we went home.");
  words[2].pauseAfterMs = 700;
  EXPECT_EQ(writtenAlone(words), "It was late. We went home.");
}

TEST(Punctuation, ModelTextIsCheckedAndBackedOff) {
  EXPECT_FALSE(PunctuationModel::parse("L a b 1 2 3\n"));
  EXPECT_FALSE(PunctuationModel::parse("X a b 1 2 3 4\n"));
  EXPECT_FALSE(PunctuationModel::parse("L a b 1 2 3 -4\n"));
  EXPECT_FALSE(PunctuationModel::parse("L a b 1 2 3 4 5\n"));
  auto model = PunctuationModel::parse("# counts\nL - day 10 0 90 0\nL good day 0 0 0 100\n");
  ASSERT_TRUE(model);
  EXPECT_GT(model->after("good", "day")[3], 0.8);
  EXPECT_GT(model->after("bad", "day")[2], 0.8);  // backs off to "day" alone
  EXPECT_NEAR(model->after("x", "y")[0], model->prior()[0], 1e-9);
  // The one built in has been read.
  EXPECT_GT(PunctuationModel::english().after("", "yesterday")[2], 0.1);
}

TEST(Capitals, AtSentenceStartsAndForNamesTheWriterSpells) {
  Spellings spellings{
      {"rathmines", "Rathmines"}, {"iphone", "iPhone"}, {"siobhan", "Siobh\u00e1n"}};
  EXPECT_EQ(writtenAlone(spoken("kayaking in rathmines with siobhan on monday", 0, -1), spellings),
            "Kayaking in Rathmines with Siobh\u00e1n on Monday.");
  EXPECT_EQ(writtenAlone(spoken("iphone died and i'm late", 0, -1), spellings),
            "iPhone died and I'm late.");
  // No capital at a clause that was cut or paused inside a sentence.
  SentenceWriter writer(spellings);
  EXPECT_EQ(writer.write(spoken("we walked up to the", 0, 0)),
            std::vector<std::string>{"We walked up to the"});
  EXPECT_EQ(writer.preview("iphone at six thirty"), "iPhone at 6:30");
  EXPECT_EQ(writer.write(spoken("lake and i swam", 0, -1)),
            std::vector<std::string>{"lake and I swam."});
  EXPECT_EQ(writer.preview("so it goes"), "So it goes");
}

}  // namespace
}  // namespace vorel::linuxplatform
