# A real X display for everything that opens windows or grabs the screen. It
# must not reset when its last client leaves: the next one would be refused
# while it regenerates.
#
# Left to pick a display number itself (-displayfd alone), Xvfb takes the
# first one whose socket is free and gives up when another server already
# holds that number's lock file but has no socket yet ("Server is already
# active for display N"): two environments started together, or one started
# beside any other X server coming up, could fail. So the number is chosen
# here, under one lock that the environments of this machine take turns
# with: the first one with neither a lock file nor a socket, the next one
# when its server still refuses it.
xvfb_lock="/tmp/murlane-testenv-xvfb.lock"
: >>"$xvfb_lock" 2>/dev/null || true
exec {xvfb_lock_fd}<"$xvfb_lock" || fail "cannot open $xvfb_lock"
flock -w 120 "$xvfb_lock_fd" || fail "another test environment held $xvfb_lock for two minutes"
x_sockets="$(ss -xlH 2>/dev/null || true)"
display_number=""
for ((candidate = 0; candidate < 200; candidate++)); do
    [[ -e /tmp/.X$candidate-lock || -e /tmp/.X11-unix/X$candidate ]] && continue
    grep -q "@/tmp/.X11-unix/X$candidate " <<<"$x_sockets" && continue
    exec {display_fd}<> <(:)
    Xvfb ":$candidate" -screen 0 1920x1080x24 -nolisten tcp -nolisten unix -displayfd "$display_fd" \
        +extension RANDR -noreset >"$root/logs/xvfb.log" 2>&1 &
    xvfb_pid=$!
    # Xvfb writes the number once it listens, or exits without a word.
    read -r -t 15 display_number <&"$display_fd" || display_number=""
    exec {display_fd}<&-
    [[ -n $display_number ]] && break
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    grep -q "already active" "$root/logs/xvfb.log" || fail "Xvfb did not report its display"
done
[[ -n $display_number ]] || fail "Xvfb found no free display"
on_exit "kill $xvfb_pid; wait $xvfb_pid"
flock -u "$xvfb_lock_fd"
exec {xvfb_lock_fd}<&-
export DISPLAY=":$display_number"
wait_until 10 "the X display" xdpyinfo
