#!/usr/bin/env bash
# vorel-speech-client enrol at a terminal (tmux), reading the default microphone: here a
# PulseAudio daemon of the test's own whose source is a pipe, fed with flite reading the sentence
# on screen once Enter is pressed. A reading of another sentence is asked for again; q adapts to
# what was kept; a second enrol goes on from there, and Ctrl-C stops it with status 130 and keeps
# what was read. Only features and texts are kept, never audio.
# Usage: enrol_test.sh CLIENT
set -euo pipefail
source "$(dirname "$0")/microphone.sh"
client=$(realpath "$1")
work=$(mktemp -d)
session="vorel-enrol-$$"
export TMUX_TMPDIR=$work
daemon=""
feeder=""
cleanup() {
  tmux kill-server 2>/dev/null || true
  [ -n "$feeder" ] && kill "$feeder" 2>/dev/null || true
  [ -n "$daemon" ] && kill "$daemon" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
screen() { tmux capture-pane -p -J -S -200 -t "$session" 2>/dev/null || true; }
fail() { echo "FAILED: $1"; echo "--- screen:"; screen; tail -5 "$work/daemon.log" 2>/dev/null; exit 1; }
# Waits up to $2 seconds for the screen to match $1.
await() {
  local n=0
  until screen | grep -qE "$1"; do
    n=$((n + 1))
    [ $n -gt $(($2 * 10)) ] && fail "waited $2 s for '$1'"
    sleep 0.1
  done
}

prompts=$(dirname "$0")/../Sources/vorel-speech-client/prompts/en-US.txt
mapfile -t sentences < <(grep -v '^#' "$prompts")
# The first seven sentences, read by flite as 48 kHz raw audio.
for i in 0 1 2 3 4 5 6; do
  flite -voice rms -t "${sentences[$i]}" -o "$work/read-$i.wav"
  sox -D "$work/read-$i.wav" -r 48000 -c 1 -b 16 -e signed-integer -t raw "$work/read-$i.raw"
done
sox -n -r 48000 -c 1 -b 16 -e signed-integer -t raw "$work/silence.raw" trim 0 0.25

export HOME=$work/home XDG_DATA_HOME=$work/data PULSE_RUNTIME_PATH=$work/run
export PULSE_SERVER=unix:$work/native
mkdir -p "$HOME" "$PULSE_RUNTIME_PATH" "$work/queue"
start_microphone
# The microphone hears silence, and whatever reading is put in the queue.
(
  exec 3>"$work/fifo"
  while :; do
    for reading in "$work"/queue/*; do
      [ -e "$reading" ] || continue
      cat "$reading" >&3
      rm -f "$reading"
    done
    cat "$work/silence.raw" >&3
    sleep 0.25
  done
) &
feeder=$!
# Reads sentence $1 into the microphone once recording has started.
read_aloud() {
  await "Recording" 20
  cp "$work/read-$1.raw" "$work/queue/.next" && mv "$work/queue/.next" "$work/queue/reading"
}
kept() { screen | grep -c '^Kept\.' || true; }

# 1. Five sentences, the fifth first read as another one (a wrong reading is told by how well it
# fits against the voice's own fit, known once three sentences are kept).
tmux new-session -d -s "$session" -x 100 -y 50 \
  "'$client' enrol; echo __STATUS__ \$?; sleep 600"
for i in 0 1 2 3 4; do
  await "^$((i + 1)) of 30: ${sentences[$i]:0:30}" 60
  before=$(kept)
  tmux send-keys -t "$session" Enter
  if [ $i = 4 ]; then
    read_aloud 6
    await "Not kept: it does not sound like the sentence" 60
    tmux send-keys -t "$session" Enter
  fi
  read_aloud $i
  for _ in $(seq 600); do [ "$(kept)" -gt "$before" ] && break; sleep 0.1; done
  [ "$(kept)" -gt "$before" ] || fail "sentence $((i + 1)) was not kept"
done
await "^6 of 30" 20
tmux send-keys -t "$session" q Enter
await "__STATUS__" 240
screen | grep -q "__STATUS__ 0" || fail "enrol did not end with status 0 after q"
screen | grep -qE "en-US: (the recogniser is adapted to your voice|your voice is heard as well without adapting) \(5 sentences" ||
  fail "it did not say what was adapted"
voice=$XDG_DATA_HOME/vorel-speech/voice/en-US
[ "$(find "$voice" -name '*.mfc' | wc -l)" = 5 ] || fail "not five sentences' features kept"
[ "$(find "$voice" -name 'prompt-*.txt' | wc -l)" = 5 ] || fail "not five sentences' texts kept"
if find "$voice" -type f | xargs file | grep -qiE 'audio|WAVE'; then fail "audio was kept"; fi
[ "$(stat -c %a "$voice")" = 700 ] || fail "the voice folder is not the user's alone"
for f in "$voice"/*; do [ "$(stat -c %a "$f")" = 600 ] || fail "$f is not the user's alone"; done
"$client" status en-US | grep -q "en-US: .*5 sentences" || fail "status does not say the voice"
echo "enrol: 5 sentences kept (one wrong reading asked again), adapted, features and texts only"

# 2. A second enrol goes on from the sixth; Ctrl-C keeps what was kept, with status 130. The
# first session goes once the second is there: killing the last session ends tmux's server, and
# a session started meanwhile meets a server on its way out.
first=$session
session="$first-2"
tmux new-session -d -s "$session" -x 100 -y 50 \
  "'$client' enrol; echo __STATUS__ \$?; sleep 600"
tmux kill-session -t "$first"
await "^6 of 30: ${sentences[5]:0:30}" 60
tmux send-keys -t "$session" C-c
await "__STATUS__" 20
screen | grep -q "__STATUS__ 130" || fail "Ctrl-C did not end enrol with status 130"
screen | grep -q "stopped; 5 sentences are kept" || fail "Ctrl-C did not say what is kept"
[ "$(find "$voice" -name '*.mfc' | wc -l)" = 5 ] || fail "Ctrl-C changed what is kept"
echo "enrol: went on from the sixth sentence; Ctrl-C ended it with status 130, keeping the five"
