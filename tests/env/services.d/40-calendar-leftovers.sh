# Calendar suites start their own session bus with Evolution Data Server and
# stop it when they end; a suite that crashes leaves those processes behind.
# They carry MURLANE_CALENDAR_SERVICE_OF with this environment's root, so
# exactly they are stopped here.
stop_calendar_leftovers() {
    local environ pid
    for environ in /proc/[0-9]*/environ; do
        pid=${environ#/proc/}
        pid=${pid%/environ}
        if tr '\0' '\n' <"$environ" 2>/dev/null | grep -qxF "MURLANE_CALENDAR_SERVICE_OF=$root"; then
            kill "$pid" 2>/dev/null || true
        fi
    done
}
on_exit stop_calendar_leftovers
