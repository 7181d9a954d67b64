# Sourced by the tests of the microphone. start_microphone starts a PulseAudio daemon of the test's
# own, at $PULSE_SERVER (unix:$work/native), whose default source reads 16-bit 48 kHz mono samples
# from the pipe $work/fifo; it sets $daemon for the test's cleanup to kill, and fails the test
# (its fail function) if the daemon does not answer within 10 s.
start_microphone() {
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes \
    -L "module-native-protocol-unix socket=$work/native auth-anonymous=1" \
    -L "module-pipe-source source_name=microphone file=$work/fifo format=s16le rate=48000 channels=1" \
    -L "module-null-sink" >"$work/daemon.log" 2>&1 &
  daemon=$!
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl info >/dev/null 2>&1 || fail "the sound server did not start"
}
