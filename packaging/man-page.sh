#!/usr/bin/env bash
# Writes a program's man page from its own help: the general help by help2man (its usage lines as
# the SYNOPSIS, one a line), each verb's help (PROGRAM help VERB) as a section of its own, and the
# sections of an include file, so that the page never says other than the program.
# Usage: man-page.sh PROGRAM OUT.1 "ONE-LINE NAME" INCLUDE.h2m VERB...
set -euo pipefail
program=$1
out=$2
name=$3
include=$4
shift 4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
extra=$work/include.h2m
# Lines starting with a dot or a quote would be read as requests; an ellipsis is written as three
# dots and a dash as groff names it, so that a terminal in any locale shows them.
roff() {
  sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/" -e 's/\xe2\x80\xa6/.../g' \
    -e 's/\xe2\x80\x94/\\[em]/g' -e 's/-/\\-/g'
}
help=$("$program" --help)
# The usage lines, up to the first blank one: each a line of the synopsis.
usage=$(printf '%s\n' "$help" | sed -n '1,/^$/p' | sed -e '/^$/d' -e 's/^usage: *//' -e 's/^ *//')
{
  echo "[SYNOPSIS]"
  printf '%s\n' "$usage" | roff | sed -e 's/$/\n.br/'
  echo "[COMMANDS]"
  for verb in "$@"; do
    echo ".SS $verb"
    echo ".nf"
    "$program" help "$verb" | roff
    echo ".fi"
  done
  cat "$include"
} >"$extra"
# help2man reads the help through this, without the usage lines the synopsis holds.
shown=$work/$(basename "$program")
cat >"$shown" <<SCRIPT
#!/bin/sh
if [ "\$1" = --help ]; then "$program" --help | sed '1,/^\$/d'; else exec "$program" "\$@"; fi
SCRIPT
chmod +x "$shown"
help2man --no-info --section 1 --include "$extra" --name "$name" --output "$out" "$shown"
