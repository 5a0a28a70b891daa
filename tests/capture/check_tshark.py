#!/usr/bin/env python3
"""Exports kept records as USB captures and reads them with Wireshark's own
dissector (tshark), then imports them back with zk19-capture:

- tshark decodes each export, in each link type, as the record's SET_REPORT
  and GET_REPORT feature transfers and input reports, with the same bytes,
  the same statuses and the same times;
- the import gives back the record's events (times counted from the first);
- a capture cut in a packet is one tshark stops at and the importer refuses,
  naming that packet; cut between packets, both read it whole;
- another device's traffic and a non-USB interface merged in (mergecap)
  leave tshark reading it and the import unchanged, counted as skipped.

- with --demo=DEMO, each import (given the record's image) replays strictly
  through the demo to its end.

check_tshark.py ZK19_CAPTURE RECORDS_DIR [--demo=DEMO] [--show]
--show prints tshark's lines of the first transfers of each link type.
tshark runs with HOME and the configuration in a folder of its own, so
that no profile of the user's and no other run meets it.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

LINKS = ["usbpcap", "usbmon", "usbmon-mmapped"]
EPOCH_US = 1_767_225_600_000_000  # the exporter's 2026-01-01 00:00 UTC
# The records whose exports tshark reads whole; the two of a whole update
# (13,000 transfers) go round in the unit tests only, to keep this quick.
RECORDS = ["busy.rec", "failed-reads.rec", "corrupt-echoes.rec", "wrong-checksums.rec",
           "failed-erases.rec", "input-report.rec", "unplug.rec"]

failures = []


def fail(what):
    failures.append(what)
    print("FAIL: " + what, file=sys.stderr)


def read_record(path):
    """The events of a record: (time, kind, fields) each."""
    events = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if not line[:1].isdigit():
                continue
            tokens = line.split()
            fields = dict(t.split("=", 1) for t in tokens[3:])
            events.append((int(tokens[1]), tokens[2], fields))
    return events


def microseconds(epoch):
    seconds, fraction = epoch.split(".")
    return int(seconds) * 1_000_000 + int(fraction[:6])


def tshark(env, *arguments):
    return subprocess.run(["tshark", *arguments], capture_output=True, text=True, env=env)


def find(tree, key):
    """The first value of `key` anywhere in tshark's JSON tree of a frame."""
    if isinstance(tree, dict):
        if key in tree:
            return tree[key]
        for value in tree.values():
            found = find(value, key)
            if found is not None:
                return found
    return None


def decoded(env, capture):
    """What tshark makes of a capture: its feature transfers and input reports."""
    run = tshark(env, "-r", capture, "-T", "json", "-x")
    if run.returncode != 0:
        fail(f"{capture}: tshark exit {run.returncode}: {run.stderr.strip()}")
        return [], []
    requests = {}
    transfers = []
    inputs = []
    for frame in json.loads(run.stdout):
        layers = frame["_source"]["layers"]
        number = int(layers["frame"]["frame.number"])
        time = microseconds(layers["frame"]["frame.time_epoch"])
        usb = layers["usb"]
        status = usb.get("usb.urb_status", usb.get("usb.usbd_status"))
        ok = status in ("0", "0x00000000")
        if usb.get("usb.bus_id") != "1" or usb.get("usb.device_address") not in ("0", "2"):
            fail(f"{capture}: frame {number} is of {usb.get('usb.bus_id')}."
                 f"{usb.get('usb.device_address')}, the export's device is 1.2")
        request = find(layers, "usbhid.setup.bRequest")
        if request is not None:
            if find(layers, "usbhid.setup.ReportType") != "3":
                fail(f"{capture}: frame {number} is no feature report's")
            kind = {"0x09": "set", "0x01": "get"}.get(request)
            item = {"kind": kind, "time": time, "id": int(find(layers, "usbhid.setup.ReportID")),
                    "data": (find(layers, "usb.data_fragment") or "").replace(":", "")}
            requests[number] = item
            transfers.append(item)
            continue
        answered = usb.get("usb.request_in")
        if answered is not None and int(answered) in requests:
            item = requests[int(answered)]
            item["ok"] = ok
            item["us"] = time - item["time"]
            if item["kind"] == "get":
                # The answer: what follows the URB header that Wireshark read.
                raw = layers["frame_raw"][0]
                item["data"] = raw[len(layers["usb_raw"][0]):]
            continue
        if usb.get("usb.transfer_type") == "0x01" and find(layers, "usbhid.data") is not None:
            inputs.append({"time": time, "data": find(layers, "usbhid.data").replace(":", "")})
    return transfers, inputs


def wire(data):
    """A report on the wire: without the report ID 0 of a device that numbers none."""
    return data[2:] if data.startswith("00") else data


