#!/usr/bin/env bash
# reproducible.sh <source folder> <output folder>: the release check (two clean builds in different
# folders, compared byte for byte), keeping the zip and its checksums in <output folder> and the
# zip's content in <output folder>/extracted for the tests that inspect them.
set -euo pipefail
source=$1
out=$2
rm -rf "$out"
bash "$source/scripts/release" --check --skip-setup --out "$out"
unzip -q "$out"/BDEInstaller-*.zip -d "$out/extracted"
