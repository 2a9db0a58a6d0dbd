# A private PulseAudio daemon: the monitor of the default sink "murlane_system"
# is the system audio, and "murlane_mic" (a remapped monitor of a mono null
# sink) stands in for a microphone. Tests play into "murlane_mic_in" to speak.
mkdir -p "$root/pulse"
export PULSE_RUNTIME_PATH="$XDG_RUNTIME_DIR/pulse"
pulseaudio --daemonize=yes --exit-idle-time=-1 --disallow-exit=yes --system=false -n \
    --log-target=file:"$root/logs/pulseaudio.log" \
    --load=module-native-protocol-unix \
    --load="module-null-sink sink_name=murlane_system rate=48000 channels=2 sink_properties=device.description=Murlane-System" \
    --load="module-null-sink sink_name=murlane_mic_in rate=48000 channels=1 sink_properties=device.description=Murlane-Mic-In" \
    --load="module-remap-source source_name=murlane_mic master=murlane_mic_in.monitor source_properties=device.description=Murlane-Test-Microphone" \
    2>>"$root/logs/pulseaudio.log" || fail "PulseAudio did not start"
on_exit "pulseaudio --kill"
wait_until 10 "PulseAudio" pactl info
pactl set-default-sink murlane_system
pactl set-default-source murlane_mic
