# A real X display for everything that opens windows or grabs the screen. It
# must not reset when its last client leaves: the next one would be refused
# while it regenerates.
exec {display_fd}<> <(:)
Xvfb -screen 0 1920x1080x24 -nolisten tcp -nolisten unix -displayfd "$display_fd" +extension RANDR -noreset \
    >"$root/logs/xvfb.log" 2>&1 &
xvfb_pid=$!
on_exit "kill $xvfb_pid; wait $xvfb_pid"
display_number=""
read -r -t 15 display_number <&"$display_fd" || fail "Xvfb did not report its display"
exec {display_fd}<&-
export DISPLAY=":$display_number"
wait_until 10 "the X display" xdpyinfo
