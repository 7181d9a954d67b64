#!/usr/bin/env python3
"""How the recogniser hears speech through the channels people record it through: word error
rate per channel, with the helper as it is and, given another build (--base, e.g. one without
the channel adaptations), with that one too, against pocketsphinx_continuous on the same audio
resampled to 16 kHz. Also the helper's CPU seconds per channel.

Speech that tuned nothing: Debian's real recordings (the LibriVox reader's five readings, the
TIMIT sentence, "go forward ten meters") and synthetic journals in the held-out voices of
Benchmarks/voice_benchmark.py reading its held-out journal. The channel adaptations were
estimated (scripts/channel-adaptation.py) from the tuning voices reading the enrolment prompts
and journals A and B only.

Channels, with sox (and lame or opusenc where Debian has them installed):
  clean      as recorded
  8k         8 kHz (a voice memo, voicemail)
  telephone  the telephone band (300-3400 Hz) at 8 kHz
  gsm        the same through the GSM codec
  headset    a 48 kHz stream of narrowband speech (a Bluetooth headset's call profile)
  mp3        MP3 at 32 kb/s
  opus       Opus at 16 kb/s
  room       a reverberant room
  noise      pink noise 15 dB below the speech

Usage: Benchmarks/channel_benchmark.py [--build build] [--base OTHER/build] [--channels a,b]
                                      [--sets real,synthetic]
"""
import argparse
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import recordings  # noqa: E402
import voice_benchmark  # noqa: E402
from word_error_rate import errors  # noqa: E402

MODEL = "/usr/share/pocketsphinx/model/en-us"
DATA = "/usr/share/pocketsphinx/test/data"
TIMIT = "/usr/lib/x86_64-linux-gnu/sphinxtrain/python/cmusphinx/test/sa1.wav"


def real_recordings():
    """[(name, wav, reference)] of Debian's real recordings."""
    out = []
    for line in open(os.path.join(DATA, "librivox", "transcription")):
        m = re.match(r"<s> (.*) </s> \((.*)\)", line.strip())
        out.append((m.group(2).split("-")[-1], os.path.join(DATA, "librivox", m.group(2) + ".wav"),
                    m.group(1)))
    if os.path.exists(TIMIT):
        out.append(("sa1", TIMIT, "she had your dark suit in greasy wash water all year"))
    return out


def synthetic(scratch):
    """Each held-out voice reading three sentences of the held-out journal, with pauses."""
    out = []
    journal = voice_benchmark.HELD_OUT_JOURNAL
    for n, voice in enumerate(voice_benchmark.HELD_OUT):
        if "+noise" in voice:
            continue
        script = [journal[(3 * n + k) % len(journal)] for k in range(3)]
        wav, text, _ = recordings.sentences(scratch, f"voice{n}", script, [voice], [0.6, 0.9])
        out.append((f"voice{n}", wav, text))
    return out


def through(channel, wav, out):
    """`wav` passed through `channel`: the file to transcribe."""
    sox = recordings.sox
    if channel == "clean":
        return wav
    if channel == "8k":
        sox(wav, "-r", "8000", out + ".wav")
    elif channel == "telephone":
        sox(wav, "-r", "8000", out + ".wav", "sinc", "300-3400")
    elif channel == "gsm":
        sox(wav, "-r", "8000", "-c", "1", out + ".gsm", "sinc", "300-3400")
        sox(out + ".gsm", "-e", "signed-integer", "-b", "16", out + ".wav")
    elif channel == "headset":
        sox(wav, "-r", "48000", out + ".wav", "sinc", "300-3400")
    elif channel == "mp3":
        if shutil.which("lame"):
            sox(wav, "-r", "16000", out + "-16k.wav")
            subprocess.run(["lame", "--quiet", "-b", "32", out + "-16k.wav", out + ".mp3"],
                           check=True)
        else:
            sox(wav, "-C", "32", out + ".mp3")
        return out + ".mp3"
    elif channel == "opus":
        if not shutil.which("opusenc"):
            return None
        subprocess.run(["opusenc", "--quiet", "--bitrate", "16", wav, out + ".opus"], check=True)
        # sox reads no Opus: the command-line recogniser hears it decoded by opusdec.
        subprocess.run(["opusdec", "--quiet", out + ".opus", out + "-decoded.wav"], check=True)
        return out + ".opus"
    elif channel == "room":
        sox(wav, out + ".wav", "reverb", "60", "50", "80")
    elif channel == "noise":
        return recordings.noisy(os.path.dirname(out), wav, 15)
    return out + ".wav"


def cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def helper_text(helper, wav, home):
    return recordings.transcribe(helper, wav, dict(os.environ, XDG_DATA_HOME=home))


def cli_text(wav, scratch):
    if wav.endswith(".opus"):
        wav = wav[:-len(".opus")] + "-decoded.wav"
    flat = os.path.join(scratch, "cli.wav")
    recordings.sox(wav, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", flat)
    return voice_benchmark.cli(flat)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--base", default=None)
    parser.add_argument("--channels", default="clean,8k,telephone,gsm,headset,mp3,opus,room,noise")
    parser.add_argument("--sets", default="real,synthetic")
    args = parser.parse_args()
    systems = [("helper", os.path.join(args.build, "vorel-speech"))]
    if args.base:
        systems.append(("base", os.path.join(args.base, "vorel-speech")))
    scratch = tempfile.mkdtemp(prefix="channel-benchmark-")
    home = os.path.join(scratch, "home")
    os.makedirs(home)
    wanted = args.sets.split(",")
    sets = {}
    if "real" in wanted:
        sets["real"] = real_recordings()
    if "synthetic" in wanted:
        sets["synthetic"] = synthetic(scratch)
    names = [name for name, _ in systems] + ["pocketsphinx_continuous"]
    print(f"{'set':10s} {'channel':10s} " + " ".join(f"{n:>24s}" for n in names) + "   cpu s")
    for set_name, items in sets.items():
        for channel in args.channels.split(","):
            totals = {n: [0, 0] for n in names}
            per = {n: [] for n in names}
            seconds = 0.0
            for name, wav, reference in items:
                heard = through(channel, wav, os.path.join(scratch, f"{set_name}-{name}-{channel}"))
                if heard is None:
                    break
                for system, helper in systems:
                    before = cpu()
                    text = helper_text(helper, heard, home)
                    if system == "helper":
                        seconds += cpu() - before
                    wrong, count = errors(reference, text)
                    totals[system][0] += wrong
                    totals[system][1] += count
                    per[system].append(wrong / count)
                wrong, count = errors(reference, cli_text(heard, scratch))
                totals["pocketsphinx_continuous"][0] += wrong
                totals["pocketsphinx_continuous"][1] += count
                per["pocketsphinx_continuous"].append(wrong / count)
            else:
                cells = []
                for n in names:
                    wrong, count = totals[n]
                    spread = f"{min(per[n]):.2f}-{max(per[n]):.2f}"
                    cells.append(f"{wrong / count:.3f} ({spread})")
                print(f"{set_name:10s} {channel:10s} " +
                      " ".join(f"{c:>24s}" for c in cells) + f"   {seconds:.1f}", flush=True)
                continue
            print(f"{set_name:10s} {channel:10s} (no encoder here)")
    shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
