#!/usr/bin/env bash
# Runs the kestrel tool on the bundled samples, printing every command so that
# it can be copied and run as shown, then loads the plug-in bundles the way the
# framework does. Argument: the build folder.
set -euo pipefail
build=$(cd "${1:?usage: tools/demo.sh BUILD_DIR}" && pwd)
tools="$build/tools"
samples="$build/samples/files"
long_member='toolbox/a_folder_whose_name_is_long_enough_to_need_more_than_the_classic_header/and_a_member_name_that_pushes_the_whole_path_past_one_hundred_bytes.txt'

export PATH="$tools:$PATH"
cd "$samples"

# Words as a shell takes them back: plain ones bare, others in single quotes.
quoted() {
  local word out=()
  for word in "$@"; do
    if [[ $word =~ ^[A-Za-z0-9_./#=:,+-]+$ ]]; then
      out+=("$word")
    else
      out+=("'${word//\'/\'\\\'\'}'")
    fi
  done
  printf '%s' "${out[*]}"
}

show() {
  printf '$ kestrel %s\n' "$(quoted "$@")"
  kestrel "$@" 2>&1 || printf '(exit status %d)\n' "$?"
}

# Prose wrapped at 78 columns between words, with no trailing blanks; an
# option keeps its argument on its line ("--encoding NAME").
say() {
  printf '\n'
  printf '%s\n' "$*" | awk -v width=78 '{
    line = ""; n = split($0, words, " ")
    for (i = 1; i <= n; i++) {
      word = words[i]
      if (word ~ /^-/ && i < n && words[i + 1] ~ /^[A-Z][A-Z_]*[.,:;]?$/) { word = word " " words[++i] }
      if (line != "" && length(line) + 1 + length(word) > width) { print line; line = word }
      else { line = (line == "") ? word : line " " word }
    }
    print line
  }'
}

say "The demo puts the tool's folder on PATH and works in the sample folder. To run the commands yourself, run these two first:"
printf '$ export PATH=%s:"$PATH"\n$ cd %s\n' "$(quoted "$tools")" "$(quoted "$samples")"

say "The sample folder: a plain file, a gzip file and a tar archive written by GNU tar. ls -l gives each entry's kind and length."
show ls -l .

say "cat copies a plain file byte for byte, as cat and tar -xO do: its second line keeps its CR LF."
show cat notes.txt

say "A gzip file is uncompressed, as zcat does; gzip is known by its first bytes, so .tgz or .GZ names work too. stat tells the kind and the uncompressed length."
show cat compressed.txt.gz
show stat compressed.txt.gz

say "An archive named without a member, or with an empty one after the #, lists its top level; folders end with a slash."
show ls library.tar
show ls 'library.tar#'

say "A folder inside the archive is named ARCHIVE.tar#FOLDER; ls -l adds the kind and length of each entry, as tar -tv does."
show ls -l 'library.tar#toolbox/signal'

say "ls -R lists everything below a folder, one path a line relative to it, as tar -t does."
show ls -R library.tar

say "A member is named ARCHIVE.tar#MEMBER; cat copies its bytes unchanged, as tar -xO does."
show cat 'library.tar#readme.txt'

say "Inside the address, folders may also be separated by backslashes, as in a Windows path; the archive reads them as forward slashes. Keep the address in single quotes so that the shell leaves the backslashes alone."
show cat 'library.tar#toolbox\signal\filter.m'

say "A member whose path is longer than the 100 bytes of the classic tar header (GNU tar writes a long-name entry for it) is found by its whole name."
show cat "library.tar#$long_member"

say "cat --encoding NAME decodes the text from NAME and writes it as UTF-8. Here a Latin-1 and a Shift_JIS member:"
show cat --encoding ISO-8859-1 'library.tar#latin1.txt'
show cat --encoding Shift_JIS 'library.tar#sjis.txt'

say "Decoded in the wrong encoding, each invalid sequence becomes U+FFFD, and one line on standard error says how many; the exit status stays 0."
show cat --encoding UTF-8 'library.tar#latin1.txt'

say "stat of a member names its archive and its length."
show stat 'library.tar#toolbox/signal/window.m'

say "Failures are one line each, naming the path and what is wrong, with exit status 1."
show cat 'library.tar#no/such/member.txt'
show cat 'library.tar#toolbox'
show cat missing.txt
show ls 'missing.tar#folder'

host="$build/host/cppmicroservices/bundle-host"
if [ -x "$host" ]; then
  mapfile -t bundles < <(find "$build/plugins" "$build/src" -name 'cv*.so' 2>/dev/null | sort)
  say "The plug-in bundles. bundle-host stands in for the framework: it loads each plug-in library, reads the manifest from the zip resource inside it (the bundle lines), creates its one component through the library's exported factory and publishes the service with its properties (the service lines). It then calls each service as the host would: initialize and terminate on the two builtin modules, setup and teardown on the startup plug-in."
  printf '$ cd %s\n$ %s' "$(quoted "$build")" "$(quoted "$host")"
  printf ' %s' "${bundles[@]#"$build/"}"
  printf '\n'
  (cd "$build" && "$host" "${bundles[@]#"$build/"}")
  say "Why the calls show Windows paths (bin/win64/..., .dll names) on Linux: the bundles' manifests describe the host's own installation, which is a Windows one, and the startup plug-in names the folders of that installation; these values are the same on every platform the bundles are built for, and the stand-ins only note them."
  say "What the calls prove: getBuiltinLibraryPath, TSInitialize_ and TSTerminate_ show that each builtin-module component found its own module and forwarded initialize and terminate to that module's entry points; the two installAndStart calls show that the startup plug-in's setup installed and started the two bundle folders of the installation, and StartupPlugin::teardown that its teardown reached the host with the preset mode; 'every bundle stopped' comes once the loader has stopped every bundle, which destroys each component through its library's exported delete function."
fi
