#!/usr/bin/env python3
"""How well the helper writes sentences: full stops and question marks (precision and recall of
sentence ends, and of question marks alone), commas, and that the words stay as they were.

Journals spoken clause by clause (pauses inside sentences of 0.4-0.6 s, between them 0.5-0.9 s)
in flite and espeak-ng voices, and natural speech (sentences 0.3-0.5 s apart; one passage
spoken at once). The punctuation was tuned on the "tuning" half (journals D and E); the README
quotes the "held-out" half.

    Benchmarks/sentence_benchmark.py build/vorel-speech [--half tuning|held-out|both] [--live]
    Benchmarks/sentence_benchmark.py --exact build/punctuate [WEIGHTS...]

--exact writes each clause journal's own words with its known pauses (no audio), to tune the
weights quickly; --live also dictates each recording at the pace of speech."""
import argparse
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import recordings  # noqa: E402
import word_error_rate  # noqa: E402

JOURNAL_E = [
    ["this morning i could not find my keys,", "so i was late for the bus."],
    ["why do i always leave them in my coat?"],
    ["at work,", "the new manager asked us to stay late."],
    ["nobody was happy about it,", "but we did it anyway."],
    ["on the way home,", "i bought flowers for my wife."],
    ["she was surprised", "and asked what i had done wrong."],
    ["did i forget our anniversary?"],
    ["no,", "it is next month."],
    ["we laughed about it over dinner."],
    ["tomorrow i will leave the keys by the door."],
]
JOURNAL_F = [
    ["after breakfast,", "we took the dog to the beach."],
    ["the wind was strong", "and the sand got into everything."],
    ["have you ever tried to eat a sandwich in a storm?"],
    ["my daughter found a crab under a rock", "and wanted to take it home."],
    ["we told her that it would miss the sea."],
    ["in the end,", "she let it go near the water."],
    ["on the drive back,", "everyone fell asleep except me."],
    ["i listened to an old record", "and thought about my father."],
    ["what would he say about the children now?"],
    ["he would be proud of them,", "i think."],
]
JOURNAL_G = [
    ["when the power went out last night,", "we lit some candles."],
    ["the house was very quiet", "and the street was dark."],
    ["my husband told stories from his childhood."],
    ["i had never heard most of them before."],
    ["is it strange that we talk more without the television?"],
    ["around ten,", "the lights came back on."],
    ["the children groaned", "because they wanted to keep playing."],
    ["maybe we should have a dark evening every week."],
    ["could we really do that?"],
    ["i will ask them at breakfast."],
]
JOURNAL_D = [[*s[:-1], s[-1] + "."] for s in recordings.JOURNAL_D]

CLAUSES = {
    "tuning": [("journal D, clauses", JOURNAL_D, ["awb", "slt", "kal16", "rms"]),
               ("journal E, clauses", JOURNAL_E, ["kal16", "rms@pitch=-150", "slt@tempo=1.1"])],
    "held-out": [("journal F, clauses", JOURNAL_F,
                  ["espeak:en-us+f2", "awb@pitch=150,tempo=0.95", "rms@tempo=0.9"]),
                 ("journal G, clauses", JOURNAL_G,
                  ["slt@pitch=-200", "kal16@tempo=1.1", "espeak:en-us+f2@tempo=0.9"])],
}


# Dictated marks, with sentences where the command's words are words; what is written.
COMMANDS = [
    ("today was long period i went home early period", "Today was long. I went home early."),
    ("did you call the doctor question mark", "Did you call the doctor?"),
    ("what a lovely morning exclamation mark", "What a lovely morning!"),
    ("we bought bread comma milk comma and eggs period", "We bought bread, milk, and eggs."),
    ("two things to remember colon water the plants", "Two things to remember: water the plants"),
    ("dear mother new line thank you for the letter", "Dear mother\nThank you for the letter"),
    ("that was the end full stop new paragraph the next day was better",
     "That was the end.\n\nThe next day was better"),
    ("it rained all day exclamation point", "It rained all day!"),
    ("after a period of calm the storm came back", "After a period of calm the storm came back."),
    ("the comma was wrong in my letter", "The comma was wrong in my letter."),
    ("she wrote a new paragraph of the contract", "She wrote a new paragraph of the contract."),
    ("in that period i learned a lot", "In that period I learned a lot."),
    ("he typed the word literal period", "He typed the word period."),
]

