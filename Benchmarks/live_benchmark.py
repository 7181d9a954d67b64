#!/usr/bin/env python3
"""Live dictation through vorel-speech.

1. Each recording is streamed as 100 ms frames of 48 kHz audio at the pace of speech, and for it:
   how long after the end of its audio each segments line came (median, p95); for every frame
   of speech, how long until the next volatile or segments line (median, p95, longest); on the
   journals, the first segments line after the first speech and the longest wait between them;
   how many volatile lines show a stretch of four words twice; the word error rate of the finals
   and of the volatile text shown just before each final (the words of the last volatile line
   before it that match it best); the same audio transcribed as a file: how far apart the live
   finals and the file's words are, and the CPU the helper spent live against the file.
   Tuning half (what the recogniser's settings were chosen on): the LibriVox readings (1 s of
   silence after each) and journal B (pauses of 0.3-0.5 s, four flite voices). Held out:
   journal H (other sentences, gaps of 0.25-0.35 s, in espeak-ng, flite with pitch and tempo
   shifted), journal J (other sentences with the long pauses of someone thinking, 0.4-2 s, in
   espeak-ng's en-gb and flite shifted), journal I (a passage without pauses in an espeak-ng
   voice) and journal C (a passage in flite).
2. Held out only: journal H again beside a busy loop on every core (finals behind their audio,
   and the last line after the last frame), and streams of it broken off at five points, some
   while a final is decoded (how long after the failed line the helper ends).
3. Memory: streams 10 minutes of speech (the readings over and over) at three times the pace of
   speech, which the recogniser keeps up with, and prints the helper's resident memory at 1, 5
   and 10 minutes of audio.
4. With --long: a 30-minute session of speech and long silences (20 s after each reading), at
   the same pace, with its memory at 1, 5, 10, 20 and 30 minutes.

Usage: Benchmarks/live_benchmark.py [build/vorel-speech] [--half=tuning|held-out] [--skip-memory]
                                    [--long]
"""
import json
import os
import re
import struct
import subprocess
import sys
import tempfile
import threading
import time

import recordings
import word_error_rate

LIBRIVOX = "/usr/share/pocketsphinx/test/data/librivox"
RATE = 48000
FRAME = 9600  # bytes: 100 ms


def percentile(values, p):
    values = sorted(values)
    if not values:
        return float("nan")
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def readings_audio(scratch, repeat=1, pause=1):
    ids = open(os.path.join(LIBRIVOX, "fileids")).read().split()
    silence = os.path.join(scratch, "silence.wav")
    subprocess.run(["sox", "-n", "-r", "16000", "-c", "1", "-b", "16", silence, "trim", "0",
                    str(pause)], check=True)
    parts = []
    for _ in range(repeat):
        for i in ids:
            parts += [os.path.join(LIBRIVOX, i + ".wav"), silence]
    raw = os.path.join(scratch, "speech.raw")
    subprocess.run(["sox", "-D"] + parts + ["-r", str(RATE), "-c", "1", "-b", "16", "-e",
                    "signed-integer", "-t", "raw", raw], check=True)
    return open(raw, "rb").read()


