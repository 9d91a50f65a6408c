#!/usr/bin/python3
"""Measures lip sync of a clip made by make-sync-clip.sh as GStreamer plays it.

The file goes through decodebin, the first video and audio streams each into an appsink. Every
decoded picture and sample is placed on the running time, the clock a sink synchronises to: its
time stamp converted with the segment in force, which is how demuxers express edit lists and
codec delays. What falls outside the segment is dropped, as a sink would clip it.

Prints one line
    markers=N median=+X.X worst=+Y.Y flashes=F beeps=B
with the offsets in ms, sound minus picture (positive: the sound is late); worst is the one
furthest from 0. With -v, the decoders used and one line per marker before it.

The detection is that of sync-offset.sh: a flash is the first picture whose mean luma rises above
the midpoint between the darkest and the brightest picture; a beep's onset is the first sample
whose magnitude reaches 30% of the loudest sample after at least 300 ms below that, to the sample.

Usage: sync-offset-gst.py [-v] FILE
Needs GStreamer 1.x with its Python bindings (Debian: python3-gst-1.0, gir1.2-gst-plugins-base-1.0,
gstreamer1.0-plugins-base, -good, -bad, gstreamer1.0-libav); run it with the system's python3.
"""

import array
import os
import statistics
import sys
import threading

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstVideo", "1.0")
from gi.repository import Gst, GstVideo  # noqa: E402

CLOCK_TIME_NONE = Gst.CLOCK_TIME_NONE
# Long enough for a whole movie; SYNC_OFFSET_TIMEOUT (seconds) sets another limit.
TIMEOUT_SECONDS = int(os.environ.get("SYNC_OFFSET_TIMEOUT", "3600"))


def fail(message):
    print(f"sync-offset-gst.py: {message}", file=sys.stderr)
    sys.exit(1)


