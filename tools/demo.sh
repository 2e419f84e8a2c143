#!/usr/bin/env bash
# Runs the kestrel tool on the bundled samples, then loads the plug-in bundles
# the way the framework does. Argument: the build folder.
set -euo pipefail
build=${1:?usage: tools/demo.sh BUILD_DIR}
tool="$build/tools/kestrel"
samples="$build/samples"
archive="$samples/library.tar"
long_member='toolbox/a_folder_whose_name_is_long_enough_to_need_more_than_the_classic_header/and_a_member_name_that_pushes_the_whole_path_past_one_hundred_bytes.txt'

show() {
  printf '\n$ kestrel %s\n' "$*"
  "$tool" "$@" || printf '(exit status %d)\n' "$?"
}

echo "== A plain file, a gzip file and members of a tar archive =="
show cat "$samples/notes.txt"
show stat "$samples/notes.txt"
show cat "$samples/compressed.txt.gz"
show stat "$samples/compressed.txt.gz"
show ls "$archive#toolbox"
show ls "$archive#toolbox/signal"
show cat "$archive#readme.txt"
show cat --encoding ISO-8859-1 "$archive#latin1.txt"
show cat --encoding Shift_JIS "$archive#sjis.txt"
show cat "$archive#toolbox\\signal\\filter.m"
show cat "$archive#$long_member"
show stat "$archive#toolbox/signal/window.m"
show ls "$samples"

echo
echo "== Failures are reported on one line, with exit status 1 =="
show cat "$archive#no/such/member.txt"
show cat "$samples/missing.txt"
show ls "$samples/missing.tar#folder"
# The archive's root is no folder of its own: only named folders are listed.
show ls "$archive#"

host="$build/host/cppmicroservices/bundle-host"
if [ -x "$host" ]; then
  echo
  echo "== The plug-in bundles, loaded the way the framework loads them =="
  mapfile -t bundles < <(find "$build/plugins" "$build/src" -name 'cv*.so' 2>/dev/null | sort)
  "$host" "${bundles[@]}"
fi
