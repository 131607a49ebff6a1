"""The metadata a camera and a photo editor write into a JPEG, as tag files for exiftool:
a maker note laid out as each maker lays it out (an IFD of the camera's binary records,
about 24,000 bytes, Nikon's with a preview picture in an IFD of its own), an ICC profile of
a calibrated display (matrix and tone curves, about 40 KB) and an editor's XMP packet
(its develop settings, edit history and keywords, with the packet's padding).

    maker_note(make, rnd, preview=None) -> bytes    (exiftool "-MakerNotes<=FILE")
    icc_profile(rnd, size=40000) -> bytes            (exiftool "-ICC_Profile<=FILE")
    xmp_packet(rnd, when, tool, keywords) -> bytes   (exiftool "-XMP<=FILE")

Canon and Panasonic place their maker notes' offsets from the Exif TIFF header, so the note
is written with offsets from its own start and exiftool's -F moves them to where it lands
(a second pass); Nikon's note carries its own TIFF header and needs no such move.
"""
import struct
import time

NOTE_SIZE = 24000


def _ifd(order, entries, base, next_ifd=0):
    """An IFD of entries (tag, type, count, value bytes) whose out-of-line values follow it;
    offsets are counted from base (the IFD itself lies at base). Returns the bytes."""
    size = 2 + 12 * len(entries) + 4
    head, tail = struct.pack(order + "H", len(entries)), b""
    for tag, typ, count, value in sorted(entries):
        if len(value) <= 4:
            head += struct.pack(order + "HHI", tag, typ, count) + value.ljust(4, b"\0")
        else:
            head += struct.pack(order + "HHI", tag, typ, count) + \
                struct.pack(order + "I", base + size + len(tail))
            tail += value + (b"\0" if len(value) % 2 else b"")
    return head + struct.pack(order + "I", next_ifd) + tail


def _shorts(order, values):
    return (3, len(values), struct.pack(order + f"{len(values)}H", *values))


def _longs(order, values):
    return (4, len(values), struct.pack(order + f"{len(values)}I", *values))


def _ascii(text, width=None):
    raw = text.encode("ascii") + b"\0"
    if width:
        raw = raw.ljust(width, b"\0")
    return (2, len(raw), raw)


def _undef(raw):
    return (7, len(raw), raw)


def _record(order, rnd, n, span=1024):
    """A camera's binary record of n 16-bit values: its byte count first, then readings that
    move slowly (levels, coefficients, positions), as such records hold."""
    values, v = [2 * n], rnd.randrange(span)
    for _ in range(n - 1):
        v = max(0, min(65535, v + rnd.randint(-24, 24)))
        values.append(v if rnd.random() < 0.8 else rnd.randrange(16))
    return _shorts(order, values)


def _entries(entries):
    return [(tag, *value) for tag, value in entries]


