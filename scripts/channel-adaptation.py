#!/usr/bin/env python3
"""Rebuilds the channel adaptations the helper ships (Sources/VorelSpeechLinux/Voice/channels/):
for each channel, sentences spoken by many synthetic voices are passed through it, kept as an
enrolment keeps them (vorel-speech-client enrol --recordings, which stores their features), and
SphinxTrain's MLLR (vorel-speech-model-check adapt-channel) estimates one transform of the
general model's means from them. What is learnt is the channel, not a speaker: no voice has more
than an eighth of the sentences.

Inputs, all from Debian's packages and this tree:
  voices     flite's awb, kal, rms and slt; espeak-ng's en-us, en-gb-x-rp, en-029+m3 and
             en-gb-scotland+f3; sox's pitch and tempo shifts (the tuning voices of
             Benchmarks/voice_benchmark.py; its held-out voices are never used here)
  texts      the enrolment prompts (Sources/vorel-speech-client/prompts/en-US.txt) and journals
             A and B (Benchmarks/recordings.py)
  channel    sox: 8 kHz audio, and the telephone band (300-3400 Hz) at 8 kHz as linear PCM, mu-law
             and GSM
  model      Debian's en-us model (pocketsphinx-en-us)

Usage: scripts/channel-adaptation.py [--build build] [--work DIR]
Takes about ten minutes on two cores. Needs flite, espeak-ng, sox and sphinxtrain."""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "Benchmarks"))
import recordings  # noqa: E402

MODEL = "/usr/share/pocketsphinx/model/en-us"
VOICES = ["espeak:en-us", "espeak:en-gb-x-rp", "espeak:en-029+m3", "espeak:en-gb-scotland+f3",
          "kal", "slt", "awb", "rms@pitch=-200,tempo=1.1"]
PROMPTS = os.path.join(HERE, "..", "Sources", "vorel-speech-client", "prompts", "en-US.txt")
OUT = os.path.join(HERE, "..", "Sources", "VorelSpeechLinux", "Voice", "channels")
SENTENCES = 200  # as many as an enrolment keeps

# Each channel: how a 16 kHz recording passes through it (variants taken in turn), and what the
# helper calls it.
CHANNELS = {
    "narrowband": [
        ["-r", "8000", "-e", "signed-integer", "-b", "16", "{out}.wav"],
        ["-r", "8000", "-e", "signed-integer", "-b", "16", "{out}.wav", "sinc", "300-3400"],
        ["-r", "8000", "-e", "u-law", "{out}.wav", "sinc", "300-3400"],
        ["-r", "8000", "-c", "1", "{out}.gsm", "sinc", "300-3400"],
    ],
}


def texts():
    prompts = [line.strip() for line in open(PROMPTS) if line.strip() and not line.startswith("#")]
    return prompts + recordings.JOURNAL_A + recordings.JOURNAL_B


def through(channel_variant, wav, out):
    """`wav` passed through one variant of a channel: the file made (a GSM stream is decoded
    back to a WAV, as a codec's listener hears it)."""
    args = [a.format(out=out) for a in channel_variant]
    target = next(a for a in args if a.startswith(out))
    recordings.sox(wav, *args)
    if target.endswith(".gsm"):
        recordings.sox(target, "-e", "signed-integer", "-b", "16", out + ".wav")
        os.remove(target)
    return out + ".wav"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--work", default=None)
    parser.add_argument("--channels", default=",".join(CHANNELS))
    args = parser.parse_args()
    client = os.path.join(args.build, "vorel-speech-client")
    checker = os.path.join(args.build, "vorel-speech-model-check")
    work = args.work or tempfile.mkdtemp(prefix="channel-adaptation-")
    all_texts = texts()
    for channel in args.channels.split(","):
        variants = CHANNELS[channel]
        folder = os.path.join(work, channel, "recordings")
        home = os.path.join(work, channel, "home")
        shutil.rmtree(os.path.join(work, channel), ignore_errors=True)
        os.makedirs(folder)
        scratch = os.path.join(work, channel, "scratch")
        os.makedirs(scratch)
        for n in range(SENTENCES):
            voice = VOICES[n % len(VOICES)]
            text = all_texts[(n * 37) % len(all_texts)]
            name = f"s{n:03d}"
            wav = recordings._speak(scratch, name, text, voice)
            through(variants[n % len(variants)], wav, os.path.join(folder, name))
            with open(os.path.join(folder, name + ".txt"), "w") as f:
                f.write(text + "\n")
        env = dict(os.environ, XDG_DATA_HOME=home)
        done = subprocess.run([client, "enrol", "--recordings", folder], env=env,
                              capture_output=True, text=True)
        print(done.stdout + done.stderr, file=sys.stderr)
        voice_folder = os.path.join(home, "vorel-speech", "voice", "en-US")
        estimate = os.path.join(work, channel, "estimate.json")
        subprocess.run([checker, "adapt-channel", "--acoustic-model", MODEL + "/en-us",
                        "--language-model", MODEL + "/en-us.lm.bin", "--dictionary",
                        MODEL + "/cmudict-en-us.dict", "--voice-folder", voice_folder,
                        "--into", estimate], check=True)
        record = json.load(open(estimate))
        record["channel"] = channel
        record["sources"] = {
            "voices": VOICES, "texts": "enrolment prompts (en-US) and journals A and B",
            "channel": [" ".join(v) for v in variants],
            "model": "Debian pocketsphinx-en-us (en-us)", "made by": "scripts/channel-adaptation.py"}
        os.makedirs(OUT, exist_ok=True)
        with open(os.path.join(OUT, channel + "-en-US.json"), "w") as f:
            json.dump(record, f, indent=1, sort_keys=True)
            f.write("\n")
        print(f"{channel}: {record['sentences']} sentences, {record['seconds']:.0f} s")


if __name__ == "__main__":
    main()
