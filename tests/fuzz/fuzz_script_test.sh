#!/usr/bin/env bash
# scripts/fuzz against a target with a planted signed overflow
# (overflow_probe.cpp), built with the fuzz build's flags and run with the
# script's own options: the script must fail and name the target, the log
# must show the undefined behaviour, and the input that hit it must be kept,
# so that running the target on it alone fails again.
# Usage: fuzz_script_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source_dir=$1
build=$2
target=overflow_probe
artifacts=$build/fuzz-artifacts/$target
# A fuzzer that goes on past the fault stops after this long and the script
# then reports no findings, which fails the test.
fuzz_seconds=60

fail() { echo "FAILED: $*" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zentor-fuzz-script.XXXXXX")
trap 'rm -rf "$work"' EXIT
rm -rf "$artifacts" "$build/fuzz-corpus/$target"

FUZZ_SECONDS=$fuzz_seconds FUZZ_BUILD_DIR=$build bash "$source_dir/scripts/fuzz" "$target" \
  >"$work/fuzz.out" 2>&1
status=$?
cat "$work/fuzz.out"
[ "$status" -eq 1 ] || fail "scripts/fuzz exited with $status, not 1"
grep -q "^scripts/fuzz: findings in: $target\$" "$work/fuzz.out" || fail "the target is not named"
grep -q "runtime error: signed integer overflow" "$artifacts/log.txt" ||
  fail "the log does not show the overflow"

mapfile -t kept < <(find "$artifacts" -type f -name 'crash-*')
[ ${#kept[@]} -eq 1 ] || fail "${#kept[@]} inputs kept in $artifacts, not 1"
if "$build/tests/fuzz/fuzz_$target" "${kept[0]}" >"$work/again.out" 2>&1; then
  fail "the kept input does not fail the target again"
fi
grep -q "runtime error: signed integer overflow" "$work/again.out" ||
  { cat "$work/again.out" >&2; fail "the kept input fails the target for another reason"; }
echo "scripts/fuzz stopped at the overflow and kept ${kept[0]}"
