#!/bin/sh
# Compares the dynamic symbols a shared library defines with the names its linker version script
# lists. Every name in the script is written out in full (C names plain, C++ names quoted and
# demangled as nm -C prints them); the two lists must be equal.
# Usage: check_exported_symbols.sh LIBRARY VERSION_SCRIPT
set -eu

library=$1
script=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Defined dynamic symbols, demangled, without the version suffix; the version node itself (an
# absolute symbol) is not an export.
nm -D --defined-only -C "$library" |
  awk '$2 != "A"' |
  sed -E 's/^[0-9a-fA-F]+ [A-Za-z] //; s/@@?[A-Za-z0-9_.]+$//' |
  sort -u >"$work/exported"

# The names between "global:" and "local:", without comments, the extern block's braces, the
# quotes and the semicolons.
sed -e 's|/\*.*\*/||g' "$script" |
  sed -n '/global:/,/local:/p' |
  sed -e '/global:/d' -e '/local:/d' -e '/extern "C++"/d' -e '/^[[:space:]]*};[[:space:]]*$/d' |
  sed -E 's/^[[:space:]]+//; s/[[:space:]]*;[[:space:]]*$//; s/^"(.*)"$/\1/' |
  sed '/^$/d' |
  sort -u >"$work/listed"

if ! [ -s "$work/listed" ]; then
  echo "no exported names found in $script" >&2
  exit 1
fi

if ! diff -u "$work/listed" "$work/exported" >"$work/diff"; then
  echo "exported symbols of $library differ from $script (- listed only, + exported only):" >&2
  cat "$work/diff" >&2
  exit 1
fi
echo "$(wc -l <"$work/exported") exported symbols, all listed in $(basename "$script")"