class Collector:
    def __init__(self):
        self.lock = threading.Lock()
        self.pictures = []   # (running time ns, mean luma)
        self.sound = []      # (running time of the first sample ns, rate, samples)
        self.decoders = []
        self.linked = set()

    def on_picture(self, sink):
        sample = sink.emit("pull-sample")
        buffer, segment = sample.get_buffer(), sample.get_segment()
        if buffer.pts == CLOCK_TIME_NONE:
            return Gst.FlowReturn.OK
        running = segment.to_running_time(Gst.Format.TIME, buffer.pts)
        if running == CLOCK_TIME_NONE:   # outside the segment: a sink drops it
            return Gst.FlowReturn.OK
        info = GstVideo.VideoInfo.new_from_caps(sample.get_caps())
        width, height, stride = info.width, info.height, info.stride[0]
        ok, mapped = buffer.map(Gst.MapFlags.READ)
        if not ok:
            return Gst.FlowReturn.ERROR
        try:
            data = mapped.data
            # Every fourth row is plenty for a picture that is all dark or all white.
            rows = range(0, height, 4)
            total = sum(sum(data[r * stride:r * stride + width]) for r in rows)
            mean = total / (len(rows) * width)
        finally:
            buffer.unmap(mapped)
        with self.lock:
            self.pictures.append((running, mean))
        return Gst.FlowReturn.OK

    def on_sound(self, sink):
        sample = sink.emit("pull-sample")
        buffer, segment = sample.get_buffer(), sample.get_segment()
        rate = sample.get_caps().get_structure(0).get_value("rate")
        if buffer.pts == CLOCK_TIME_NONE:
            fail("a sound buffer without a time stamp")
        ok, mapped = buffer.map(Gst.MapFlags.READ)
        if not ok:
            return Gst.FlowReturn.ERROR
        try:
            samples = array.array("f")
            samples.frombytes(bytes(mapped.data))
        finally:
            buffer.unmap(mapped)
        if sys.byteorder != "little":
            samples.byteswap()
        # Keep the samples inside the segment, as a sink clips them; the first kept one fixes the
        # running time of the rest.
        first = 0
        if buffer.pts < segment.start:
            first = -(-(segment.start - buffer.pts) * rate // Gst.SECOND)
        last = len(samples)
        if segment.stop != CLOCK_TIME_NONE and segment.stop > buffer.pts:
            last = min(last, -(-(segment.stop - buffer.pts) * rate // Gst.SECOND))
        elif segment.stop != CLOCK_TIME_NONE:
            last = 0
        if first >= last:
            return Gst.FlowReturn.OK
        start = buffer.pts + first * Gst.SECOND // rate
        running = segment.to_running_time(Gst.Format.TIME, start)
        if running == CLOCK_TIME_NONE:
            return Gst.FlowReturn.OK
        # Sub-nanosecond remainder of the first kept sample's place, for an exact sample clock.
        exact = running + (buffer.pts * rate + first * Gst.SECOND - start * rate) / rate
        with self.lock:
            self.sound.append((exact, rate, samples[first:last]))
        return Gst.FlowReturn.OK


def build(path, collector):
    pipeline = Gst.Pipeline.new("measure")
    source = Gst.ElementFactory.make("filesrc")
    decode = Gst.ElementFactory.make("decodebin")
    if source is None or decode is None:
        fail("GStreamer has no filesrc or decodebin (gstreamer1.0-plugins-base)")
    source.set_property("location", path)
    pipeline.add(source)
    pipeline.add(decode)
    source.link(decode)

    def branch(kind, description, callback):
        bin_ = Gst.parse_bin_from_description(description, True)
        sink = bin_.get_by_name("sink")
        sink.set_property("emit-signals", True)
        sink.set_property("sync", False)
        sink.connect("new-sample", callback)
        pipeline.add(bin_)
        bin_.sync_state_with_parent()
        return bin_

    def on_pad(_, pad):
        caps = pad.get_current_caps() or pad.query_caps(None)
        name = caps.get_structure(0).get_name()
        kind = name.split("/")[0]
        with collector.lock:
            if kind not in ("video", "audio") or kind in collector.linked:
                return
            collector.linked.add(kind)
        if kind == "video":
            bin_ = branch(kind, "queue ! videoconvert ! video/x-raw,format=GRAY8 ! appsink name=sink",
                          collector.on_picture)
        else:
            bin_ = branch(kind, "queue ! audioconvert ! "
                          "audio/x-raw,format=F32LE,layout=interleaved,channels=1 ! appsink name=sink",
                          collector.on_sound)
        if pad.link(bin_.get_static_pad("sink")) != Gst.PadLinkReturn.OK:
            fail(f"cannot link the {kind} stream")

    def on_element(_, __, element):
        factory = element.get_factory()
        if factory is not None and "Decoder" in (factory.get_klass() or ""):
            collector.decoders.append(factory.get_name())

    decode.connect("pad-added", on_pad)
    decode.connect("deep-element-added", on_element)
    return pipeline


def run(pipeline):
    bus = pipeline.get_bus()
    if pipeline.set_state(Gst.State.PLAYING) == Gst.StateChangeReturn.FAILURE:
        fail("the pipeline does not start")
    message = bus.timed_pop_filtered(TIMEOUT_SECONDS * Gst.SECOND, Gst.MessageType.EOS | Gst.MessageType.ERROR)
    pipeline.set_state(Gst.State.NULL)
    if message is None:
        fail(f"no end of stream within {TIMEOUT_SECONDS} s")
    if message.type == Gst.MessageType.ERROR:
        error, debug = message.parse_error()
        fail(f"{error.message} ({debug})")


def flashes(pictures):
    pictures.sort()
    if not pictures:
        return []
    means = [m for _, m in pictures]
    lo, hi = min(means), max(means)
    # Below that contrast there is no flash to speak of.
    if hi - lo < 40:
        return []
    mid = (lo + hi) / 2
    return [t for i, (t, m) in enumerate(pictures) if m > mid and (i == 0 or pictures[i - 1][1] <= mid)]


def beeps(sound):
    sound.sort(key=lambda chunk: chunk[0])
    peak = max((max(max(s), -min(s)) for _, _, s in sound if len(s)), default=0.0)
    if peak <= 0:
        return []
    threshold = 0.3 * peak
    onsets = []
    last_loud = None
    for start, rate, samples in sound:
        if max(samples) < threshold and -min(samples) < threshold:
            continue
        for i, v in enumerate(samples):
            if v >= threshold or -v >= threshold:
                t = start + i * Gst.SECOND / rate
                if last_loud is None or t - last_loud > 0.3 * Gst.SECOND:
                    onsets.append(t)
                last_loud = t
    return onsets


def ms(value):
    """One decimal, and never "-0.0"."""
    return "+0.0" if abs(value) < 0.05 else f"{value:+.1f}"


def main(argv):
    verbose = len(argv) > 1 and argv[1] == "-v"
    args = argv[2:] if verbose else argv[1:]
    if len(args) != 1:
        fail("usage: sync-offset-gst.py [-v] FILE")
    path = args[0]
    if not os.path.isfile(path):
        fail(f"no file {path}")
    Gst.init(None)
    collector = Collector()
    run(build(os.path.abspath(path), collector))
    if not collector.pictures:
        fail(f"no pictures decoded from {path}")
    if not collector.sound:
        fail(f"no sound decoded from {path}")
    if verbose:
        print("decoders: " + " ".join(collector.decoders))
    found = flashes(collector.pictures)
    offsets = []
    onsets = beeps(collector.sound)
    for beep in onsets:
        if not found:
            break
        flash = min(found, key=lambda f: abs(f - beep))
        offset = (beep - flash) / 1e6
        # Further than 400 ms from every flash is not a marker pair.
        if abs(offset) > 400:
            if verbose:
                print(f"beep {beep / 1e9:.4f} s: no flash within 400 ms")
            continue
        offsets.append(offset)
        if verbose:
            print(f"marker {len(offsets)}: flash {flash / 1e9:.4f} s beep {beep / 1e9:.4f} s offset {offset:+.2f} ms")
    if not offsets:
        print(f"markers=0 flashes={len(found)} beeps={len(onsets)}")
        return 1
    worst = max(offsets, key=abs)
    print(f"markers={len(offsets)} median={ms(statistics.median(offsets))} worst={ms(worst)} "
          f"flashes={len(found)} beeps={len(onsets)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
