# SPDX-License-Identifier: MIT
"""MPEG-2 program streams with DVD-Video LPCM audio, for the oracle tests.

wrap_dvd_lpcm() muxes DVD LPCM frames the way a DVD muxer lays them out:
2048-byte packs, each one pack header and one private stream 1 packet whose
payload starts with the LPCM sub-stream header; the frames run across packets,
each packet holds whole sample groups (so it decodes by itself), and the pack
is filled up with a padding packet. lpcm_payloads() and ts_pes_payloads()
take streams apart again, to read what ffmpeg's muxers wrote.

Run as a program it wraps a file of frames:
  mpeg_ps.py FRAMES OUT.mpg --rate 48000 --channels 2 --bits 16
"""
import argparse
import struct
import sys

PACK_BYTES = 2048
PTS_PER_FRAME = 150          # a DVD LPCM frame is 1/600 s at 48 and 96 kHz
FIRST_PTS = 45000            # half a second of decoder delay, as muxers leave
QUANT = {16: 0, 20: 1, 24: 2}
FREQ = {48000: 0, 96000: 1}


def _scr(ticks_27mhz):
    """The six SCR bytes of an MPEG-2 pack header."""
    base, ext = divmod(ticks_27mhz, 300)
    v = (0b01 << 46 | (base >> 30 & 7) << 43 | 1 << 42 | (base >> 15 & 0x7FFF) << 27 | 1 << 26
         | (base & 0x7FFF) << 11 | 1 << 10 | ext << 1 | 1)
    return v.to_bytes(6, "big")


def _pts(ticks_90khz):
    v = (0b0010 << 36 | (ticks_90khz >> 30 & 7) << 33 | 1 << 32 | (ticks_90khz >> 15 & 0x7FFF) << 17
         | 1 << 16 | (ticks_90khz & 0x7FFF) << 1 | 1)
    return v.to_bytes(5, "big")


def _pack_header(scr, mux_rate):
    return b"\x00\x00\x01\xba" + _scr(scr) + (mux_rate << 2 | 3).to_bytes(3, "big") + b"\xf8"


def _system_header(mux_rate):
    body = ((1 << 23 | mux_rate << 1 | 1).to_bytes(3, "big")
            + bytes([1 << 2,          # audio_bound 1, fixed 0, CSPS 0
                     0xE0,            # audio and video lock, marker, video_bound 0
                     0x7F,            # no packet rate restriction, reserved
                     0xBD, 0xC0 | 0x20, 0x00]))  # private stream 1: scale 0, 8192 bytes of buffer
    return b"\x00\x00\x01\xbb" + struct.pack(">H", len(body)) + body


def _padding(n):
    return b"\x00\x00\x01\xbe" + struct.pack(">H", n - 6) + b"\xff" * (n - 6)


