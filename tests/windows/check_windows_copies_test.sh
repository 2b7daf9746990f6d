#!/usr/bin/env bash
# scripts/check-windows-copies against build trees made here: it passes only
# when every DLL and program beside a program is byte for byte the file its
# target built, and names the file that is not.
# Usage: check_windows_copies_test.sh <scripts/check-windows-copies>
set -euo pipefail
check="${1:?usage: check_windows_copies_test.sh <check-windows-copies>}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

# A tree as cmake/windows-binaries.cmake lists it: the programs and DLLs in
# bin/, one more program in a folder of its own.
make_tree() { # dir
  mkdir -p "$1/bin" "$1/tests"
  printf 'KSP v1' >"$1/bin/TessarineKSP.dll"
  printf 'tool v1' >"$1/bin/provreg.exe"
  printf 'test v1' >"$1/bin/ksp_wine_test.exe"
  printf 'other v1' >"$1/tests/other_test.exe"
  printf 'SHARED_LIBRARY\t%s\nEXECUTABLE\t%s\nEXECUTABLE\t%s\nEXECUTABLE\t%s\n' \
    "$1/bin/TessarineKSP.dll" "$1/bin/provreg.exe" "$1/bin/ksp_wine_test.exe" \
    "$1/tests/other_test.exe" >"$1/windows-binaries.txt"
}

# name | what is done to the tree (in it) | expected exit | what the output
# must hold (TREE: the tree's folder)
cases=(
  "as_built||0|ok: the 4 DLLs and programs"
  "a_copy_identical_to_its_target|cp bin/TessarineKSP.dll tests/|0|ok: the 5 DLLs"
  "a_copy_older_than_its_target|cp bin/TessarineKSP.dll tests/ && printf 'KSP v2' >bin/TessarineKSP.dll|1|tests/TessarineKSP.dll is not the file its target just built"
  "a_copy_in_another_case|printf 'old' >tests/tessarineksp.DLL|1|tests/tessarineksp.DLL is not the file its target just built"
  "a_file_no_target_builds|printf 'x' >bin/left_behind.dll|1|bin/left_behind.dll is beside a program, but no target"
  "a_target_not_built|cp bin/provreg.exe tests/ && rm bin/provreg.exe|1|its target TREE/bin/provreg.exe was not built"
  "no_list|rm windows-binaries.txt|1|windows-binaries.txt is missing"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name change expected word <<<"$row"
  tree="$work/$name"
  make_tree "$tree"
  (cd "$tree" && eval "$change")
  set +e
  output="$("$check" "$tree" 2>&1)"
  status=$?
  set -e
  if [ "$status" != "$expected" ] || [[ "$output" != *"${word//TREE/$tree}"* ]]; then
    printf 'FAIL %s: exit %s (expected %s), output:\n%s\n' "$name" "$status" "$expected" "$output"
    failures=$((failures + 1))
  else
    printf 'ok   %s\n' "$name"
  fi
done
[ "$failures" -eq 0 ]
