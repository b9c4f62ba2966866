#!/bin/bash
# Usage: scripts/hook_accessors.sh [revision]
# Counts static std::function accessors (functions returning std::function<...>&) declared in headers at a revision.
rev=${1:-HEAD}
for f in $(git grep -l 'std::function' $rev -- '*.h' | sed "s/^$rev://"); do
  git show $rev:$f | perl -0777 -ne 'while (/std::function<(?:[^<>;{}]|<[^<>;{}]*>)*>\s*&\s*(\w+)\s*\(\s*\)\s*;/g) {print "'$f': $1\n"}'
done