def _filled(build, fill_tag, order, rnd):
    """build(filler) -> bytes, with the filler record (fill_tag's) sized so that the whole
    note is NOTE_SIZE bytes."""
    note = build([])
    room = max(8, (NOTE_SIZE - len(note) - 12) // 2)
    for _ in range(3):
        note = build([(fill_tag, _record(order, rnd, room))])
        if len(note) == NOTE_SIZE:
            break
        room += (NOTE_SIZE - len(note)) // 2
    return note


def canon(rnd, model):
    o = "<"
    fixed = [(0x0001, _record(o, rnd, 49, 64)), (0x0002, _shorts(o, [0, 35, 36, 24])),
             (0x0004, _record(o, rnd, 34, 64)), (0x0006, _ascii(model.upper(), 32)),
             (0x0007, _ascii("Firmware Version 1.0.2", 32)),
             (0x0009, _ascii("", 32)), (0x000c, _longs(o, [rnd.randrange(1 << 31)])),
             (0x0010, _longs(o, [0x80000350])), (0x0026, _record(o, rnd, 48, 64)),
             (0x0095, _ascii("EF-S18-135mm f/3.5-5.6 IS USM", 74)),
             (0x0096, _ascii(f"{rnd.randrange(1 << 32):X}", 16)),
             (0x00e0, _record(o, rnd, 17, 64)), (0x4008, _shorts(o, [129, 129, 129])),
             (0x4019, _undef(bytes(rnd.randrange(32) for _ in range(30))))]
    return _filled(lambda extra: _ifd(o, _entries(fixed + extra), 0), 0x4001, o, rnd)


def panasonic(rnd, model):
    o = "<"
    head = b"Panasonic\0\0\0"
    fixed = [(0x0001, _shorts(o, [2])), (0x0002, _undef(b"0130")),
             (0x0003, _shorts(o, [1])), (0x0007, _shorts(o, [1])),
             (0x000f, (1, 2, b"\x10\x00")), (0x001a, _shorts(o, [2])),
             (0x0025, _undef(f"F{rnd.randrange(10 ** 12):012d}XX".encode()[:16])),
             (0x0026, _undef(b"0440")), (0x0051, _ascii("LUMIX G VARIO 12-32/F3.5-5.6", 40)),
             (0x8000, _undef(b"0142"))]
    return head + _filled(lambda extra: _ifd(o, _entries(fixed + extra), len(head)),
                          0x004e, o, rnd)


def nikon(rnd, model, preview):
    """Nikon's type 3 note: "Nikon" and a TIFF header of its own, offsets from that header;
    its PreviewIFD places a JPEG preview, as the D-series bodies write it."""
    o = ">"
    head = b"Nikon\0\x02\x10\0\0"

    def build(extra):
        entries = [(0x0001, _undef(b"0210")), (0x0002, _shorts(o, [0, 200])),
                   (0x0004, _ascii("FINE  ")), (0x0005, _ascii("AUTO        ")),
                   (0x0007, _ascii("AF-S  ")),
                   (0x001d, _ascii(f"{rnd.randrange(10 ** 7):07d}")),
                   (0x0011, (13, 1, b"\0\0\0\0"))] + extra
        body = _ifd(o, _entries(entries), 8)
        at = 8 + len(body)
        # The preview's IFD after the main one, the picture after it.
        pifd = _ifd(o, [(0x0103, 3, 1, struct.pack(o + "H", 6) + b"\0\0"),
                        (0x0201, 4, 1, struct.pack(o + "I", 0)),
                        (0x0202, 4, 1, struct.pack(o + "I", len(preview))),
                        (0x0213, 3, 1, struct.pack(o + "H", 2) + b"\0\0")], at)
        start = at + len(pifd)
        pifd = _ifd(o, [(0x0103, 3, 1, struct.pack(o + "H", 6) + b"\0\0"),
                        (0x0201, 4, 1, struct.pack(o + "I", start)),
                        (0x0202, 4, 1, struct.pack(o + "I", len(preview))),
                        (0x0213, 3, 1, struct.pack(o + "H", 2) + b"\0\0")], at)
        n = struct.unpack_from(o + "H", body)[0]
        for k in range(n):
            if struct.unpack_from(o + "H", body, 2 + 12 * k)[0] == 0x0011:
                body = body[:2 + 12 * k + 8] + struct.pack(o + "I", at) + body[2 + 12 * k + 12:]
        return head + b"MM\0\x2a\0\0\0\x08" + body + pifd + preview
    return _filled(build, 0x0091, o, rnd)


def maker_note(make, model, rnd, preview=None):
    """The maker note of make's bodies, NOTE_SIZE bytes (Nikon's with preview, a JPEG)."""
    if make.startswith("NIKON"):
        return nikon(rnd, model, preview)
    if make.startswith("Panasonic"):
        return panasonic(rnd, model)
    return canon(rnd, model)


def moved_offsets(make):
    """Whether the maker's note counts its offsets from the Exif TIFF header (exiftool -F
    moves them once the note lies in the file)."""
    return not make.startswith("NIKON")


def _tag(sig, body):
    return sig + b"\0\0\0\0" + body


def _xyz(x, y, z):
    return _tag(b"XYZ ", struct.pack(">3i", *(round(v * 65536) for v in (x, y, z))))


def _desc(text):
    raw = text.encode("ascii") + b"\0"
    return _tag(b"desc", struct.pack(">I", len(raw)) + raw + b"\0" * 4 + b"\0" * 4 +
                b"\0" * 67)


def icc_profile(rnd, size=40000):
    """A v2 display profile as a calibration tool writes it: white point, primaries and
    three measured tone curves (curv tags of 16-bit entries) sized so that the profile is
    size bytes."""
    gamma = [2.2 + rnd.uniform(-0.08, 0.08) for _ in range(3)]
    fixed = [(b"desc", _desc("Display calibrated 2024-03-18")),
             (b"cprt", _tag(b"text", b"No copyright, use freely\0")),
             (b"wtpt", _xyz(0.9642, 1.0, 0.8249)),
             (b"rXYZ", _xyz(0.4361, 0.2225, 0.0139)),
             (b"gXYZ", _xyz(0.3851, 0.7169, 0.0971)),
             (b"bXYZ", _xyz(0.1431, 0.0606, 0.7141))]
    used = 128 + 4 + 12 * (len(fixed) + 3) + sum((len(b) + 3) // 4 * 4 for _, b in fixed)
    n = max(2, (size - used - 3 * 12) // 6)

    def curve(g):
        out = []
        for i in range(n):
            v = (i / (n - 1)) ** g * 65535 + rnd.uniform(-3, 3)
            out.append(max(0, min(65535, round(v))))
        out[0], out[-1] = 0, 65535
        for i in range(1, n):
            out[i] = max(out[i], out[i - 1])
        return _tag(b"curv", struct.pack(">I", n) + struct.pack(f">{n}H", *out))
    tags = fixed + [(b"rTRC", curve(gamma[0])), (b"gTRC", curve(gamma[1])),
                    (b"bTRC", curve(gamma[2]))]
    table = struct.pack(">I", len(tags))
    at = 128 + 4 + 12 * len(tags)
    data = b""
    for sig, body in tags:
        table += sig + struct.pack(">II", at + len(data), len(body))
        data += body + b"\0" * (-len(body) % 4)
    total = 128 + len(table) + len(data)
    header = struct.pack(">I4sI4s4s4s6H4s4sIIQI3iI", total, b"lcms", 0x02100000, b"mntr",
                         b"RGB ", b"XYZ ", 2024, 3, 18, 9, 30, 0, b"acsp", b"APPL", 0, 0,
                         0, 0, round(0.9642 * 65536), 65536, round(0.8249 * 65536), 0)
    header = header.ljust(128, b"\0")
    return header + table + data


def xmp_packet(rnd, when, tool, keywords):
    """An editor's XMP packet: its develop settings, the edit history, keywords and the
    packet's 2 KB of padding for edits in place."""
    stamp = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(when))
    settings = {"Version": "15.2", "ProcessVersion": "11.0", "WhiteBalance": "As Shot",
                "Temperature": str(rnd.randrange(4800, 6200, 50)),
                "Tint": str(rnd.randrange(-10, 12)),
                "Exposure2012": f"{rnd.uniform(-1, 1):+.2f}",
                "Contrast2012": str(rnd.randrange(-30, 30)),
                "Highlights2012": str(rnd.randrange(-80, 0)),
                "Shadows2012": str(rnd.randrange(0, 60)),
                "Whites2012": str(rnd.randrange(-20, 20)),
                "Blacks2012": str(rnd.randrange(-20, 20)), "Texture": "0",
                "Clarity2012": str(rnd.randrange(0, 30)), "Dehaze": "0",
                "Vibrance": str(rnd.randrange(0, 30)), "Saturation": "0",
                "ParametricShadows": "0", "ParametricDarks": "0", "ParametricLights": "0",
                "ParametricHighlights": "0", "Sharpness": "40", "LuminanceSmoothing": "0",
                "ColorNoiseReduction": "25", "LensProfileEnable": "1",
                "AutoLateralCA": "1", "HasSettings": "True", "CropTop": "0",
                "CropLeft": "0", "CropBottom": "1", "CropRight": "1", "CropAngle": "0",
                "HasCrop": "False", "AlreadyApplied": "True"}
    for color in ("Red", "Orange", "Yellow", "Green", "Aqua", "Blue", "Purple", "Magenta"):
        for what in ("Hue", "Saturation", "Luminance"):
            settings[f"{what}Adjustment{color}"] = str(rnd.randrange(-10, 11))
    attrs = "\n".join(f'   crs:{k}="{v}"' for k, v in settings.items())
    def curve_of():
        return "\n".join(f"     <rdf:li>{x}, {min(255, max(0, x + rnd.randrange(-6, 7)))}"
                         "</rdf:li>" for x in range(0, 256, 4))
    curves = "\n".join(f"   <crs:ToneCurvePV2012{c}>\n    <rdf:Seq>\n{curve_of()}\n"
                        f"    </rdf:Seq>\n   </crs:ToneCurvePV2012{c}>"
                        for c in ("", "Red", "Green", "Blue"))
    ancestors = "\n".join(f"     <rdf:li>xmp.did:{rnd.randrange(1 << 64):016x}"
                           f"{rnd.randrange(1 << 64):016x}</rdf:li>" for _ in range(40))
    history = "\n".join(
        f'     <rdf:li stEvt:action="{a}" stEvt:instanceID="xmp.iid:{rnd.randrange(1 << 64):016x}'
        f'{rnd.randrange(1 << 64):016x}" stEvt:when="{stamp}" stEvt:softwareAgent="{tool}"'
        f'{changed}/>'
        for a, changed in (("saved", ' stEvt:changed="/"'), ("derived", ""),
                           ("saved", ' stEvt:changed="/"'), ("saved", ' stEvt:changed="/"')))
    subjects = "\n".join(f"     <rdf:li>{k}</rdf:li>" for k in keywords)
    doc = f"xmp.did:{rnd.randrange(1 << 64):016x}{rnd.randrange(1 << 64):016x}"
    body = f"""<?xpacket begin="\ufeff" id="W5M0MpCehiHzreSzNTczkc9d"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/" x:xmptk="Adobe XMP Core 7.0-c000 1.000000, 0000/00/00-00:00:00        ">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about=""
   xmlns:xmp="http://ns.adobe.com/xap/1.0/"
   xmlns:dc="http://purl.org/dc/elements/1.1/"
   xmlns:photoshop="http://ns.adobe.com/photoshop/1.0/"
   xmlns:xmpMM="http://ns.adobe.com/xap/1.0/mm/"
   xmlns:stEvt="http://ns.adobe.com/xap/1.0/sType/ResourceEvent#"
   xmlns:crs="http://ns.adobe.com/camera-raw-settings/1.0/"
   xmp:CreatorTool="{tool}"
   xmp:ModifyDate="{stamp}"
   xmp:CreateDate="{stamp}"
   xmp:MetadataDate="{stamp}"
   xmp:Rating="{rnd.randrange(0, 6)}"
   photoshop:DateCreated="{stamp}"
   xmpMM:DocumentID="{doc}"
   xmpMM:OriginalDocumentID="{doc}"
   xmpMM:InstanceID="xmp.iid:{rnd.randrange(1 << 64):016x}"
{attrs}>
   <dc:format>image/jpeg</dc:format>
   <dc:subject>
    <rdf:Bag>
{subjects}
    </rdf:Bag>
   </dc:subject>
{curves}
   <photoshop:DocumentAncestors>
    <rdf:Bag>
{ancestors}
    </rdf:Bag>
   </photoshop:DocumentAncestors>
   <xmpMM:History>
    <rdf:Seq>
{history}
    </rdf:Seq>
   </xmpMM:History>
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>
"""
    padding = ("                                                                   "
               "                                \n") * 20
    return (body + padding + '<?xpacket end="w"?>').encode("utf-8")
