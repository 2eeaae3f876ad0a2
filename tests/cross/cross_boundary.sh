#!/usr/bin/env bash
# Tests across the system boundary, each a CTest test of the Windows build:
# Windows programs under Wine and Linux programs of a native build, talking
# over 127.0.0.1 or a pseudo-terminal.
#
#   cross_boundary.sh CASE --wine-env SCRIPT --prefix WINEPREFIX
#       --native-sim PATH --native-tool PATH --client EXE --windows-sim EXE
#       --zentor EXE --windows-tool EXE --console-parent EXE --work FOLDER
#
# Cases:
#   windows_client_flashes_linux_sim
#       the Windows client writes an image over Windows Sockets into a module
#       of the Linux zentor-sim, which reports that the module holds it
#   linux_tool_probes_windows_sim
#       the Linux zentor-tool probes zentor-sim.exe, which stops on Ctrl+C
#   zentor_exe_flashes_linux_sim
#       an unattended run of zentor.exe from a portable folder (the program,
#       firmware/ and its log beside it) writes a .zpk file into a module of
#       the Linux zentor-sim, which reports that the module holds it
#   zentor_exe_stops_at_ctrl_c_on_its_console
#       an unattended zentor.exe, started by a console program that shares
#       its console with it, gets the console's Ctrl+C in the middle of the
#       blocks: it stops before the closing write, logs the run as failed
#       because interrupted and exits with 130
#   windows_com_port_flashes_linux_serial_sim
#       the Windows client writes the image through a COM port that Wine maps
#       to the pseudo-terminal of the Linux zentor-sim --serial
#   windows_tool_probes_linux_serial_sim_on_com1
#       zentor-tool.exe probe COM1 9600 61682 5 reads the Linux zentor-sim
#       --serial through COM1, which Wine's registry maps to a link that
#       points at the simulator's pseudo-terminal
#   windows_tool_names_what_cannot_serve
#       zentor-tool.exe names a COM port that does not exist and the missing
#       ftd2xx.dll, and counts them as a CPM that cannot be reached
#   windows_tool_plan_stops_after_two_ctrl_c
#       zentor-tool.exe flashes a plan against two CPMs of the Linux
#       zentor-sim; two SIGINTs (Ctrl+C under Wine) stop the running targets
#       without a closing write, the report records them as cancelled, and
#       the tool exits with 130
#
# Exit status 0 passed, 1 failed, 77 skipped (with the reason).
set -uo pipefail

# Bounds on every wait, in seconds.
ready_wait_s=20
run_wait_s=120
stop_wait_s=10

case_name=${1:-}
shift || true
while [ $# -ge 2 ]; do
  case "$1" in
    --wine-env) wine_env=$2 ;;
    --prefix) prefix=$2 ;;
    --native-sim) native_sim=$2 ;;
    --native-tool) native_tool=$2 ;;
    --client) client=$2 ;;
    --windows-sim) windows_sim=$2 ;;
    --zentor) zentor=$2 ;;
    --windows-tool) windows_tool=$2 ;;
    --console-parent) console_parent=$2 ;;
    --work) work=$2 ;;
    *) echo "unknown option $1" >&2; exit 64 ;;
  esac
  shift 2
done
for needed in wine_env prefix native_sim native_tool client windows_sim zentor windows_tool \
  console_parent work; do
  [ -n "${!needed:-}" ] || { echo "missing --${needed//_/-}" >&2; exit 64; }
done

fail() { echo "FAILED: $*" >&2; exit 1; }
skip() { echo "SKIPPED: $*"; exit 77; }

for program in "$native_sim" "$native_tool"; do
  [ -x "$program" ] || fail "$program is not built (build the native preset first)"
done

dir="$work/$case_name"
rm -rf "$dir"
mkdir -p "$dir"

# Processes this script started, ended on exit.
started=()
com_link=""
cleanup() {
  local pid
  for pid in "${started[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  [ -n "$com_link" ] && rm -f "$com_link"
}
trap cleanup EXIT

# Starts the Linux zentor-sim with the arguments, its output in sim.out;
# sets sim_pid.
start_native_sim() {
  "$native_sim" "$@" >"$dir/sim.out" 2>"$dir/sim.err" &
  sim_pid=$!
  started+=("$sim_pid")
}

# A Linux path as a Windows program under Wine sees it (drive Z: is /).
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

wine_run() { timeout "$run_wait_s" bash "$wine_env" run "$prefix" "$@"; }