def stream(helper, audio, pace, on_line=None, on_frame=None):
    """Streams audio in 100 ms frames, `pace` seconds of audio per wall second (0: no pacing).
    Returns the lines with their arrival times, and the write time of every frame."""
    process = subprocess.Popen([helper], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    lines = []

    def read():
        for line in process.stdout:
            lines.append((time.monotonic(), json.loads(line)))
            if on_line:
                on_line(process, lines[-1])

    reader = threading.Thread(target=read)
    reader.start()
    process.stdin.write(b'{"op":"listen","locale":"en-US"}\n')
    process.stdin.flush()
    written = []
    start = time.monotonic()
    try:
        for n, at in enumerate(range(0, len(audio), FRAME)):
            if pace:
                delay = start + n * 0.1 / pace - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
            payload = audio[at:at + FRAME]
            process.stdin.write(struct.pack("<I", len(payload)) + payload)
            process.stdin.flush()
            written.append(time.monotonic())
            if on_frame:
                on_frame(process, n)
        process.stdin.close()
    except BrokenPipeError:
        pass  # the helper ended the session early: its last line says why
    reader.join()
    if lines and lines[-1][1]["kind"] != "done":
        print(f"the session ended early: {lines[-1][1]}", file=sys.stderr)
    process.wait()
    return lines, written


def wav_audio(wav, scratch):
    raw = os.path.join(scratch, "journal.raw")
    subprocess.run(["sox", "-D", wav, "-r", str(RATE), "-c", "1", "-b", "16", "-e",
                    "signed-integer", "-t", "raw", raw], check=True)
    return open(raw, "rb").read()


def repeats(text, n=4):
    """Whether some stretch of n words shows twice in a text."""
    words = word_error_rate.words(text)
    grams = [tuple(words[i:i + n]) for i in range(len(words) - n + 1)]
    return len(set(grams)) < len(grams)


def provisional_text(lines):
    """What the screen showed for each final's speech just before that final came: the words of
    the last volatile line before it that best match the final (a line may run on into later
    speech), one final after another."""
    shown, last = [], ""
    for _, event in lines:
        if event["kind"] == "volatile":
            last = event["text"]
        elif event["kind"] == "segments":
            final = word_error_rate.words(event["segments"][0]["text"])
            words = last.split()
            best = min(range(len(words) + 1), key=lambda k: (word_error_rate.errors(
                " ".join(final), " ".join(words[:k]))[0], abs(k - len(final))))
            shown.append(" ".join(words[:best]))
            last = " ".join(words[best:])
    return " ".join(shown)


def file_words(helper, audio, scratch):
    """The file transcription of the very audio streamed: its words and the CPU it took."""
    raw = os.path.join(scratch, "same.raw")
    wav = os.path.join(scratch, "same.wav")
    open(raw, "wb").write(audio)
    subprocess.run(["sox", "-D", "-r", str(RATE), "-c", "1", "-b", "16", "-e", "signed-integer",
                    "-t", "raw", raw, wav], check=True)
    request = json.dumps({"op": "transcribe", "locale": "en-US", "path": wav}) + "\n"
    process = subprocess.Popen([helper], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    out, _ = process.communicate(request.encode())
    cpu = process_cpu.pop(process.pid, None)
    return recordings.segments_text(out.decode()), cpu


process_cpu = {}  # pid: CPU seconds, of the helpers reaped
_subprocess_wait = subprocess.Popen._try_wait


def _try_wait(self, flags):
    # Reaps with wait4 to learn the helper's CPU time (user and system).
    try:
        pid, status, usage = os.wait4(self.pid, flags)
    except ChildProcessError:
        return self.pid, 0
    if pid == self.pid:
        process_cpu[pid] = usage.ru_utime + usage.ru_stime
    return pid, status


subprocess.Popen._try_wait = _try_wait


def latency(helper, scratch, audio, name, reference, continuous=False, summary=None):
    print(f"--- {name} ({len(audio) / (2 * RATE):.0f} s)")
    process_holder = []
    lines, written = stream(helper, audio, pace=1.0,
                            on_line=lambda p, _: process_holder.append(p.pid))
    frames = len(written)
    live_cpu = process_cpu.pop(process_holder[0], None) if process_holder else None

    def written_at(ms):  # when the frame holding this point of the audio was written
        return written[min(frames - 1, ms // 100)]

    finals, trailing = [], []
    arrivals = [(t, e) for t, e in lines if e["kind"] in ("volatile", "segments")]
    for t, event in lines:
        if event["kind"] == "segments":
            segment = event["segments"][0]
            finals.append(t - written_at(segment["endMs"]))
    speech_frames = set()
    for _, event in lines:
        if event["kind"] == "segments":
            s = event["segments"][0]
            speech_frames.update(range(s["startMs"] // 100, s["endMs"] // 100))
    j = 0
    for n in sorted(speech_frames):
        while j < len(arrivals) and arrivals[j][0] < written[n]:
            j += 1
        if j < len(arrivals):
            trailing.append(arrivals[j][0] - written[n])
    if lines[-1][1]["kind"] != "done":
        print(f"last line: {lines[-1][1]}")
    segment_lines = [(t, e) for t, e in lines if e["kind"] == "segments"]
    if continuous and segment_lines:
        first_speech = written_at(segment_lines[0][1]["segments"][0]["startMs"])
        waits = [b[0] - a[0] for a, b in zip(segment_lines, segment_lines[1:])]
        print(f"first segments line {segment_lines[0][0] - first_speech:.2f} s after the first "
              f"speech was written (goal: within 8 s); longest wait between segments lines "
              f"{max(waits, default=0):.2f} s (goal: 8 s)")
    print(f"final segment after the end of its audio: median {percentile(finals, 50):.2f} s, "
          f"p95 {percentile(finals, 95):.2f} s (goal: p95 within 2.0 s)")
    print(f"volatile text behind the audio written:   median {percentile(trailing, 50):.2f} s, "
          f"p95 {percentile(trailing, 95):.2f} s, longest {max(trailing, default=0):.2f} s "
          f"(goal: p95 within 0.5 s, never over 1 s)")
    volatile = [e["text"] for _, e in lines if e["kind"] == "volatile"]
    twice = sum(repeats(text) for text in volatile)
    print(f"volatile lines showing a stretch of words twice: {twice} of {len(volatile)}")
    final_text = recordings.segments_text("\n".join(json.dumps(e) for _, e in lines))
    final_wer = word_error_rate.wer(reference, final_text)
    shown_wer = word_error_rate.wer(reference, provisional_text(lines))
    print(f"word error rate: finals {final_wer:.3f}, volatile text just before them "
          f"{shown_wer:.3f} (goal: at most finals + 0.10)")
    file_text, file_cpu = file_words(helper, audio, scratch)
    apart = word_error_rate.wer(file_text, final_text) if file_text else float("nan")
    print(f"live finals against the file's words: {apart:.3f} apart (goal: 0.01); file's word "
          f"error rate {word_error_rate.wer(reference, file_text):.3f}")
    if live_cpu and file_cpu:
        print(f"CPU: live {live_cpu:.1f} s, file {file_cpu:.1f} s: {live_cpu / file_cpu:.2f}x "
              f"(goal: 1.3x)")
    if summary is not None:
        summary.append((name, percentile(finals, 95), percentile(trailing, 95),
                        max(trailing, default=0), twice, final_wer, shown_wer, apart,
                        live_cpu / file_cpu if live_cpu and file_cpu else float("nan")))


def busy(helper, scratch, audio, name):
    """The same live run beside a busy loop on every core."""
    loops = [subprocess.Popen([sys.executable, "-c", "while True: pass"])
             for _ in range(os.cpu_count() or 1)]
    try:
        lines, written = stream(helper, audio, pace=1.0)
    finally:
        for loop in loops:
            loop.kill()
            loop.wait()
    finals = []
    for t, event in lines:
        if event["kind"] == "segments":
            end = event["segments"][0]["endMs"]
            finals.append(t - written[min(len(written) - 1, end // 100)])
    done = lines[-1][0] - written[-1]
    print(f"--- {name}, beside a busy loop on each of {len(loops)} cores: finals p95 "
          f"{percentile(finals, 95):.2f} s, longest {max(finals, default=0):.2f} s behind their "
          f"audio; the last line ({lines[-1][1]['kind']}) {done:.2f} s after the last frame")


def broken(helper, audio, name, seconds=(4.0, 6.5, 9.0, 11.5, 14.0)):
    """Streams audio at the pace of speech, then a frame cut short, at each of `seconds` (some
    while a final is decoded), and times the helper's exit after its failed line."""
    exits = []
    for cut_at in seconds:
        process = subprocess.Popen([helper], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        process.stdin.write(b'{"op":"listen","locale":"en-US"}\n')
        start = time.monotonic()
        cut = int(cut_at * 10) * FRAME
        for n, at in enumerate(range(0, cut, FRAME)):
            delay = start + n * 0.1 - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            process.stdin.write(struct.pack("<I", FRAME) + audio[at:at + FRAME])
            process.stdin.flush()
        process.stdin.write(struct.pack("<I", FRAME) + audio[cut:cut + 100])
        process.stdin.close()
        failed_at = None
        for line in process.stdout:
            if json.loads(line)["kind"] == "failed":
                failed_at = time.monotonic()
        process.wait()
        if failed_at:
            exits.append(time.monotonic() - failed_at)
    print(f"--- {name}, broken off at {', '.join(f'{s:g}' for s in seconds)} s: exit after the "
          f"failed line at most {max(exits, default=float('nan')):.2f} s (goal: 0.5 s), "
          f"{len(exits)} of {len(seconds)} with a failed line")


JOURNAL_H = [
    "the printer at the office broke down again this morning",
    "nobody knew how to fix it so we called the company",
    "a young man came after lunch with a big box of tools",
    "he said the paper was the wrong size for the machine",
    "my friend from the second floor invited me for a drink",
    "we went to the little place near the station",
    "she told me about her plans to move to another country",
    "i will miss her if she really goes",
    "on the bus home a child was singing to her mother",
    "it made everyone smile even the driver",
    "tonight i want to finish the report and sleep early",
    "tomorrow is going to be a long day",
]
PAUSES_H = [0.25, 0.3, 0.35, 0.28, 0.32]
JOURNAL_J = [
    "i spent the whole morning looking for my keys",
    "they were in the pocket of the coat i wore yesterday",
    "after that i walked to the market and bought some apples",
    "the woman at the stall asked me about my garden",
    "i told her the tomatoes did not grow this year",
    "she said it was the cold spring and not my fault",
    "in the afternoon my cousin called from the hospital",
    "her husband is better and may come home on friday",
    "we talked for an hour about the old days on the farm",
    "i should write to my aunt before the weekend",
]
PAUSES_J = [0.4, 1.6, 0.7, 2.0, 0.5, 1.1, 0.9, 1.8, 0.6, 1.3]
JOURNAL_I = [
    "my grandfather kept bees behind his house for many years",
    "every summer he gave us jars of honey to take back to town",
    "he wore a white hat with a net and never seemed afraid",
    "once a bee flew into my sleeve and i cried all afternoon",
    "he told me that bees only sting when they feel trapped",
    "now i have a small garden and i plant flowers for them",
]


def recordings_for(scratch, half):
    """(name, audio, reference, continuous) of one half: tuning or held-out."""
    if half == "tuning":
        reference = " ".join(
            re.sub(r"</?s>|\(.*\)", "", line).strip()
            for line in open(os.path.join(LIBRIVOX, "transcription")))
        b = recordings.sentences(scratch, "journal-b", recordings.JOURNAL_B,
                                 ["kal16", "awb", "slt", "rms"], recordings.PAUSES_B)
        return [("LibriVox readings, 1 s apart", readings_audio(scratch), reference, False),
                ("journal B, pauses 0.3-0.5 s", wav_audio(b[0], scratch), b[1], True)]
    h = recordings.sentences(scratch, "journal-h", JOURNAL_H,
                             ["espeak:en-us+f2", "awb@pitch=150", "rms@tempo=0.9",
                              "slt@pitch=-200", "kal16@tempo=1.1"], PAUSES_H)
    j = recordings.sentences(scratch, "journal-j", JOURNAL_J,
                             ["espeak:en-gb-x-rp", "slt@pitch=150,tempo=0.95", "kal@tempo=1.05",
                              "rms@pitch=-100", "awb@tempo=0.92"], PAUSES_J)
    i = recordings.passage(scratch, "journal-i", JOURNAL_I, "espeak:en-us+m3")
    c = recordings.passage(scratch, "journal-c", recordings.JOURNAL_C, "rms")
    return [("journal H, sentence gaps 0.25-0.35 s, five voices", wav_audio(h[0], scratch), h[1],
             True),
            ("journal J, pauses of 0.4-2 s, five voices", wav_audio(j[0], scratch), j[1], True),
            ("journal I, one passage without pauses (espeak-ng)", wav_audio(i[0], scratch), i[1],
             True),
            ("journal C, one passage without pauses (flite)", wav_audio(c[0], scratch), c[1],
             True)]


def memory(helper, scratch, minutes=10, pause=1, marks=(1, 5, 10)):
    audio = readings_audio(scratch, repeat=1, pause=pause)
    seconds = len(audio) / (2 * RATE)
    audio = audio * int(minutes * 60 / seconds + 1)
    audio = audio[:minutes * 60 * RATE * 2]
    samples = {}

    def sample(process, n):
        if (n + 1) % 600 == 0 and (n + 1) // 600 in marks:
            with open(f"/proc/{process.pid}/status") as status:
                rss = [line for line in status if line.startswith("VmRSS")][0].split()[1]
            samples[(n + 1) // 600] = int(rss) / 1024

    began = time.monotonic()
    lines, _ = stream(helper, audio, pace=3.0, on_frame=sample)
    took = time.monotonic() - began
    print(f"{minutes} minutes of audio (readings with {pause} s pauses) streamed in {took:.0f} s; "
          f"last line: {lines[-1][1]}")
    for minute in sorted(samples):
        print(f"  resident memory at {minute:2d} min of audio: {samples[minute]:6.1f} MiB")


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    helper = args[0] if args else "build/vorel-speech"
    halves = ["tuning", "held-out"]
    for option in sys.argv[1:]:
        if option.startswith("--half="):
            halves = [option[len("--half="):]]
    with tempfile.TemporaryDirectory() as scratch:
        summary = []
        for half in halves:
            print(f"=== {half}")
            runs = recordings_for(scratch, half)
            for name, audio, reference, continuous in runs:
                latency(helper, scratch, audio, name, reference, continuous, summary)
            if half == "held-out":
                name, audio = runs[0][0], runs[0][1]
                busy(helper, scratch, audio, name.split(",")[0])
                broken(helper, audio, name.split(",")[0])
        print("=== summary: recording, final p95 s, volatile p95 s, volatile longest s, lines "
              "with words twice, finals WER, volatile WER, live vs file, CPU live/file")
        for row in summary:
            print(f"{row[0][:40]:40s} {row[1]:5.2f} {row[2]:5.2f} {row[3]:5.2f} {row[4]:4d} "
                  f"{row[5]:.3f} {row[6]:.3f} {row[7]:.3f} {row[8]:.2f}")
        if "--skip-memory" not in sys.argv:
            memory(helper, scratch)
        if "--long" in sys.argv:
            memory(helper, scratch, minutes=30, pause=20, marks=(1, 5, 10, 20, 30))


if __name__ == "__main__":
    main()
