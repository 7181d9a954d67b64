#!/usr/bin/env python3
"""How much adapting the recogniser to a voice helps: each voice reads the 30 first sentences
enrol asks for (vorel-speech-client enrol --recordings), then a journal that shares none of
them is transcribed from the file and dictated live (at three times the pace of speech), without
the adaptation and with it; pocketsphinx_continuous hears the same journal with the model's own
means and with the adapted ones. Also how long enrolment took, which adaptation the user's
held-out sentences chose, and Debian's LibriVox reader (real speech: five readings, adapted on
four and tested on the fifth, in turn).

Voices come in two halves. The adaptation was tuned (passes of MLLR, MAP's prior weight, how
well a recording must fit its sentence) on the tuned half and its journal (journals A and B);
the held-out half, other voices reading another journal, tuned nothing: its figures are the ones
to quote. Far voices are espeak-ng's (formant synthesis, which the model hears badly) and flite's
8 kHz kal; near ones flite's 16 kHz voices; both shifted in pitch and tempo with sox, some with
pink noise.

Usage: Benchmarks/voice_benchmark.py [build/vorel-speech] [--half tuned|held-out|both]
                                     [--sentences N] [--voice V]... [--no-live] [--no-librivox]
"""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import recordings
from word_error_rate import errors

MODEL = "/usr/share/pocketsphinx/model/en-us"
PROMPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "Sources",
                       "vorel-speech-client", "prompts", "en-US.txt")

# The voices the adaptation was tuned on, reading journals A and B.
TUNED = ["espeak:en-us", "espeak:en-gb-x-rp", "espeak:en-029+m3", "espeak:en-gb-scotland+f3",
         "kal", "slt", "awb", "rms@pitch=-200,tempo=1.1"]
# Voices that tuned nothing, reading a journal of their own.
HELD_OUT = ["espeak:en-us+f2", "espeak:en-gb-x-gbclan", "espeak:en-gb-x-gbcwmd+m2@tempo=0.9",
            "espeak:en-us+m4@pitch=200", "kal@pitch=150,tempo=0.92", "rms",
            "slt@pitch=-250,tempo=1.08", "awb@pitch=150,tempo=0.9", "kal16+noise=20"]

HELD_OUT_JOURNAL = recordings.JOURNAL_C + [" ".join(s) for s in recordings.JOURNAL_D] + [
    "the bus was full so i walked home through the park",
    "my friend sent me a photo of her new kitchen",
    "we need to book the tickets before the end of the week",
    "the dog barked at the postman again this morning",
    "i spent the afternoon cleaning the windows and the floor",
    "there was a long queue at the bank and i nearly gave up",
    "he promised to call me back but he never did",
    "the weather changed suddenly and we got wet on the way home",
    "i tried a new recipe for pasta with spinach and cheese",
    "our neighbours are having a party on saturday night",
    "the library was quiet and i finished two chapters",
    "i want to learn more about the history of this city",
]
JOURNALS = {"tuned": recordings.JOURNAL_A + recordings.JOURNAL_B, "held-out": HELD_OUT_JOURNAL}
PAUSES = [0.6, 0.9, 0.5, 1.2, 0.7]


def prompts():
    return [line.strip() for line in open(PROMPTS) if line.strip() and not line.startswith("#")]


def speak(scratch, name, text, voice):
    """recordings._speak, and pink noise at "+noise=SNR" after the voice."""
    voice, _, noise = voice.partition("+noise=")
    wav = recordings._speak(scratch, name, text, voice)
    if noise:
        noisy = recordings.noisy(scratch, wav, float(noise))
        shutil.move(noisy, wav)
    return wav


def transcribe(helper, wav, home):
    return recordings.transcribe(helper, wav, dict(os.environ, XDG_DATA_HOME=home))


def live(helper, wav, home, scratch, pace=3):
    output = recordings.dictate(helper, wav, scratch, pace, dict(os.environ, XDG_DATA_HOME=home))
    return recordings.segments_text(output)


def cli(wav, means=None):
    command = ["pocketsphinx_continuous", "-infile", wav, "-hmm", MODEL + "/en-us", "-lm",
               MODEL + "/en-us.lm.bin", "-dict", MODEL + "/cmudict-en-us.dict", "-logfn",
               "/dev/null"]
    if means:
        command += ["-mean", means]
    return subprocess.run(command, capture_output=True, text=True, check=True).stdout


