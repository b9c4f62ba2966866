#!/usr/bin/env bash
# Runs clang-tidy's bugprone-use-after-move over the program's own sources and fails on any
# finding. The check matters beyond style: an argument list that reads an object and moves it
# leaves the order to the compiler, so one compiler's program may write what another's does not.
#   scripts/check-use-after-move.sh BUILD_DIR          every product source of BUILD_DIR's
#                                                       compile_commands.json (unity batches too)
#   scripts/check-use-after-move.sh --source FILE.cpp   one file alone, as C++20 (the check's own test)
# A finding that is not one is marked in the code with NOLINTNEXTLINE(bugprone-use-after-move)
# and a comment that says why.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tidy=${CLANG_TIDY:-clang-tidy}
if ! command -v "$tidy" >/dev/null; then
  echo "check-use-after-move: $tidy is not installed (scripts/install-deps.sh installs it)" >&2
  exit 2
fi
folders='core|formats|algorithms|platform|ui|app|dialogs|tools|output|masking|album'
checks='-*,bugprone-use-after-move'

if [[ $# -eq 2 && "$1" == --source ]]; then
  exec "$tidy" --quiet --checks="$checks" --warnings-as-errors='*' "$2" -- -std=c++20 -x c++
fi
if [[ $# -ne 1 ]]; then
  echo "usage: $0 BUILD_DIR | --source FILE" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
database="$build/compile_commands.json"
[[ -f "$database" ]] || { echo "check-use-after-move: no $database" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The build's commands as clang reads them. GCC's precompiled headers are not clang's: each
# -include of a precompiled header names a copy of the header with no .gch beside it, so clang
# reads the header itself. GCC's own warning options are left to clang to pass over.
python3 - "$database" "$work" <<'PY'
import json, os, shlex, shutil, sys
database, work = sys.argv[1:]
entries = json.load(open(database))
copies = {}
for entry in entries:
    args = entry.pop('arguments', None) or shlex.split(entry.pop('command'))
    for i in range(len(args) - 1):
        header = args[i + 1]
        if args[i] == '-include' and header.endswith('cmake_pch.hxx'):
            if header not in copies:
                copies[header] = os.path.join(work, 'pch%d' % len(copies), 'cmake_pch.hxx')
                os.makedirs(os.path.dirname(copies[header]))
                shutil.copyfile(header, copies[header])
            args[i + 1] = copies[header]
    entry['arguments'] = [a for a in args if a != '-Winvalid-pch'] + ['-Wno-unknown-warning-option']
json.dump(entries, open(os.path.join(work, 'compile_commands.json'), 'w'))
PY

# The product's translation units: sources of the product folders, and the unity batches the
# build made of them; never the tests, benchmarks or fuzz targets.
mapfile -t units < <(python3 - "$database" "$root" "$build" "$folders" <<'PY'
import json, re, sys
database, root, build, folders = sys.argv[1:]
product = re.compile(r'^(?:%s|%s)/(?:%s)/' % (re.escape(root), re.escape(build), folders))
seen = set()
for entry in json.load(open(database)):
    path = entry['file']
    if product.match(path) and '/tests/' not in path and path not in seen:
        seen.add(path)
        print(path)
PY
)
if [[ ${#units[@]} -eq 0 ]]; then
  echo "check-use-after-move: no product sources in $database" >&2
  exit 2
fi
jobs=${JOBS:-$(nproc)}
log="$work/findings.log"
# The batches include the sources, so findings are reported for them as for headers: the filter
# keeps the product folders and leaves the system's and the build's own files out.
status=0
printf '%s\0' "${units[@]}" | xargs -0 -n1 -P"$jobs" "$tidy" -p "$work" --quiet --checks="$checks" \
  --header-filter="^$root/($folders)/" >"$log" 2>/dev/null || status=$?
findings=$(grep -E ': (warning|error): ' "$log" | sort -u || true)
if [[ -n "$findings" ]]; then
  # Each finding once, with the notes that say where the move and the use are.
  grep -E ': (warning|error|note): ' "$log" | awk '!seen[$0]++'
  echo "check-use-after-move: $(wc -l <<<"$findings") finding(s) in ${#units[@]} translation units" >&2
  exit 1
fi
if [[ $status -ne 0 ]]; then
  echo "check-use-after-move: clang-tidy failed (exit $status)" >&2
  cat "$log" >&2
  exit 1
fi
echo "check-use-after-move: ${#units[@]} translation units, no finding"
