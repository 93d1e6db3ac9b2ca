#!/usr/bin/env bash
# Builds the launcher and runs it in a demo installation tree under build/demo, with
# the machine-wide, roaming, temporary and runtime folders all inside that tree.
# Set CORVANE_SKIP_DEPS=1 to skip the package installation.
set -euo pipefail
cd "$(dirname "$0")/.."

[ "${CORVANE_SKIP_DEPS:-0}" = 1 ] || bash scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
ninja -C build -j"$(nproc)" corvane_exe corvane_components corvane_tools

demo=$PWD/build/demo
rm -rf "$demo"
mkdir -p "$demo/Corvane" "$demo/Profiles" "$demo/env/ProgramData/Corvane Network" \
  "$demo/env/AppData" "$demo/env/tmp" "$demo/env/runtime"
chmod 700 "$demo/env/runtime"
(cd build/bin && find . -type f \( -name '*.exe' -o -name '*.dll' \) -exec cp --parents {} "$demo/Corvane/" \;)

export ProgramData=$demo/env/ProgramData APPDATA=$demo/env/AppData TMPDIR=$demo/env/tmp
export XDG_RUNTIME_DIR=$demo/env/runtime CORVANE_STANDIN_LOG=$demo/env/standin.log
launcher=$demo/Corvane/Corvane.exe

magnet1='magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567'
magnet2='magnet:?xt=urn:btih:89abcdef0123456789abcdef0123456789abcdef'

# Waits until the stand-in log holds a line matching the pattern (at most 10 s).
wait_for_record() {
  for _ in $(seq 1 1000); do
    grep -q -- "$1" "$CORVANE_STANDIN_LOG" 2>/dev/null && return 0
    sleep 0.01
  done
  echo "(timed out waiting for: $1)"
}

echo "== Installation tree: $demo"
echo "== First start: the main instance, with a magnet link"
"$launcher" "$magnet1" > "$demo/env/main-instance.out" 2>&1 &
main_pid=$!
wait_for_record "NodeWindow.created"

echo "== Second start with another link: hands it to the main instance and ends"
time "$launcher" "$magnet2"
echo "   exit code: $?"
wait_for_record "$magnet2"

echo "== A browser integration announces a task and asks for the launcher's process"
build/bin/agent_client task 0x1100 42 || true
build/bin/agent_client process || true

echo "== Exit request: ends the running instance through its engine"
"$launcher" -shell:exit
set +e
wait "$main_pid"
code=$?
set -e
echo "== Main instance exit code: $code"

log=$(ls "$ProgramData/Corvane Network/Logs/"*.log 2>/dev/null | head -n 1)
echo "== Log file: $log"
[ -n "$log" ] && cat "$log"
echo "== Start-memory record: $demo/Profiles/mem.ini"
cat "$demo/Profiles/mem.ini" 2>/dev/null || echo "(none)"
echo "== What the stand-in components received: $CORVANE_STANDIN_LOG"
cat "$CORVANE_STANDIN_LOG" 2>/dev/null || echo "(nothing)"
