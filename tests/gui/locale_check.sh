#!/usr/bin/env bash
# Runs the desktop program's locale test under LANG=LC_ALL=de_DE.UTF-8. Where the system has not
# generated that locale it is made once in the build tree (localedef, from the locales package)
# and found through LOCPATH; without the locale sources the run is skipped (exit 77).
# Usage: locale_check.sh GUI_TESTS_BINARY LOCALE_FOLDER
set -euo pipefail
tests=$1
folder=$2

if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  if [ ! -e "$folder/de_DE.UTF-8/LC_NUMERIC" ]; then
    mkdir -p "$folder"
    localedef -i de_DE -f UTF-8 "$folder/de_DE.UTF-8" >/dev/null 2>&1 || true
    if [ ! -e "$folder/de_DE.UTF-8/LC_NUMERIC" ]; then
      echo "skipped: de_DE.UTF-8 is not installed and localedef cannot make it (package locales)"
      exit 77
    fi
  fi
  export LOCPATH=$folder
fi
export LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8 FERROW_REQUIRE_COMMA_LOCALE=1
exec "$tests" --gtest_filter='GuiTest.NumbersReadAsTheCliWritesThemInAGermanLocale'