def wrap_dvd_lpcm(frames, frame_bytes, rate, channels, bits, emphasis=0, mute=0,
                  dynamic_range=0x80, stream=0):
    """A program stream that carries the concatenated DVD LPCM frames."""
    assert len(frames) % frame_bytes == 0
    group = 2 * channels * bits // 8          # two sample times across all channels
    byte5 = QUANT[bits] << 6 | FREQ[rate] << 4 | (channels - 1)
    # Keep the pack clock ahead of the audio whatever its rate.
    bytes_per_s = rate * channels * bits // 8
    mux_rate = max(25200, bytes_per_s * 3 // 2 // 50)
    pack_27mhz = PACK_BYTES * 27_000_000 // (mux_rate * 50)

    out = bytearray()
    at = 0
    while at < len(frames):
        pack = _pack_header(len(out) // PACK_BYTES * pack_27mhz, mux_rate)
        if not out:
            pack += _system_header(mux_rate)
        # Room for data behind the PES header (9 bytes with a PTS: 14) and the
        # 7 bytes of sub-stream id and LPCM header.
        room = PACK_BYTES - len(pack) - 14 - 7
        n = min(room // group * group, len(frames) - at)
        first = -(-at // frame_bytes) * frame_bytes       # first frame starting here
        starts = first < at + n
        if not starts:               # no PTS: 5 bytes more, unless a frame starts in them
            wider = min((room + 5) // group * group, len(frames) - at)
            n = wider if first >= at + wider else n
        count = len(range(first, at + n, frame_bytes)) if starts else 0
        index = first // frame_bytes
        lpcm = bytes([0xA0 + stream, count]) + struct.pack(
            ">H", (first - at) + 4 if starts else 0) + bytes(
            [emphasis << 7 | mute << 6 | (index % 20 if starts else 0), byte5, dynamic_range])
        pes_header = b"\x81" + (b"\x80\x05" + _pts(FIRST_PTS + index * PTS_PER_FRAME)
                                if starts else b"\x00\x00")
        left = PACK_BYTES - len(pack) - 6 - len(pes_header) - len(lpcm) - n
        if 0 < left < 6:     # too little for a padding packet: stuff the PES header
            pes_header = pes_header[:2] + bytes([pes_header[2] + left]) + pes_header[3:] + b"\xff" * left
            left = 0
        body = pes_header + lpcm + frames[at:at + n]
        pack += b"\x00\x00\x01\xbd" + struct.pack(">H", len(body)) + body
        if left:
            pack += _padding(left)
        assert len(pack) == PACK_BYTES
        out += pack
        at += n
    out += b"\x00\x00\x01\xb9"
    return bytes(out)


def lpcm_payloads(ps):
    """The PES payloads of private stream 1 in a program stream, in order,
    each as (sub-stream id, payload without the id)."""
    out = []
    i = 0
    while i + 4 <= len(ps):
        if ps[i:i + 3] != b"\x00\x00\x01":
            raise ValueError(f"no start code at {i}")
        code = ps[i + 3]
        if code == 0xB9:
            break
        if code == 0xBA:
            if ps[i + 4] >> 6 != 1:
                raise ValueError("not an MPEG-2 pack header")
            i += 14 + (ps[i + 13] & 7)
            continue
        length = struct.unpack_from(">H", ps, i + 4)[0]
        packet = ps[i + 6:i + 6 + length]
        if code == 0xBD:
            payload = packet[3 + packet[2]:]
            out.append((payload[0], payload[1:]))
        i += 6 + length
    return out


def ts_pes_payloads(ts, stream_type):
    """The PES payloads of the first elementary stream of stream_type in an
    MPEG transport stream of 188-byte packets, or of 192-byte ones (Blu-ray's,
    with a 4-byte time stamp ahead of each), in order."""
    step, skip = (192, 4) if ts[4:5] == b"\x47" and ts[196:197] == b"\x47" else (188, 0)
    pmt_pids, pid, pes, current = set(), None, [], None
    for at in range(0, len(ts) - len(ts) % step, step):
        p = ts[at + skip:at + step]
        if p[0] != 0x47:
            raise ValueError(f"lost TS sync at {at}")
        start = p[1] & 0x40
        this = (p[1] & 0x1F) << 8 | p[2]
        afc = p[3] >> 4 & 3
        body = p[4:]
        if afc & 2:
            body = body[1 + body[0]:]
        if not afc & 1:
            continue
        if this == 0 and start:
            sec = body[1 + body[0]:]
            length = (sec[1] & 0xF) << 8 | sec[2]
            for j in range(8, 3 + length - 4, 4):
                if (sec[j] << 8 | sec[j + 1]) != 0:
                    pmt_pids.add((sec[j + 2] & 0x1F) << 8 | sec[j + 3])
        elif this in pmt_pids and start and pid is None:
            sec = body[1 + body[0]:]
            length = (sec[1] & 0xF) << 8 | sec[2]
            j = 12 + ((sec[10] & 0xF) << 8 | sec[11])
            while j < 3 + length - 4:
                es_pid = (sec[j + 1] & 0x1F) << 8 | sec[j + 2]
                if sec[j] == stream_type:
                    pid = es_pid
                    break
                j += 5 + ((sec[j + 3] & 0xF) << 8 | sec[j + 4])
        elif this == pid:
            if start:
                if current is not None:
                    pes.append(current)
                current = bytearray(body)
            elif current is not None:
                current += body
    if current is not None:
        pes.append(current)
    payloads = []
    for packet in pes:
        if packet[:3] != b"\x00\x00\x01":
            raise ValueError("PES without a start code")
        length = struct.unpack_from(">H", packet, 4)[0]
        end = 6 + length if length else len(packet)
        payloads.append(bytes(packet[9 + packet[8]:end]))
    return payloads



def big_endian(pcm, width):
    """Little-endian samples of `width` bytes turned big-endian."""
    out = bytearray(len(pcm))
    for k in range(width):
        out[k::width] = pcm[width - 1 - k::width]
    return bytes(out)


def _crc32_mpeg(data):
    crc = 0xFFFFFFFF
    for b in data:
        crc ^= b << 24
        for _ in range(8):
            crc = (crc << 1) ^ 0x04C11DB7 if crc & 0x80000000 else crc << 1
            crc &= 0xFFFFFFFF
    return crc


def _ts_packets(pid, payload, counter, start=True):
    """payload in 188-byte packets of `pid`, the last one stuffed through
    its adaptation field; returns the packets and the next counter."""
    out = bytearray()
    first = True
    while payload:
        chunk, payload = payload[:184], payload[184:]
        head = bytes([0x47, (0x40 if first and start else 0) | pid >> 8, pid & 0xFF])
        if len(chunk) == 184:
            out += head + bytes([0x10 | counter]) + chunk
        else:
            stuff = 183 - len(chunk)
            field = bytes([stuff]) + (bytes([0x00]) + b"\xff" * (stuff - 1) if stuff else b"")
            out += head + bytes([0x30 | counter]) + field + chunk
        counter = (counter + 1) & 0xF
        first = False
    return out, counter


def _section(table_id, extension, body):
    length = 5 + len(body) + 4
    sec = bytes([table_id, 0xB0 | length >> 8, length & 0xFF, extension >> 8, extension & 0xFF,
                 0xC1, 0, 0]) + body
    return b"\x00" + sec + struct.pack(">I", _crc32_mpeg(sec))


# Blu-ray LPCM's channel assignment by channel count (the stored, even
# count for 7.1 and 5.1; the layouts of these tests) and its rate codes.
BDAV_ASSIGNMENT = {1: 1, 2: 3, 6: 9, 8: 11}
BDAV_RATE = {48000: 1, 96000: 4, 192000: 5}
BDAV_BITS = {16: 1, 20: 2, 24: 3}


def wrap_bdav_lpcm(frames, frame_bytes, rate, channels, bits, pid=0x1100):
    """BDAV LPCM frames (as the module writes them, without a header) in an
    MPEG transport stream of our own: PAT, a PMT that registers HDMV, and
    one PES packet per 5 ms frame with its Blu-ray LPCM header and PTS."""
    pmt_pid = 0x100
    pat = _section(0x00, 1, struct.pack(">HH", 1, 0xE000 | pmt_pid))
    program_info = bytes([0x05, 4]) + b"HDMV"
    pmt = _section(0x02, 1, struct.pack(">HH", 0xE000 | pid, 0xF000 | len(program_info)) +
                   program_info + bytes([0x80, 0xE0 | pid >> 8, pid & 0xFF, 0xF0, 0]))
    out = bytearray()
    counters = {0: 0, pmt_pid: 0, pid: 0}
    for table_pid, table in ((0, pat), (pmt_pid, pmt)):
        packets, counters[table_pid] = _ts_packets(table_pid, table, counters[table_pid])
        out += packets
    header = bytes([BDAV_ASSIGNMENT[channels] << 4 | BDAV_RATE[rate], BDAV_BITS[bits] << 6])
    for n, at in enumerate(range(0, len(frames), frame_bytes)):
        frame = frames[at:at + frame_bytes]
        payload = struct.pack(">H", len(frame)) + header + frame
        pes_body = bytes([0x81, 0x80, 5]) + _pts(FIRST_PTS + 450 * n) + payload
        pes = b"\x00\x00\x01\xbd" + struct.pack(">H", len(pes_body)) + pes_body
        packets, counters[pid] = _ts_packets(pid, pes, counters[pid])
        out += packets
    return bytes(out)

def main(argv=None):
    ap = argparse.ArgumentParser(description="Wrap DVD LPCM frames in an MPEG program stream.")
    ap.add_argument("frames")
    ap.add_argument("out")
    ap.add_argument("--rate", type=int, default=48000, choices=sorted(FREQ))
    ap.add_argument("--channels", type=int, default=2)
    ap.add_argument("--bits", type=int, default=16, choices=sorted(QUANT))
    a = ap.parse_args(argv)
    with open(a.frames, "rb") as f:
        frames = f.read()
    per_channel = 80 if a.rate == 48000 else 160
    frame_bytes = per_channel * a.channels * a.bits // 8
    with open(a.out, "wb") as f:
        f.write(wrap_dvd_lpcm(frames, frame_bytes, a.rate, a.channels, a.bits))


if __name__ == "__main__":
    sys.exit(main())
