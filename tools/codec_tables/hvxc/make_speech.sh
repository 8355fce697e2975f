#!/bin/sh
# Makes the 8 kHz speech the HVXC tables are trained on (and the held-out
# clip the quality tests use) from espeak-ng voices and festival's
# us-slt-hts voice, as raw 16-bit little-endian mono PCM.
#   make_speech.sh <outdir>          training set: <outdir>/train.raw
#   make_speech.sh <outdir> heldout  held-out clip: <outdir>/heldout.raw
set -eu
out="$1"
mode="${2:-train}"
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

if [ "$mode" = heldout ]; then
  # Sentences and voices the training set never uses.
  espeak-ng -v en-us+f3 -s 140 -p 60 -w "$tmp/h1.wav" \
    "Please call me back when you reach the station near the old bridge."
  espeak-ng -v en+m2 -s 155 -p 35 -w "$tmp/h2.wav" \
    "Seven bright lamps were hanging over the narrow kitchen table."
  for f in "$tmp"/h1.wav "$tmp"/h2.wav; do
    sox -q "$f" -r 8000 -c 1 -b 16 -e signed "${f%.wav}.raw" norm -6
  done
  cat "$tmp"/h1.raw "$tmp"/h2.raw > "$out/heldout.raw"
  exit 0
fi

i=0
while IFS= read -r line; do
  [ -n "$line" ] || continue
  i=$((i + 1))
  for v in en+m1 en+m3 en+f2 en+f4 en-us+m4 en-us+f1 en+f1 en+f5 en-gb+m5 en-us+m6 en+m7 en+linda en-us+belinda en+klatt4; do
    for p in 30 55 75; do
      espeak-ng -v "$v" -s 145 -p "$p" -w "$tmp/e_${i}_${v}_${p}.wav" "$line"
    done
  done
  if command -v text2wave >/dev/null 2>&1; then
    printf '%s\n' "$line" > "$tmp/t_$i.txt"
    text2wave -eval '(voice_cmu_us_slt_arctic_hts)' "$tmp/t_$i.txt" -o "$tmp/f_$i.wav" \
      >/dev/null 2>&1 || true
  fi
done <<'TEXT'
The birch canoe slid on the smooth planks.
Glue the sheet to the dark blue background.
It is easy to tell the depth of a well.
These days a chicken leg is a rare dish.
Rice is often served in round bowls.
The juice of lemons makes fine punch.
The box was thrown beside the parked truck.
The hogs were fed chopped corn and garbage.
Four hours of steady work faced us.
A large size in stockings is hard to sell.
The boy was there when the sun rose.
A rod is used to catch pink salmon.
The source of the huge river is the clear spring.
Kick the ball straight and follow through.
Help the woman get back to her feet.
A pot of tea helps to pass the evening.
Smoky fires lack flame and heat.
The soft cushion broke the man's fall.
The salt breeze came across from the sea.
The girl at the booth sold fifty bonds.
TEXT
for f in "$tmp"/*.wav; do
  [ -s "$f" ] || continue
  sox -q "$f" -r 8000 -c 1 -b 16 -e signed "${f%.wav}.raw" norm -3 || true
done
cat "$tmp"/*.raw > "$out/train.raw"
