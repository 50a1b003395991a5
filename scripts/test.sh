#!/usr/bin/env bash
# Builds every test and runs them: the whole suite with AddressSanitizer and
# UndefinedBehaviorSanitizer, the concurrency tests once more with ThreadSanitizer, and a
# short run of every fuzz target over its corpus, all in one ctest run. Its summary is
# followed by one line per reason for the tests that were skipped, with their count; the exit
# status is ctest's.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/deps.sh test
cmake --preset test >/dev/null
cmake --build --preset test
cmake --preset tsan >/dev/null
cmake --build --preset tsan
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
mkdir -p build/all
printf 'subdirs("%s/build/test" "%s/build/tsan" "%s/build/fuzz")\n' "$root" "$root" "$root" > build/all/CTestTestfile.cmake
cd build/all
rm -f junit.xml
status=0
ctest --output-on-failure --no-label-summary -j "$(nproc)" --timeout 900 \
  --output-junit "$PWD/junit.xml" --test-output-size-passed 4194304 || status=$?
if [ -f junit.xml ]; then
  python3 "$root/scripts/skip_summary.py" junit.xml || echo "the skipped tests could not be counted"
fi
exit "$status"