# Numbers as people write them: what must be in the text.
NUMBERS = [
    ("the train leaves at six thirty", "6:30"),
    ("we will meet at six o'clock", "6:00"),
    ("she was born in twenty nineteen", "2019"),
    ("prices went up by fifteen percent", "15%"),
    ("the ticket cost twenty five dollars", "$25"),
    ("my birthday is on december eleventh", "December 11"),
    ("there were three hundred and forty people at the concert", "340"),
    ("i have written three good things today", "three good things"),
    ("the house was built in nineteen eighty four", "1984"),
    ("we waited for twenty minutes", "20 minutes"),
]


def tables(helper, scratch, voice):
    """The dictated marks and the numbers, spoken by `voice` and transcribed from files."""
    right = present = left_over = 0
    for n, (said, written) in enumerate(COMMANDS):
        wav = recordings._speak(scratch, f"command-{n}", said, voice)
        text = recordings.transcribe(helper, wav)
        want = [m for m in re.findall(r"[.,?!:]|\n+", written)]
        got = [m for m in re.findall(r"[.,?!:]|\n+", text)]
        matched = sum(1 for a, b in zip(want, got) if a == b) if len(want) == len(got) else 0
        right += matched
        present += len(want)
        words = set(re.findall(r"[a-z]+", written.lower()))
        for command in ("period", "comma", "question", "exclamation", "colon", "paragraph",
                        "stop", "literal"):
            if command in re.findall(r"[a-z]+", text.lower()) and command not in words:
                left_over += 1
        print(f"  {'ok  ' if text == written else 'DIFF'} {said!r}\n       -> {text!r}")
    print(f"spoken marks ({voice}): {right}/{present} right ({right / present:.2f}), "
          f"{left_over} command words left")
    whole = 0
    for n, (said, number) in enumerate(NUMBERS):
        wav = recordings._speak(scratch, f"number-{n}", said, voice)
        text = recordings.transcribe(helper, wav)
        whole += number in text
        print(f"  {'ok  ' if number in text else 'MISS'} {said!r} -> {text!r}")
    print(f"numbers ({voice}): {whole}/{len(NUMBERS)} written as people write them")


def plain(clause):
    return re.sub(r"[^a-z' ]", "", clause)


def marks(text):
    """The words of `text` and the mark after each ("", ",", "." or "?"; "!" counts as ".")."""
    found = []
    for token in re.findall(r"[^\s.,?!]+|[.,?!]", text):
        if token in ".,?!":
            if found:
                found[-1][1] = "." if token == "!" else token
        else:
            # As the word error rate counts words: lower case, letters and apostrophes.
            found += [[word, ""] for word in word_error_rate.words(token)]
    return found


def score(reference, hypothesis, totals):
    """Adds the marks of `hypothesis` that stand where `reference` has them to `totals`."""
    ref, hyp = marks(reference), marks(hypothesis)
    stands_for = word_error_rate.alignment(" ".join(w for w, _ in ref), " ".join(w for w, _ in hyp))
    for kind, matches in (("end", lambda m: m in (".", "?")), ("question", lambda m: m == "?"),
                          ("comma", lambda m: m == ",")):
        t = totals.setdefault(kind, [0, 0, 0])  # right, written, in the reference
        t[2] += sum(1 for _, m in ref if matches(m))
        for j, (_, mark) in enumerate(hyp):
            if not matches(mark):
                continue
            t[1] += 1
            i = stands_for[j]
            if i is not None and matches(ref[i][1]):
                t[0] += 1
    wrong, count = word_error_rate.errors(reference, hypothesis)
    w = totals.setdefault("words", [0, 0])
    w[0] += wrong
    w[1] += count


