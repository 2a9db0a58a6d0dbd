# Calendar suites start their own session bus with Evolution Data Server and
# stop it when they end; a suite that crashes leaves those processes behind.
# They carry MURLANE_CALENDAR_SERVICE_OF with this environment's root, so
# exactly they are stopped here.
stop_calendar_leftovers() {
    local environ pid
    # One grep over every process's environment: a tr and a grep for each of
    # them took half a minute on a loaded machine, at the end of every run.
    for environ in $(grep -lzxF "MURLANE_CALENDAR_SERVICE_OF=$root" /proc/[0-9]*/environ 2>/dev/null); do
        pid=${environ#/proc/}
        pid=${pid%/environ}
        kill "$pid" 2>/dev/null || true
    done
    true
}
on_exit stop_calendar_leftovers
