#!/usr/bin/env bash
# A corpus of whole runs under the virtual clock: every output of each run
# (log, summary, plot, snapshots, Debug.log, stdout, stderr, status) kept in
# a folder of its own, so that two builds can be compared byte for byte with
# diff -r.   usage: run_corpus.sh ZENTROLO OUTDIR [INPUTS]
set -uo pipefail
zentrolo=$(readlink -f "$1")
out=$(mkdir -p "$2" && readlink -f "$2")
inputs=${3:-$out/../corpus-inputs}
mkdir -p "$inputs"; inputs=$(readlink -f "$inputs")
data=$(dirname "$(readlink -f "$0")")/../data


# Inputs, made once with sox (repeatable: -R).
[[ -f $inputs/tone1234.wav ]] || sox -R -q -n -r 44100 -b 16 -c 1 "$inputs/tone1234.wav" synth 6 sine 1234.5 vol 0.5
[[ -f $inputs/noisy1000.wav ]] || sox -R -q -n -r 48000 -b 16 -c 1 "$inputs/noisy1000.wav" synth 6 sine 1000 synth 6 whitenoise mix vol 0.4
[[ -f $inputs/stereo_ref.wav ]] || sox -R -q -n -r 48000 -e float -b 32 -c 2 "$inputs/stereo_ref.wav" synth 6 sine 1234.5 sine 1000 vol 0.5
[[ -f $inputs/mixed.flac ]] || sox -R -q -n -r 44100 -b 16 -c 1 "$inputs/mixed.flac" synth 6 sine 1500 sine 1000 remix 1,2 vol 0.5
[[ -f $inputs/low8k.wav ]] || sox -R -q -n -r 8000 -b 16 -c 1 "$inputs/low8k.wav" synth 5 sine 440 vol 0.3
[[ -f $inputs/sweep96k.wav ]] || sox -R -q -n -r 96000 -b 24 -c 1 "$inputs/sweep96k.wav" synth 6 sine 300-3000 vol 0.5
[[ -f $inputs/hum.wav ]] || sox -R -q -n -r 44100 -b 16 -c 1 "$inputs/hum.wav" synth 6 square 50 vol 0.3
[[ -f $inputs/morse.wav ]] || sox -R -q -n -r 48000 -b 16 -c 1 "$inputs/morse.wav" synth 0.3 sine 800 pad 0 0.2 repeat 15 vol 0.5
[[ -f $inputs/pink.wav ]] || sox -R -q -n -r 44100 -b 16 -c 1 "$inputs/pink.wav" synth 6 sine 1000 synth 6 pinknoise mix vol 0.3
[[ -f $inputs/slow.wav ]] || sox -R -q -n -r 8000 -b 16 -c 1 "$inputs/slow.wav" synth 6 sine 7 vol 0.5