# Waits for a line beginning with PREFIX in FILE; prints the rest of it
# without a carriage return (Windows programs end lines with CRLF).
wait_for_line() {
  local file=$1 prefix_text=$2 pid=$3 line
  for _ in $(seq $((ready_wait_s * 10))); do
    line=$(grep -a -m1 "^$prefix_text" "$file" 2>/dev/null | tr -d '\r')
    if [ -n "$line" ]; then
      printf '%s' "${line#"$prefix_text"}"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Sends SIGINT to PID and waits for it to end; its exit status is then in
# stopped ("still running" when it did not end).
stopped=""
stop_process() {
  local pid=$1
  kill -INT "$pid" 2>/dev/null
  for _ in $(seq $((stop_wait_s * 10))); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid"
      stopped=$?
      return 0
    fi
    sleep 0.1
  done
  stopped="still running"
}

# Waits for PID to end; its exit status is then in ended ("still running"
# when it did not end within SECONDS).
ended=""
wait_for_end() {
  local pid=$1 seconds=$2
  for _ in $(seq $((seconds * 10))); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid"
      ended=$?
      return 0
    fi
    sleep 0.1
  done
  ended="still running"
}

# The image blocks (not the closing write at 0x80010000) in a record.
image_blocks() { grep -a '"command":166' "$1" | grep -a -c -v '"target":2147549184'; }

expect_text() {
  local file=$1 text=$2 what=$3
  grep -a -q -F -- "$text" "$file" || { cat "$file" >&2; fail "$what: no \"$text\""; }
}

# The image the client writes, made by the client so both sides agree.
make_image() {
  wine_run "$client" image "$(windows_path "$dir/image.bin")" || fail "cross_client image"
  [ -s "$dir/image.bin" ] || fail "no image written"
}

# Runs the Windows client's flash over LINK DATA PORT and checks that the
# simulator's module got the image.
flash_and_check() {
  local sim_pid=$1 ident=$2
  shift 2
  wine_run "$client" flash "$@" >"$dir/client.out" 2>&1
  local status=$?
  cat "$dir/client.out"
  [ "$status" -eq 0 ] || fail "cross_client flash $* exited $status"
  expect_text "$dir/client.out" "module ident \"" "client"
  expect_text "$dir/client.out" "$ident" "client"
  expect_text "$dir/client.out" "written 450 bytes" "client"
  stop_process "$sim_pid"
  [ "$stopped" = 0 ] || fail "zentor-sim ended with $stopped"
  expect_text "$dir/sim.out" "module 0:1 holds the image (450 bytes)" "zentor-sim"
}

case "$case_name" in
  windows_client_flashes_linux_sim)
    make_image
    ident="CROSS ETH V1.00"
    "$native_sim" --port 0 --module 0:1 --ident "$ident" --expect "0:1=$dir/image.bin" \
      >"$dir/sim.out" 2>"$dir/sim.err" &
    sim_pid=$!
    started+=("$sim_pid")
    link=$(wait_for_line "$dir/sim.out" "zentor-sim ready on " "$sim_pid") ||
      { cat "$dir/sim.err" >&2; fail "the Linux zentor-sim did not get ready"; }
    port=${link##*:}
    echo "Linux zentor-sim on $link"
    flash_and_check "$sim_pid" "$ident" E 127.0.0.1 "$port"
    ;;

  zentor_exe_flashes_linux_sim)
    make_image
    portable="$dir/portable"
    mkdir -p "$portable/firmware"
    cp "$zentor" "$portable/zentor.exe"
    # A ready image: the whole .zpk file is what the module must hold.
    "$native_tool" zpk pack --bin "$dir/image.bin" --name "CROSS WIN" --version V1.00 \
      --output "$portable/firmware/cross.zpk" >/dev/null || fail "zentor-tool zpk pack"
    "$native_sim" --port 0 --module 0:0 --expect "0:0=$portable/firmware/cross.zpk" \
      >"$dir/sim.out" 2>"$dir/sim.err" &
    sim_pid=$!
    started+=("$sim_pid")
    link=$(wait_for_line "$dir/sim.out" "zentor-sim ready on " "$sim_pid") ||
      { cat "$dir/sim.err" >&2; fail "the Linux zentor-sim did not get ready"; }
    port=${link##*:}
    echo "Linux zentor-sim on $link"
    # Started from another folder: the bare name is found in firmware/
    # beside the program.
    (cd "$dir" && wine_run "$portable/zentor.exe" /ZPK cross.zpk /IP 127.0.0.1 /PORT "$port" \
      /RACK 0 /POS 0 /AUTOMAT) >"$dir/zentor.out" 2>&1
    status=$?
    cat "$dir/zentor.out"
    [ "$status" -eq 0 ] || { cat "$portable/zentor.log" >&2; fail "zentor.exe exited $status"; }
    stop_process "$sim_pid"
    [ "$stopped" = 0 ] || fail "zentor-sim ended with $stopped"
    expect_text "$dir/sim.out" "module 0:0 holds the image" "zentor-sim"
    # The log beside the program, in text mode: lines end in CRLF.
    log="$portable/zentor.log"
    [ -f "$log" ] || fail "no zentor.log beside zentor.exe"
    expect_text "$log" "Zentor {ver. 1.0.3.16}"$'\r' "zentor.log"
    expect_text "$log" 'firmware\cross.zpk'$'\r' "zentor.log"
    expect_text "$log" "result : Firmware write successful"$'\r' "zentor.log"
    # An unattended run remembers nothing.
    [ ! -e "$portable/zentor.ini" ] || fail "the unattended run wrote zentor.ini"
    ;;

  zentor_exe_stops_at_ctrl_c_on_its_console)
    portable="$dir/portable"
    mkdir -p "$portable/firmware"
    cp "$zentor" "$portable/zentor.exe"
    # Twenty-one blocks, each answered busy once: seconds of blocks.
    head -c 4000 /dev/zero | tr '\0' 'z' >"$dir/big.bin"
    "$native_tool" zpk pack --bin "$dir/big.bin" --name BIG --version V1.00 \
      --output "$portable/firmware/big.zpk" >/dev/null || fail "zentor-tool zpk pack"
    record="$dir/requests.jsonl"
    start_native_sim --port 0 --record "$record" --ident "BIG V0.99" --module 0:0 --busy-polls 1
    link=$(wait_for_line "$dir/sim.out" "zentor-sim ready on " "$sim_pid") ||
      { cat "$dir/sim.err" >&2; fail "the Linux zentor-sim did not get ready"; }
    port=${link##*:}
    echo "Linux zentor-sim on $link"
    # The console program sends Ctrl+C to its console once this file exists.
    # Under Wine a program started from a Linux shell has no console that
    # an event reaches; zentor.exe, a windowed program, joins the one of the
    # program that started it.
    trigger="$dir/ctrl-c"
    (cd "$dir" && timeout "$run_wait_s" bash "$wine_env" run "$prefix" "$console_parent" \
      "$(windows_path "$trigger")" "$(windows_path "$portable/zentor.exe")" /ZPK big.zpk \
      /IP 127.0.0.1 /PORT "$port" /RACK 0 /POS 0 /NOBOX /AUTOMAT) >"$dir/zentor.out" 2>&1 &
    run_pid=$!
    started+=("$run_pid")
    blocks=0
    for _ in $(seq $((run_wait_s * 10))); do
      blocks=$(image_blocks "$record")
      [ "$blocks" -ge 2 ] && break
      kill -0 "$run_pid" 2>/dev/null || break
      sleep 0.1
    done
    [ "$blocks" -ge 2 ] || { cat "$dir/zentor.out" >&2; fail "the run did not get under way"; }
    touch "$trigger"
    wait_for_end "$run_pid" "$run_wait_s"
    cat "$dir/zentor.out"
    expect_text "$dir/zentor.out" "console_parent: sent Ctrl+C" "console_parent"
    [ "$ended" = 130 ] || { cat "$portable/zentor.log" >&2; fail "zentor.exe ended with $ended, not 130"; }
    expect_text "$dir/zentor.out" \
      "zentor: Firmware write failed (127.0.0.1:$port rack 0 pos 0): interrupted" "zentor.exe"
    stop_process "$sim_pid"
    [ "$stopped" = 0 ] || fail "zentor-sim ended with $stopped"
    blocks=$(image_blocks "$record")
    [ "$blocks" -lt 21 ] || fail "all $blocks blocks were written"
    if grep -a -q '"target":2147549184' "$record"; then fail "a closing write after the interruption"; fi
    # The run's block ends with its result and why (two blocks went in, so
    # the module must be written again), then the target, the image's
    # SHA-256 and the duration.
    mapfile -t ending < <(tail -n 5 "$portable/zentor.log" | tr -d '\r')
    [ "${ending[0]:-}" = "result : Firmware write failed" ] &&
      [ "${ending[1]:-}" = "reason : interrupted; the module now holds part of the new image and must be written again before it is used" ] &&
      [ "${ending[2]:-}" = "target : 127.0.0.1:$port rack 0 pos 0" ] &&
      [[ "${ending[3]:-}" == "sha256 : "* ]] &&
      [[ "${ending[4]:-}" == "duration : "* ]] ||
      { cat "$portable/zentor.log" >&2; fail "the log block does not end with the interruption"; }
    ;;

  linux_tool_probes_windows_sim)
    ident="WINE SIM V1.00"
    bash "$wine_env" run "$prefix" "$windows_sim" --port 0 --module 0:1 --ident "$ident" \
      >"$dir/sim.out" 2>"$dir/sim.err" &
    sim_pid=$!
    started+=("$sim_pid")
    link=$(wait_for_line "$dir/sim.out" "zentor-sim ready on " "$sim_pid") ||
      { cat "$dir/sim.err" >&2; fail "zentor-sim.exe did not get ready"; }
    port=${link##*:}
    echo "zentor-sim.exe on $link"
    timeout "$run_wait_s" "$native_tool" probe E 127.0.0.1 "$port" 0 --module 0:1 \
      >"$dir/tool.out" 2>&1
    status=$?
    cat "$dir/tool.out"
    [ "$status" -eq 0 ] || fail "zentor-tool probe exited $status"
    expect_text "$dir/tool.out" "$ident" "zentor-tool probe"
    # Wine turns SIGINT into Ctrl+C for the console program.
    stop_process "$sim_pid"
    [ "$stopped" = 0 ] || fail "zentor-sim.exe ended with $stopped after Ctrl+C"
    ;;

  windows_com_port_flashes_linux_serial_sim)
    [ -c /dev/ptmx ] || skip "this machine has no pseudo-terminals (/dev/ptmx)"
    make_image
    ident="CROSS COM V1.00"
    "$native_sim" --serial --module 0:1 --ident "$ident" --expect "0:1=$dir/image.bin" \
      >"$dir/sim.out" 2>"$dir/sim.err" &
    sim_pid=$!
    started+=("$sim_pid")
    terminal=$(wait_for_line "$dir/sim.out" "zentor-sim serial on " "$sim_pid") ||
      { cat "$dir/sim.err" >&2; fail "the Linux serial zentor-sim did not get ready"; }
    # Wine finds COM ports through the links in the prefix's dosdevices
    # folder; COM6 is this test's own.
    com_link="$prefix/dosdevices/com6"
    ln -sfn "$terminal" "$com_link"
    echo "Linux zentor-sim on $terminal as COM6"
    flash_and_check "$sim_pid" "$ident" COM6 9600 0
    ;;

  windows_tool_probes_linux_serial_sim_on_com1)
    [ -c /dev/ptmx ] || skip "this machine has no pseudo-terminals (/dev/ptmx)"
    # The prefix maps COM1 to the link serial/com1 in its registry
    # (scripts/wine-env makes new prefixes so).
    com_link="$prefix/serial/com1"
    grep -q -F "\"COM1\"=\"$com_link\"" "$prefix/system.reg" ||
      skip "the Wine prefix $prefix does not map COM1 to $com_link; it predates that: delete it"
    ident="CROSS COM1 V1.00"
    start_native_sim --serial --station 5 --module 0:1 --ident "$ident"
    terminal=$(wait_for_line "$dir/sim.out" "zentor-sim serial on " "$sim_pid") ||
      { cat "$dir/sim.err" >&2; fail "the Linux serial zentor-sim did not get ready"; }
    ln -sfn "$terminal" "$com_link"
    echo "Linux zentor-sim on $terminal as COM1"
    wine_run "$windows_tool" probe COM1 9600 61682 5 >"$dir/tool.out" 2>&1
    status=$?
    cat "$dir/tool.out"
    [ "$status" -eq 0 ] || fail "zentor-tool.exe probe COM1 exited $status"
    expect_text "$dir/tool.out" "link             : COM1 9600 port 61682 station 5" "probe"
    expect_text "$dir/tool.out" "CPU type         : B" "probe"
    expect_text "$dir/tool.out" "config block     : valid" "probe"
    # And a module's identification through the CPM's tunnel.
    wine_run "$windows_tool" probe COM1 9600 61682 5 --module 0:1 >"$dir/module.out" 2>&1 ||
      { cat "$dir/module.out" >&2; fail "zentor-tool.exe probe COM1 --module 0:1"; }
    expect_text "$dir/module.out" ": \"$ident" "probe --module"
    stop_process "$sim_pid"
    [ "$stopped" = 0 ] || fail "zentor-sim ended with $stopped"
    ;;

  windows_tool_names_what_cannot_serve)
    # A COM port that the prefix does not map: Windows has no such device.
    missing=""
    for n in 5 4 3 2; do
      [ -e "$prefix/dosdevices/com$n" ] || { missing=COM$n; break; }
    done
    if [ -n "$missing" ]; then
      wine_run "$windows_tool" probe "$missing" 9600 61682 5 >"$dir/com.out" 2>&1
      status=$?
      cat "$dir/com.out"
      [ "$status" -eq 3 ] || fail "probe $missing exited $status, not 3"
      expect_text "$dir/com.out" "CPM not reachable: $missing does not exist on this computer" "probe"
    else
      echo "COM2 to COM5 are all serial devices of this machine: no missing port to name"
    fi
    # No ftd2xx.dll beside the program or in the system folders.
    wine_run "$windows_tool" probe U - 0 5 >"$dir/usb.out" 2>&1
    status=$?
    cat "$dir/usb.out"
    [ "$status" -eq 3 ] || fail "probe U exited $status, not 3"
    expect_text "$dir/usb.out" "CPM not reachable: ftd2xx.dll not found; see README" "probe U"
    ;;

  windows_tool_plan_stops_after_two_ctrl_c)
    record="$dir/requests.jsonl"
    start_native_sim --port 0 --record "$record" --ident "IO16 V1.00" --module 0:1 --module 0:2 \
      --cpm --cpm
    ports=()
    for _ in $(seq $((ready_wait_s * 10))); do
      mapfile -t ports < <(grep -a '^zentor-sim ready on ' "$dir/sim.out" | sed 's/.*://')
      [ ${#ports[@]} -eq 2 ] && break
      kill -0 "$sim_pid" 2>/dev/null || break
      sleep 0.1
    done
    [ ${#ports[@]} -eq 2 ] || { cat "$dir/sim.err" >&2; fail "the Linux zentor-sim did not get ready"; }
    # Six blocks a module: it takes seconds, time enough for both signals.
    head -c 1136 /dev/zero | tr '\0' 'x' >"$dir/io.bin"
    "$native_tool" zpk pack --bin "$dir/io.bin" --name IO16 --version V2.00 \
      --output "$dir/io.zpk" >/dev/null || fail "zentor-tool zpk pack"
    {
      echo "cpm,rack,pos,firmware"
      for port in "${ports[@]}"; do
        echo "127.0.0.1:$port,0,1,io.zpk"
        echo "127.0.0.1:$port,0,2,io.zpk"
      done
    } >"$dir/plan.csv"
    bash "$wine_env" run "$prefix" "$windows_tool" flash --plan "$dir/plan.csv" \
      --report "$dir/report.jsonl" --log "$dir/tool.log" >"$dir/tool.out" 2>&1 &
    tool_pid=$!
    started+=("$tool_pid")
    # Both CPMs' first modules are under way.
    begun=0
    for _ in $(seq $((run_wait_s * 10))); do
      begun=$(grep -a -c 'module 0:1: 10 %' "$dir/tool.out")
      [ "$begun" -ge 2 ] && break
      kill -0 "$tool_pid" 2>/dev/null || break
      sleep 0.1
    done
    [ "$begun" -ge 2 ] || { cat "$dir/tool.out" >&2; fail "the plan did not get under way"; }
    kill -INT "$tool_pid"
    wait_for_line "$dir/tool.out" "zentor-tool: interrupted: no further target" "$tool_pid" \
      >/dev/null || { cat "$dir/tool.out" >&2; fail "the first Ctrl+C was not taken"; }
    stop_process "$tool_pid"
    cat "$dir/tool.out"
    [ "$stopped" = 130 ] || fail "zentor-tool.exe ended with $stopped, not 130"
    [ "$(grep -c . "$dir/report.jsonl")" -eq 2 ] || { cat "$dir/report.jsonl" >&2; fail "not two records"; }
    [ "$(grep -c '"result":"cancelled"' "$dir/report.jsonl")" -eq 2 ] ||
      { cat "$dir/report.jsonl" >&2; fail "the running targets were not cancelled"; }
    stop_process "$sim_pid"
    [ "$stopped" = 0 ] || fail "zentor-sim ended with $stopped"
    # No closing write and no block for a second module reached a CPM.
    if grep -a -q '"target":2147549184' "$record"; then fail "a closing write after the interruption"; fi
    if grep -a '"command":166' "$record" | grep -a -q '"slot":2'; then
      fail "a module that had not begun was written"
    fi
    ;;

  *)
    echo "unknown case '$case_name'" >&2
    exit 64
    ;;
esac
echo "PASSED: $case_name"