def report(name, totals):
    parts = []
    for kind in ("end", "question", "comma"):
        right, written, present = totals.get(kind, [0, 0, 0])
        precision = right / written if written else float("nan")
        recall = right / present if present else float("nan")
        parts.append(f"{kind} P {precision:.2f} R {recall:.2f} ({right}/{written}/{present})")
    wrong, count = totals["words"]
    print(f"{name:38s} " + "  ".join(parts) + f"  WER {wrong / count:.3f}", flush=True)


def exact(tool, weights):
    for half in ("tuning", "held-out"):
        both = {}
        for name, script, _ in CLAUSES[half]:
            lines, n = [], 0
            for s, sentence in enumerate(script):
                for c, clause in enumerate(sentence):
                    last = c == len(sentence) - 1
                    pause = (recordings.ENDS_D if last else recordings.PAUSES_D)[n % 5]
                    n += 1
                    end = s == len(script) - 1 and last
                    lines.append(f"{-1 if end else min(int(pause * 1000), 700)} {plain(clause)}")
            out = subprocess.run([tool, *weights], input="\n".join(lines) + "\n", text=True,
                                 capture_output=True, check=True).stdout
            totals = {}
            reference = " ".join(" ".join(s) for s in script)
            score(reference, out, totals)
            score(reference, out, both)
            report(f"{half}: {name}", totals)
        report(f"{half}: both", both)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("weights", nargs="*")
    parser.add_argument("--exact", action="store_true")
    parser.add_argument("--half", default="held-out", choices=["tuning", "held-out", "both"])
    parser.add_argument("--live", action="store_true")
    parser.add_argument("--tables", action="store_true",
                        help="only the dictated marks and the numbers, in two voices")
    options = parser.parse_args()
    if options.exact:
        exact(options.program, options.weights)
        return
    halves = ["tuning", "held-out"] if options.half == "both" else [options.half]
    if options.tables:
        with tempfile.TemporaryDirectory() as scratch:
            for voice in ("kal16", "slt"):
                tables(options.program, scratch, voice)
        return
    with tempfile.TemporaryDirectory() as scratch:
        for half in halves:
            runs = []
            for name, script, voices in CLAUSES[half]:
                tag = name.split(",")[0].replace(" ", "-")
                wav = recordings.clauses(scratch, tag, [[plain(c) for c in s] for s in script],
                                         voices, trim=True)[0]
                runs.append((f"{half}: {name}", wav, " ".join(" ".join(s) for s in script)))
            if half == "held-out":
                # Natural speech: sentences with short pauses, and one passage spoken at once.
                b = recordings.sentences(scratch, "journal-b", recordings.JOURNAL_B,
                                         ["kal16", "awb", "slt", "rms"], recordings.PAUSES_B)
                c = recordings.passage(scratch, "journal-c", recordings.JOURNAL_C, "rms")
                runs.append(("held-out: journal B, pauses 0.3-0.5 s", b[0],
                             ". ".join(recordings.JOURNAL_B) + "."))
                runs.append(("held-out: journal C, one passage", c[0],
                             ". ".join(recordings.JOURNAL_C) + "."))
            ways = [("file", lambda wav: recordings.transcribe(options.program, wav))]
            if options.live:
                ways.append(("live", lambda wav: recordings.segments_text(
                    recordings.dictate(options.program, wav, scratch, 1.0))))
            for way, run in ways:
                clause_totals = {}
                for name, wav, reference in runs:
                    text = run(wav)
                    totals = {}
                    score(reference, text, totals)
                    if "clauses" in name:
                        score(reference, text, clause_totals)
                    report(f"{way} {name}", totals)
                    if os.environ.get("SHOW"):
                        print("   ", text)
                report(f"{way} {half}: clause journals", clause_totals)


main()