def check_decoded(env, record, capture):
    events = read_record(record)
    transfers, inputs = decoded(env, capture)
    expected = [(t, k, f) for t, k, f in events if k in ("set", "get")]
    if len(transfers) != len(expected):
        fail(f"{capture}: tshark sees {len(transfers)} feature transfers, the record {len(expected)}")
        return
    for i, ((t, kind, f), seen) in enumerate(zip(expected, transfers)):
        want = {"kind": kind, "time": EPOCH_US + t, "id": int(f["data"][:2], 16),
                "ok": f["result"] == "ok", "us": int(f["us"])}
        got = {k: seen.get(k) for k in want}
        if got != want:
            fail(f"{capture}: transfer {i + 1}: tshark {got}, the record {want}")
            return
        # A failed read's buffer is the program's: the wire holds no answer.
        if (kind == "set" or want["ok"]) and seen["data"] != wire(f["data"]):
            fail(f"{capture}: transfer {i + 1}: tshark's bytes {seen['data']}, "
                 f"the record's {wire(f['data'])}")
            return
    want_inputs = [{"time": EPOCH_US + t, "data": wire(f["data"])}
                   for t, k, f in events if k == "input"]
    if inputs != want_inputs:
        fail(f"{capture}: tshark's input reports {inputs}, the record's {want_inputs}")


def normalised(events):
    """A record's events as an import gives them back: times from the first,
    a failed read's buffer its report ID and zeros, no path and no failure text."""
    origin = events[0][0] if events else 0
    out = []
    for t, kind, f in events:
        f = dict(f)
        f.pop("path", None)
        if "result" in f and f["result"] != "ok":
            f["result"] = "fail"
            if kind == "get":
                f["data"] = f["data"][:2] + "0" * (len(f["data"]) - 2)
        out.append((t - origin, kind, f))
    return out


def import_back(tool, record, capture, work, demo=None):
    back = os.path.join(work, os.path.basename(capture) + ".rec")
    image = open(record, encoding="utf-8").read().split("image-sha256 ")[1].split()[0]
    run = subprocess.run([tool, "import", capture, back, f"--image-sha256={image}"],
                         capture_output=True, text=True)
    if run.returncode != 0:
        fail(f"{capture}: the import refused it: {run.stderr.strip()}")
        return None
    if normalised(read_record(back)) != normalised(read_record(record)):
        fail(f"{capture}: the import differs from {os.path.basename(record)}")
    if demo:
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=work)
        replay = subprocess.run([demo, "--replay", back, "--replay-fast", "--replay-quit"],
                                capture_output=True, text=True, env=env, timeout=120)
        if replay.returncode != 0 or "replay: all" not in replay.stdout + replay.stderr:
            fail(f"{back}: the demo's strict replay: exit {replay.returncode}: "
                 f"{(replay.stdout + replay.stderr).strip()}")
    return run.stdout


def packet_offsets(path):
    """Where each packet's record or block starts, and where its data starts."""
    data = open(path, "rb").read()
    offsets = []
    if data[:4] == b"\x0a\x0d\x0d\x0a":
        at = 0
        while at < len(data):
            kind = int.from_bytes(data[at:at + 4], "little")
            length = int.from_bytes(data[at + 4:at + 8], "little")
            if kind == 6:
                offsets.append((at, at + 28))
            at += length
    else:
        at = 24
        while at < len(data):
            offsets.append((at, at + 16))
            at += 16 + int.from_bytes(data[at + 8:at + 12], "little")
    return data, offsets


def frames_read(env, capture):
    run = tshark(env, "-r", capture, "-T", "fields", "-e", "frame.number")
    return run, len(run.stdout.split())


def check_cuts(env, tool, capture, work):
    data, offsets = packet_offsets(capture)
    for packet, cut in [(9, offsets[8][1] + 5), (12, offsets[11][0] + 3)]:
        path = os.path.join(work, f"cut-{packet}-" + os.path.basename(capture))
        open(path, "wb").write(data[:cut])
        run, frames = frames_read(env, path)
        if run.returncode == 0 or frames != packet - 1 or "cut short" not in run.stderr:
            fail(f"{path}: tshark read {frames} frames (exit {run.returncode}: {run.stderr.strip()}), "
                 f"expected it to stop, cut short, after {packet - 1}")
        imported = subprocess.run([tool, "import", path, path + ".rec"], capture_output=True, text=True)
        if imported.returncode == 0 or f"packet {packet} is cut short" not in imported.stderr:
            fail(f"{path}: the import says {imported.stderr.strip()!r} (exit {imported.returncode}), "
                 f"expected a refusal naming packet {packet}")
    # Cut between two packets: a shorter capture that both read.
    path = os.path.join(work, "whole-packets-" + os.path.basename(capture))
    open(path, "wb").write(data[:offsets[20][0]])
    run, frames = frames_read(env, path)
    imported = subprocess.run([tool, "import", path, path + ".rec"], capture_output=True, text=True)
    if run.returncode != 0 or frames != 20 or imported.returncode != 0:
        fail(f"{path}: tshark read {frames} frames (exit {run.returncode}), the import exit "
             f"{imported.returncode}: {imported.stderr.strip()}")


