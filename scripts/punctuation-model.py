#!/usr/bin/env python3
"""Derives the punctuation model the transcript stage writes sentences with, from punctuated
English text: npm's nlp-corpus (MIT), 100,000 sentences in builds/doc-*.json.

    npm pack nlp-corpus@4.4.0 && tar xzf nlp-corpus-4.4.0.tgz
    scripts/punctuation-model.py package/builds > Sources/VorelSpeechLinux/Writing/punctuation-en.txt

The sentences are read as one running text (one sentence after another), words in lower case
with their apostrophes, and every gap between two words is one of four events: nothing, a comma
(also ; : and dashes), a sentence end (. !) or a question mark. The model counts the events:
  L a b   after the words a b          R c d   before the words c d
  L - b   after the word b             R c -   before the word c
  S a b   at the end of a sentence that opened with a b (or S a -: with a)
each followed by the counts of nothing, comma, end, question; and
  N n -   after the n-th word of a sentence (n up to 40; 40 stands for 40 and more)
followed by the counts of sentences going on and ending there (and two zeros). Contexts seen fewer than
`--least` times are left out (the stage backs off to the shorter one)."""
import argparse
import collections
import glob
import json
import os
import re

EVENTS = {"": 0, ",": 1, ".": 2, "?": 3}
TOKEN = re.compile(r"[a-z]+(?:'[a-z]+)*|[.!?]+|[,;:]|\s[-\u2013\u2014]+\s")


def gaps(sentence):
    """The sentence's words and, for each, the event in the gap after it."""
    words, events = [], []
    for token in TOKEN.findall(" " + sentence.lower().replace("\u2019", "'") + " "):
        if re.fullmatch(r"[a-z']+", token):
            words.append(token)
            events.append(0)
        elif words:
            mark = token.strip()[:1]
            event = 3 if "?" in token else 2 if mark in ".!" else 1
            events[-1] = max(events[-1], event)
    if events:
        events[-1] = max(events[-1], 2)  # every sentence ends, marked or not
    return words, events


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("builds")
    parser.add_argument("--least", type=int, default=4)
    options = parser.parse_args()
    left, right, start = (collections.defaultdict(lambda: [0, 0, 0, 0]) for _ in range(3))
    length = collections.defaultdict(lambda: [0, 0, 0, 0])
    words, events = [], []
    for path in sorted(glob.glob(os.path.join(options.builds, "doc-*.json"))):
        for sentence in json.load(open(path, encoding="utf-8")):
            w, e = gaps(sentence)
            if not w:
                continue
            opening = (w[0], w[1] if len(w) > 1 else "-")
            final = min(e[-1], 3)
            start[opening][final] += 1
            start[(w[0], "-")][final] += 1
            for n in range(1, len(w) + 1):
                length[(str(min(n, 40)), "-")][1 if n == len(w) else 0] += 1
            words += w
            events += e
    for i, event in enumerate(events):
        left[(words[i - 1] if i else "-", words[i])][event] += 1
        left[("-", words[i])][event] += 1
        if i + 1 < len(words):
            right[(words[i + 1], words[i + 2] if i + 2 < len(words) else "-")][event] += 1
            right[(words[i + 1], "-")][event] += 1
    print("# punctuation events counted from nlp-corpus 4.4.0 (MIT); see punctuation-en.source")
    for kind, table in (("L", left), ("R", right), ("S", start), ("N", length)):
        for (a, b), counts in sorted(table.items()):
            if sum(counts) >= options.least:
                print(kind, a, b, *counts)


main()