def enrol(client, folder, home):
    """Enrols the recordings in `folder`: (seconds, what the client printed)."""
    started = time.monotonic()
    done = subprocess.run([client, "enrol", "--recordings", folder], capture_output=True,
                          text=True, env=dict(os.environ, XDG_DATA_HOME=home))
    seconds = time.monotonic() - started
    return seconds, (done.stdout.strip() or done.stderr.strip())


def adapted_means(home):
    folder = os.path.join(home, "vorel-speech", "voice", "en-US")
    summary = json.load(open(os.path.join(folder, "adaptation.json")))
    means = summary.get("means", {}).get("name")
    return summary["method"], os.path.join(folder, means) if means else None


def wer(reference, hypothesis):
    wrong, count = errors(reference, hypothesis)
    return wrong / count


def voice_row(helper, client, voice, journal, sentences, scratch, with_live):
    tag = re.sub(r"[^a-z0-9]+", "-", voice.lower())
    work = os.path.join(scratch, tag)
    os.makedirs(work)
    folder = os.path.join(work, "recordings")
    os.makedirs(folder)
    for n, text in enumerate(prompts()[:sentences]):
        wav = speak(work, f"prompt-{n:02d}", text, voice)
        shutil.move(wav, os.path.join(folder, f"prompt-{n:02d}.wav"))
        with open(os.path.join(folder, f"prompt-{n:02d}.txt"), "w") as out:
            out.write(text + "\n")
    parts, at = [recordings._silence(work, 0.4)], 0
    for n, text in enumerate(journal):
        parts += [speak(work, f"journal-{n:02d}", text, voice),
                  recordings._silence(work, PAUSES[n % len(PAUSES)])]
    test = os.path.join(work, "journal.wav")
    recordings.sox(*parts, test)
    script = " ".join(journal)

    plain, home = os.path.join(work, "plain"), os.path.join(work, "home")
    os.makedirs(plain)
    os.makedirs(home)
    row = {"voice": voice, "file": [wer(script, transcribe(helper, test, plain))],
           "cli": [wer(script, cli(test))]}
    if with_live:
        row["live"] = [wer(script, live(helper, test, plain, work))]
    row["enrol"], said = enrol(client, folder, home)
    try:
        row["method"], means = adapted_means(home)
    except (OSError, ValueError, KeyError):
        print(f"  {voice}: not adapted: {said}", file=sys.stderr)
        return None
    lines = said.splitlines()
    row["said"] = next((l for l in lines if "adapted to your voice" in l), lines[-1] if lines else "")
    row["file"].append(wer(script, transcribe(helper, test, home)))
    row["cli"].append(wer(script, cli(test, means)) if means else row["cli"][0])
    if with_live:
        row["live"].append(wer(script, live(helper, test, home, work)))
    return row


def librivox(helper, client, scratch):
    """Adapted on four readings, tested on the fifth, in turn: word errors and words, without and
    with, over the five."""
    folder = recordings.LIBRIVOX
    ids = open(os.path.join(folder, "fileids")).read().split()
    texts = {}
    for line in open(os.path.join(folder, "transcription")):
        texts[re.search(r"\((.*)\)", line).group(1)] = re.sub(r"</?s>|\(.*\)", "", line).strip()
    totals = [0, 0, 0]
    for k, held in enumerate(ids):
        work = os.path.join(scratch, f"librivox-{k}")
        adapt = os.path.join(work, "recordings")
        os.makedirs(adapt)
        for other in ids:
            if other != held:
                shutil.copy(os.path.join(folder, other + ".wav"), adapt)
                with open(os.path.join(adapt, other + ".txt"), "w") as out:
                    out.write(texts[other] + "\n")
        plain, home = os.path.join(work, "plain"), os.path.join(work, "home")
        os.makedirs(plain)
        os.makedirs(home)
        wav = os.path.join(folder, held + ".wav")
        before = errors(texts[held], transcribe(helper, wav, plain))
        seconds, said = enrol(client, adapt, home)
        after = errors(texts[held], transcribe(helper, wav, home))
        method = adapted_means(home)[0] if os.path.exists(
            os.path.join(home, "vorel-speech", "voice", "en-US", "adaptation.json")) else "-"
        print(f"  reading {k + 1}: {before[0]}/{before[1]} -> {after[0]}/{after[1]} words wrong "
              f"({method}, enrolled in {seconds:.1f} s)")
        totals[0] += before[0]
        totals[1] += after[0]
        totals[2] += before[1]
    return totals[0] / totals[2], totals[1] / totals[2]