def ethernet_capture(path):
    """A pcap of one Ethernet frame: an interface of another link type."""
    header = (0xA1B2C3D4).to_bytes(4, "little") + (2).to_bytes(2, "little") + \
        (4).to_bytes(2, "little") + bytes(8) + (65535).to_bytes(4, "little") + \
        (1).to_bytes(4, "little")
    frame = bytes.fromhex("ffffffffffff020000000001" "0806") + bytes(46)
    seconds = EPOCH_US // 1_000_000
    record = seconds.to_bytes(4, "little") + (500_000).to_bytes(4, "little") + \
        len(frame).to_bytes(4, "little") * 2
    open(path, "wb").write(header + record + frame)


def check_foreign(env, tool, records, work):
    ours = os.path.join(records, "busy.rec")
    # Another device: a keyboard at another address, with its own traffic.
    foreign_record = os.path.join(work, "keyboard.rec")
    with open(os.path.join(records, "corrupt-echoes.rec")) as f, open(foreign_record, "w") as out:
        out.write(re.sub(r" dev=1 ", " dev=6 ", f.read().replace("vid=ff4d pid=f522 path", "vid=046d pid=c31c path")))
    for link in LINKS:
        a = os.path.join(work, f"busy-{link}.pcapng")
        b = os.path.join(work, f"keyboard-{link}.pcapng")
        eth = os.path.join(work, "ethernet.pcap")
        merged = os.path.join(work, f"mixed-{link}.pcapng")
        subprocess.run([tool, "export", ours, a, f"--link={link}"], check=True, capture_output=True)
        subprocess.run([tool, "export", foreign_record, b, f"--link={link}"], check=True,
                       capture_output=True)
        ethernet_capture(eth)
        subprocess.run(["mergecap", "-w", merged, a, b, eth], check=True, capture_output=True)
        run, frames = frames_read(env, merged)
        _, foreign = frames_read(env, b)
        if run.returncode != 0:
            fail(f"{merged}: tshark exit {run.returncode}: {run.stderr.strip()}")
        summary = import_back(tool, ours, merged, work)
        if summary is not None and f"{foreign + 1} of other devices" not in summary:
            fail(f"{merged}: the import counts {summary.strip()!r}; {foreign + 1} packets are of "
                 "other devices")
        # Without the device: refused, the devices named.
        refused = subprocess.run([tool, "import", b, b + ".rec"], capture_output=True, text=True)
        if refused.returncode == 0 or "no packet of the device ff4d:f522" not in refused.stderr:
            fail(f"{b}: the import of a capture without the device says {refused.stderr.strip()!r}")


def show_first_transfers(env, work):
    for link in LINKS:
        capture = os.path.join(work, f"clean-{link}.pcapng")
        print(f"== clean.rec as {link}: tshark -r {os.path.basename(capture)} -c 13")
        print(tshark(env, "-r", capture, "-c", "13").stdout.rstrip())
        print(tshark(env, "-r", capture, "-Y", "frame.number >= 6 && frame.number <= 13",
                     "-T", "fields", "-e", "frame.number", "-e", "frame.time_epoch",
                     "-e", "usbhid.setup.bRequest", "-e", "usbhid.setup.ReportType",
                     "-e", "usbhid.setup.wLength", "-e", "usb.data_fragment",
                     "-e", "usb.request_in").stdout.rstrip())


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    tool, records = sys.argv[1], sys.argv[2]
    demo = next((a[len("--demo="):] for a in sys.argv[3:] if a.startswith("--demo=")), None)
    if shutil.which("tshark") is None or shutil.which("mergecap") is None:
        print("tshark and mergecap are missing: scripts/setup.sh installs them", file=sys.stderr)
        return 1
    work = tempfile.mkdtemp(prefix="zk-tshark-")
    home = os.path.join(work, "home")
    os.makedirs(home)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
    try:
        for name in RECORDS + (["clean.rec"] if "--show" in sys.argv else []):
            record = os.path.join(records, name)
            for link in LINKS:
                for suffix, extra in [("pcapng", []), ("pcap", ["--format=pcap"])]:
                    capture = os.path.join(work, f"{name[:-4]}-{link}.{suffix}")
                    subprocess.run([tool, "export", record, capture, f"--link={link}", *extra],
                                   check=True, capture_output=True)
                    if name != "clean.rec":
                        check_decoded(env, record, capture)
                        import_back(tool, record, capture, work,
                                    demo if suffix == "pcapng" else None)
                    if name == "busy.rec":
                        check_cuts(env, tool, capture, work)
        check_foreign(env, tool, records, work)
        if "--show" in sys.argv:
            show_first_transfers(env, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print(f"{len(failures)} failures", file=sys.stderr)
        return 1
    print(f"tshark decodes {len(RECORDS)} records' exports in {len(LINKS)} link types and 2 formats "
          "as the records' transfers; the imports give them back")
    return 0


if __name__ == "__main__":
    sys.exit(main())
