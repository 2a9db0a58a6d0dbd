# The portal suites run their screen-sharing stack through with-portal, which
# stops it when they end; a suite killed hard leaves it behind. Its processes
# carry MURLANE_PORTAL_STACK_IN with this environment's root, so exactly they
# are stopped here, and the document portal's mounts let go.
stop_portal_leftovers() {
    local environ pid
    for environ in $(grep -lzxF "MURLANE_PORTAL_STACK_IN=$root" /proc/[0-9]*/environ 2>/dev/null); do
        pid=${environ#/proc/}
        pid=${pid%/environ}
        kill "$pid" 2>/dev/null || true
    done
    local mount
    for mount in "$root"/portal.*/run/doc; do
        mountpoint -q "$mount" 2>/dev/null && umount -l "$mount" 2>/dev/null
    done
    true
}
on_exit stop_portal_leftovers
