# A private session bus, so nothing autolaunches one into the home folder,
# and gnome-keyring's Secret Service on it, unlocked without a prompt.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$root/run/bus"
dbus_pid="$(dbus-daemon --session --address="$DBUS_SESSION_BUS_ADDRESS" --fork --print-pid \
    2>"$root/logs/dbus.log")"
on_exit "kill $dbus_pid"
wait_until 10 "the session bus" dbus-send --session --dest=org.freedesktop.DBus \
    --print-reply /org/freedesktop/DBus org.freedesktop.DBus.ListNames

# Without the unlock step every write is refused at once.
printf %s "murlane-test-keyring" | gnome-keyring-daemon --daemonize --unlock --components=secrets \
    >"$root/logs/keyring.env" 2>"$root/logs/keyring.log"
keyring_pid="$(sed -n 's/^GNOME_KEYRING_PID=//p' "$root/logs/keyring.env")"
[[ -n $keyring_pid ]] && on_exit "kill $keyring_pid"
secret_service_up() {
    dbus-send --session --dest=org.freedesktop.DBus --print-reply /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets | grep -q "boolean true"
}
wait_until 10 "the Secret Service" secret_service_up