def report(name, rows, with_live):
    print(f"\n{name}: word error rate without -> with the adaptation")
    header = f"  {'voice':38} {'file':>13} {'CLI':>13}"
    if with_live:
        header += f" {'live, 3x':>13}"
    print(header + "  method     enrol")
    for row in rows:
        line = f"  {row['voice']:38} {row['file'][0]:.3f} {row['file'][1]:.3f}"
        line += f"   {row['cli'][0]:.3f} {row['cli'][1]:.3f}"
        if with_live:
            line += f"   {row['live'][0]:.3f} {row['live'][1]:.3f}"
        print(line + f"  {row['method']:9} {row['enrol']:5.1f} s")
    if not rows:
        return
    far = [r for r in rows if r["file"][0] >= 0.5]
    near = [r for r in rows if r["file"][0] < 0.5]
    for label, group in (("voices at 0.5 or more", far), ("voices under 0.5", near)):
        if group:
            ratios = [r["file"][1] / r["file"][0] for r in group]
            print(f"  {label}: {len(group)}, with/without {statistics.mean(ratios):.2f} "
                  f"(from {min(ratios):.2f} to {max(ratios):.2f})")
    halved = sum(r["file"][1] <= r["file"][0] / 2 for r in far)
    worse = [r["voice"] for r in rows if r["file"][1] > r["file"][0]]
    print(f"  goals: at most half for voices at 0.5 or more: {halved} of {len(far)}; "
          f"worse with the adaptation: {', '.join(worse) if worse else 'none'}")
    print(f"  enrolment: median {statistics.median(r['enrol'] for r in rows):.1f} s, longest "
          f"{max(r['enrol'] for r in rows):.1f} s")


def main():
    parser = argparse.ArgumentParser(description="How much adapting to a voice helps.")
    parser.add_argument("helper", nargs="?", default="build/vorel-speech")
    parser.add_argument("--half", choices=["tuned", "held-out", "both"], default="held-out")
    parser.add_argument("--sentences", type=int, default=30, help="prompts each voice reads")
    parser.add_argument("--voice", action="append", default=[],
                        help="only this voice (again for more)")
    parser.add_argument("--no-live", action="store_true")
    parser.add_argument("--no-librivox", action="store_true")
    options = parser.parse_args()
    helper = os.path.abspath(options.helper)
    client = os.path.join(os.path.dirname(helper), "vorel-speech-client")
    half, sentences, only = options.half, options.sentences, options.voice
    with_live = not options.no_live
    scratch = tempfile.mkdtemp(prefix="vorel-voice-")
    try:
        halves = ["tuned", "held-out"] if half == "both" else [half]
        for name in halves:
            voices = TUNED if name == "tuned" else HELD_OUT
            if only:
                voices = [v for v in voices if v in only]
            journal = JOURNALS[name]
            print(f"{name} half: {len(voices)} voices, each enrolled with {sentences} prompts and "
                  f"heard reading a journal of {len(journal)} other sentences")
            rows = []
            for voice in voices:
                row = voice_row(helper, client, voice, journal, sentences, scratch, with_live)
                if row:
                    rows.append(row)
                    heard = f"file {row['file'][0]:.3f} -> {row['file'][1]:.3f}, CLI " \
                            f"{row['cli'][0]:.3f} -> {row['cli'][1]:.3f}"
                    if with_live:
                        heard += f", live {row['live'][0]:.3f} -> {row['live'][1]:.3f}"
                    print(f"  {voice}: {heard} ({row['method']}, {row['enrol']:.1f} s); "
                          f"{row['said']}", flush=True)
            report(name, rows, with_live)
        if not options.no_librivox:
            print("\nLibriVox, one reader: adapted on four readings (about 20 s), tested on the "
                  "fifth")
            before, after = librivox(helper, client, scratch)
            print(f"  word error rate without {before:.3f}, with {after:.3f}")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
