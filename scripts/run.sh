#!/usr/bin/env bash
# Installs what is missing, builds, and runs ferrow's main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build/release -DCMAKE_BUILD_TYPE=Release
exec build/release/bin/ferrow-cli hex list resources/samples/demo-app.hex
