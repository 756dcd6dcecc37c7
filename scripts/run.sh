#!/usr/bin/env bash
# The project's run command: installs and builds what is missing (dev preset: the library and
# the command-line host), then runs the host's demo over the detection log. Arguments go to
# zdhost after "demo", for example: bash scripts/run.sh --dir /tmp/zd --trace 700
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset dev >/dev/null
cmake --build --preset dev --target zandrel zdhost
exec build/dev/tools/zdhost/zdhost demo "$@"