n=0
run() {  # run NAME ARGS...: in a fresh folder with the shipped files
  local name=$1; shift
  local dir=$out/$name
  rm -rf "$dir"; mkdir -p "$dir"
  cp "$data/config.cfg" "$data/font.dat" "$dir/"
  local clock=(--clock virtual)
  [[ " $* " == *" --clock "* ]] && clock=()
  (cd "$dir" && timeout 300 "$zentrolo" "${clock[@]}" --display none "$@" >stdout.txt 2>stderr.txt </dev/null
   echo $? >status.txt)
  rm -f "$dir/config.cfg" "$dir/font.dat"
  # The host's free memory differs from run to run.
  for f in "$dir/Debug.log" "$dir/stdout.txt"; do [[ -f $f ]] && sed -i 's/^Memory = .*/Memory = (the host'"'"'s)/' "$f"; done
  n=$((n + 1))
}
w=$inputs
views="500ms=s,3s=esc,4s=v,5s=+,6s=esc,7s=h,8500ms=h,10s=space"
run tone_1000 --input tone:1000 --run-for 5s --log log.csv --summary summary.csv
run tone_steps --input tone:12345 --run-for 12s --keys 1s=space,3s=space,5s=space,7s=space,9s=space --log log.csv
run tone_views --input tone:777 --run-for 12s --keys "$views" --log log.csv --snap 2s=scope.png --snap 4500ms=signal.png --snap 700ms=main.png --snap 7500ms=hold.png
run sweep --input sweep:400:3000:8 --run-for 10s --log log.csv --summary summary.csv --plot plot.svg
run demo --input demo --run-for 12s --log log.csv --snap 5s=demo.png
run demo_views --input demo --run-for 12s --keys "$views" --log log.csv
run demo_debug --input demo --run-for 4s --log log.csv DEBUG
run none --input none --run-for 3s --log log.csv
run test_mode --input tone:1000 --run-for 4s --keys 1s=space TEST --log log.csv
run fast --input tone:2000 --run-for 3s --log log.csv FAST
run average --input tone:1500 --run-for 8s --average 4 --log log.csv --summary summary.csv
run nominal --input tone:1000 --run-for 5s --nominal 999.5 --log log.csv
run wav_tone --input wav:$w/tone1234.wav --run-for 6s --log log.csv --summary summary.csv --plot plot.svg
run wav_tone_cmp --input wav:$w/tone1234.wav --frontend comparator --run-for 6s --log log.csv
run wav_tone_hyst --input wav:$w/tone1234.wav --frontend comparator --hysteresis 0.1 --run-for 6s --log log.csv
run wav_tone_ns --input wav:$w/tone1234.wav --clock virtual:300 --run-for 6s --log log.csv
run wav_tone_first --input wav:$w/tone1234.wav --run-for 6s --nominal first --log log.csv
run wav_noisy --input wav:$w/noisy1000.wav --run-for 6s --log log.csv --summary summary.csv
run wav_noisy_near --input wav:$w/noisy1000.wav --run-for 6s --near 1000 --log log.csv
run wav_ref --input wav:$w/stereo_ref.wav --run-for 6s --reference 1000@2 --nominal 1234.5 --log log.csv --summary summary.csv --plot plot.svg
run wav_ref_left --input wav:$w/stereo_ref.wav --channel left --run-for 6s --log log.csv
run wav_ref_right --input wav:$w/stereo_ref.wav --channel 2 --run-for 6s --log log.csv
run wav_mix --input wav:$w/stereo_ref.wav --channel mix --run-for 6s --log log.csv
run wav_mix_ref --input wav:$w/stereo_ref.wav --channel mix --reference 1000 --run-for 6s --log log.csv
run flac_near --input wav:$w/mixed.flac --near 1000:100 --run-for 6s --log log.csv
run flac_ref --input wav:$w/mixed.flac --reference 1500 --run-for 6s --log log.csv --summary summary.csv
run low8k --input wav:$w/low8k.wav --run-for 5s --log log.csv --keys 1s=space,2s=space
run sweep96k --input wav:$w/sweep96k.wav --run-for 6s --log log.csv --plot plot.svg
run hum --input wav:$w/hum.wav --run-for 6s --log log.csv
run morse --input wav:$w/morse.wav --run-for 7s --log log.csv --summary summary.csv
run pink --input wav:$w/pink.wav --run-for 6s --log log.csv
run slow --input wav:$w/slow.wav --run-for 6s --log log.csv
run wav_views --input wav:$w/tone1234.wav --run-for 12s --keys "$views" --log log.csv --snap 2s=scope.png --snap 4500ms=signal.png
run wav_debug --input wav:$w/noisy1000.wav --run-for 4s --log log.csv DEBUG
run wav_log_stdout --input wav:$w/tone1234.wav --run-for 4s --log -
run bad_wav --input wav:$w/missing.wav --run-for 2s --log log.csv
run bad_option --input tone:abc --run-for 2s
run calibrate --input tone:1001 --calibrate 1000 --calibrate-for 5s
run calibrate_ch --input wav:$w/stereo_ref.wav --calibrate 1000@2 --calibrate-for 5s
run line_steps --input tone:3000 --run-for 15s --keys 1s=space,3s=space,5s=space,7s=space,9s=space,11s=space --log log.csv --snap 12s=last.png
echo "$n runs in $out"
