#!/usr/bin/env bash
# Installs what the project needs, builds an optimised program and starts it.
#   ./run.sh [PHOTO | o FILE]   opens the file in an editor tab
set -euo pipefail
# A file named relative to where the user stands is made absolute before the change of folder.
args=()
for arg in "$@"; do
  # The command letter "o" stays a letter even where a file of that name exists.
  if [[ "$arg" != /* && -e "$arg" && ! ( ${#args[@]} -eq 0 && "$arg" == o && $# -gt 1 ) ]]; then
    arg="$PWD/$arg"
  fi
  args+=("$arg")
done
cd "$(dirname "$0")"
./scripts/install-deps.sh
./scripts/build-release.sh
exec build-release/bin/dorvantis ${args[@]+"${args[@]}"}
