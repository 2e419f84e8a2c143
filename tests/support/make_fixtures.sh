#!/bin/sh
# Archives the Windows test run cannot make itself, written here on Linux by
# GNU tar before the run. OUT/pack.tar holds what ArchiveFixture's tar makes.
set -eu
out=$1
work=$out/pack-src
rm -rf "$work"
mkdir -p "$work/docs/guide"
printf 'first line\nsecond line\n' > "$work/docs/readme.txt"
printf 'intro\n' > "$work/docs/guide/intro.txt"
printf '0123456789' > "$work/top.txt"
: > "$work/empty.txt"
tar --format=ustar -C "$work" -cf "$out/pack.tar" docs top.txt empty.txt
rm -rf "$work"

# OUT/paths.tar: sub/file and the docs folder, for the documented address forms.
work=$out/paths-src
rm -rf "$work"
mkdir -p "$work/sub" "$work/docs/guide"
printf 'file line\n' > "$work/sub/file"
printf 'readme\n' > "$work/docs/readme.txt"
printf 'intro\n' > "$work/docs/guide/intro.txt"
tar --format=ustar -C "$work" -cf "$out/paths.tar" sub docs
rm -rf "$work"
