#!/usr/bin/env python3
"""Iconweld benchmark: CPU time, wall time and peak memory against cat and other converters.

    python3 bench/run_bench.py [--rounds N] [--peer-rounds N] [--svg PATH] [--also LABEL=PATH]

Builds iconweld and the two helpers (bench/make_bench_inputs.cc, bench/measure.cc) with the
default preset, writes the input pictures under build/bench/, then measures, case by case:

  iconweld   the tool, standard output to /dev/null
  cat        copying the same input bytes to a file: the floor
  dd         a plain read/write copy with 512 KiB blocks (single pictures only): cat copies
             inside the kernel (copy_file_range) where a converter has to read and write
  netpbm     bmptopnm | pnmtopalm, where installed; one pipeline per icon for the family,
             run by sh and joined with pnmtopalm -offset; for the depth conversions
             bmptopnm | pnmremap -nofloyd -mapfile=MAP | pnmtopalm -depth=N, MAP the record's
             colours (the Palm system palette, or the greys) written under build/bench/;
             bmptopnm | pnmtopalm -depth=16 for 16 bits
  ImageMagick  /usr/bin/convert in.bmp PALM:out, where installed

Each measured run is paired with a cat run just before it; a tool's ratio to cat is the median
of the per-pair ratios, so that load on the other core does not skew it. CPU time is user plus
system time of all processes of a run. Peak memory is the largest resident set seen over the
runs, added up over the processes of a pipeline.

The depth conversions (iconweld --depth N) are cases of their own: a 24-bit drawing, a 24-bit
gradient, random colours, 4,096 colours at random and a noisy photograph to 8 bits, the random
colours to 4 and 16 bits, an 8-bit picture to 2 bits, each beside a small picture of the same
kind for memory. For them the script also prints netpbm's CPU time over iconweld's, and whether the two
wrote the same pixels.

So is compression (iconweld --compress M, M each of scanline, rle, packbits and best): the 8-bit
8000 x 8000 and 1-bit 16000 x 16000 pictures, the 1,000 icons as one family, and the 24-bit
drawing with --depth 8, at 8000 x 8000 and at 1000 x 1000 (whose record fits the size word, so
that best counts RLE and PackBits to the last row), each beside the 1 KB picture (the 48 x 36
drawing for the drawings) with the same settings for memory. netpbm runs with pnmtopalm -scanline_compression,
-rle_compression or -packbits_compression (it has no best). Besides the times the script prints
the size of each family file, against iconweld's uncompressed one and netpbm's. A picture whose
compressed pixels do not fit the record's 16-bit size word is refused (exit status 1) after the
counting pass: that run is measured all the same, and its size is the one the message gives.

PNG input has cases of its own (png-*): iconweld --depth 8, alone, with --transparent alpha
and with --compress best, on an 8-bit RGBA 8000 x 8000 drawing on a transparent ground and on
the hard case, a noisy photograph under a soft mask at the same size, each beside the drawing at
48 x 48 with the same settings for memory. Beside iconweld runs netpbm's pngtopam -alphapam,
decoding the same file to /dev/null, paired with cat like the rest; the script prints
iconweld's CPU time over pngtopam's.

Prints the machine, the figures as Markdown tables and the targets met or missed, and writes a
chart of CPU time against input size as SVG (doc/benchmark-cpu.svg by default; the copying cases
only). --also adds
another build of iconweld, measured the same way (doc/benchmarks.md uses it for a build with
libstdc++ linked statically). --cases runs only the cases whose names match a pattern (and the
cases their memory is compared with), for a quick look at a few.
"""

import argparse
import fnmatch
import glob
import json
import math
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "default")
WORK = os.path.join(ROOT, "build", "bench")
IMAGEMAGICK = "/usr/bin/convert"  # /usr/local/bin/convert may be something else

ICONWELD = "iconweld"
CAT = "cat"
DD = "dd"
NETPBM = "netpbm"
MAGICK = "ImageMagick"
PNGTOPAM = "pngtopam"
TOOL_ORDER = [ICONWELD, CAT, DD, NETPBM, MAGICK, PNGTOPAM]
PEERS = {NETPBM, MAGICK, PNGTOPAM}
COLOURS = {ICONWELD: "#d62728", CAT: "#333333", DD: "#7f7f7f", NETPBM: "#1f77b4",
           MAGICK: "#2ca02c", PNGTOPAM: "#17becf"}
# Other builds of iconweld to measure beside it (--also), by label: they are run like iconweld.
OTHER_BUILDS = {}
OTHER_COLOURS = ["#ff7f0e", "#9467bd", "#8c564b"]

TARGETS_CPU = {"big-8": 1.3, "big-1": 1.4, "icons": 3.0,
               "d8-drawing": 3.0, "d8-gradient": 3.0, "d2-big": 3.0,
               "d8-random": 3.0, "d8-scattered": 3.0, "d8-photo": 3.0, "d4-random": 3.0,
               "d16-random": 3.0,
               "c-big-8-best": 4.0, "c-big-1-best": 4.0, "c-icons-best": 4.0,
               "c-d8-mid-best": 4.0, "c-d8-drawing-best": 4.0}
# PNG input: iconweld's CPU time at most this times pngtopam's decoding the same file.
TARGETS_PNG = {"png-drawing-d8": 0.5, "png-drawing-alpha": 0.5, "png-drawing-best": 1.0,
               "png-photo-d8": 0.5, "png-photo-alpha": 0.5, "png-photo-best": 1.0}
METHODS = ["scanline", "rle", "packbits", "best"]
# iconweld's refusal of pixels that its size word cannot count, after the counting pass.
SIZE_WORD_REFUSAL = re.compile(r"Compressed pixels of (\d+) bytes do not fit the 16-bit size word")
# pnmremap slows down with the number of colours of a picture: it ran over 4 minutes on one run
# of the random colours at 8 bits, stopped there. These cases do without netpbm.
NETPBM_TOO_SLOW = {"d8-random", "d8-photo", "d4-random"}
NETPBM_TOO_SLOW_NOTE = ("not run: pnmremap takes minutes on a picture of millions of colours "
                        "(over 4 on one run of the random colours at 8 bits)")
MEMORY_LIMIT_KIB = 8 * 1024
MEMORY_GROWTH_KIB = 1024


def run_quiet(argv, **kwargs):
    return subprocess.run(argv, check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, **kwargs).stdout


def build():
    if not os.path.exists(os.path.join(BUILD, "CMakeCache.txt")):
        run_quiet(["cmake", "--preset", "default"], cwd=ROOT)
    run_quiet(["cmake", "--build", "--preset", "default", "--target", "iconweld",
               "make_bench_inputs", "measure"], cwd=ROOT)


def first_line(argv):
    try:
        out = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        return out.stdout.strip().splitlines()[0]
    except (OSError, IndexError):
        return "not found"


def cache_value(name):
    with open(os.path.join(BUILD, "CMakeCache.txt")) as cache:
        for line in cache:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    return ""


def machine():
    model = "unknown"
    with open("/proc/cpuinfo") as cpuinfo:
        for line in cpuinfo:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return {
        "nproc": len(os.sched_getaffinity(0)),
        "cpu": model,
        "kernel": platform.release(),
        "compiler": first_line([cache_value("CMAKE_CXX_COMPILER"), "--version"]),
        "build type": cache_value("CMAKE_BUILD_TYPE"),
        "cat": first_line(["cat", "--version"]),
        "netpbm": first_line(["pnmtopalm", "--version"]) if shutil.which("pnmtopalm") else
                  "not installed",
        "ImageMagick": first_line([IMAGEMAGICK, "-version"]) if os.access(IMAGEMAGICK, os.X_OK)
                       else "not installed",
    }


def make_inputs():
    inputs = os.path.join(WORK, "in")
    shutil.rmtree(inputs, ignore_errors=True)
    run_quiet([os.path.join(BUILD, "make_bench_inputs"), inputs])
    return inputs


def bit_count(path):
    with open(path, "rb") as bmp:
        header = bmp.read(30)
    return int.from_bytes(header[28:30], "little")


def gpl_colours(path):
    """The colours of a GIMP palette, in order."""
    colours = []
    with open(path) as gpl:
        for line in gpl:
            fields = line.split()
            if len(fields) >= 3 and all(f.isdigit() for f in fields[:3]):
                colours.append(tuple(int(f) for f in fields[:3]))
    return colours


def write_map(gpl, path):
    """A netpbm map file of a palette, one pixel per entry: a PGM when every entry is grey, as
    pnmtopalm takes only greys below 8 bits (a PPM of the same greys makes pnmremap write a
    colour picture, which pnmtopalm -depth=2 refuses), else a PPM."""
    colours = gpl_colours(gpl)
    grey = all(r == g == b for r, g, b in colours)
    with open(path, "wb") as out:
        out.write(b"%s\n%d 1\n255\n" % (b"P5" if grey else b"P6", len(colours)))
        out.write(bytes(c[0] for c in colours) if grey else bytes(v for c in colours for v in c))
    return path


# The netpbm map file of each depth converted to, written by main().
MAPS = {}


def size_text(path):
    size = os.path.getsize(path)
    return "%d KB" % round(size / 1e3) if size < 1e6 else "%d MB" % round(size / 1e6)


def cases(inputs):
    """Each case: name, label, tag on the chart, input files, depth (None: copied), the case
    whose peak memory it is compared with, compression method (None: uncompressed), and
    iconweld's other settings."""
    icons = sorted(glob.glob(os.path.join(inputs, "icons", "*.bmp")))
    copied = [
        ("small", "4-bit 48 x 36 (1 KB)", "1 KB 4-bit", [os.path.join(inputs, "small-4.bmp")]),
        ("icons", "1,000 icons 32 x 32, 1/2/4/8-bit", "1,000 icons", icons),
        ("icons-20", "the first 20 icons, 1/2/4/8-bit", "", icons[:20]),
        ("icons-15", "the 15 of them that are 1/4/8-bit", "",
         [p for p in icons[:20] if bit_count(p) != 2]),
        ("mid-8", "8-bit 2000 x 2000 (4 MB)", "4 MB 8-bit", [os.path.join(inputs, "mid-8.bmp")]),
        ("big-1", "1-bit 16000 x 16000, inverted (32 MB)", "32 MB 1-bit",
         [os.path.join(inputs, "big-1.bmp")]),
        ("big-8", "8-bit 8000 x 8000 (64 MB)", "64 MB 8-bit", [os.path.join(inputs, "big-8.bmp")]),
    ]
    converted = [
        ("d8-small", "--depth 8: 24-bit 48 x 36 drawing (5 KB)", 8, "small-24.bmp", "d8-small"),
        ("d8-drawing", "--depth 8: 24-bit 8000 x 8000 drawing (192 MB)", 8, "drawing-24.bmp",
         "d8-small"),
        ("d8-gradient", "--depth 8: 24-bit 8000 x 8000 gradient, 65,536 colours (192 MB)", 8,
         "gradient-24.bmp", "d8-small"),
        # Pictures where a cache of colours misses: every pixel a colour of its own, 4,096
        # colours in no order, a photograph's noise.
        ("d8-random", "--depth 8: 24-bit 8000 x 8000, random colours (192 MB)", 8,
         "random-24.bmp", "d8-small"),
        ("d8-scattered", "--depth 8: 24-bit 8000 x 8000, 4,096 colours at random (192 MB)", 8,
         "scattered-24.bmp", "d8-small"),
        ("d8-photo", "--depth 8: 24-bit 8000 x 8000 photograph, smooth with noise (192 MB)", 8,
         "photo-24.bmp", "d8-small"),
        ("d4-small", "--depth 4: 24-bit 48 x 36 drawing (5 KB)", 4, "small-24.bmp", "d4-small"),
        ("d4-random", "--depth 4: 24-bit 8000 x 8000, random colours (192 MB)", 4,
         "random-24.bmp", "d4-small"),
        ("d16-small", "--depth 16: 24-bit 48 x 36 drawing (5 KB)", 16, "small-24.bmp",
         "d16-small"),
        ("d16-random", "--depth 16: 24-bit 8000 x 8000, random colours (192 MB)", 16,
         "random-24.bmp", "d16-small"),
        ("d2-small", "--depth 2: 8-bit 48 x 36 (3 KB)", 2, "small-8.bmp", "d2-small"),
        ("d2-big", "--depth 2: 8-bit 8000 x 8000 (64 MB)", 2, "big-8.bmp", "d2-small"),
    ]
    # Compression: each picture with each method, beside the small picture with the same
    # settings.
    compressed = [
        ("c-small", "4-bit 48 x 36 (1 KB)", None, [os.path.join(inputs, "small-4.bmp")],
         "c-small"),
        ("c-big-8", "8-bit 8000 x 8000 (64 MB)", None, [os.path.join(inputs, "big-8.bmp")],
         "c-small"),
        ("c-big-1", "1-bit 16000 x 16000, inverted (32 MB)", None,
         [os.path.join(inputs, "big-1.bmp")], "c-small"),
        ("c-icons", "1,000 icons 32 x 32, 1/2/4/8-bit", None, icons, "c-small"),
        ("c-d8-small", "--depth 8: 24-bit 48 x 36 drawing (5 KB)", 8,
         [os.path.join(inputs, "small-24.bmp")], "c-d8-small"),
        ("c-d8-mid", "--depth 8: 24-bit 1000 x 1000 drawing (3 MB)", 8,
         [os.path.join(inputs, "mid-drawing-24.bmp")], "c-d8-small"),
        ("c-d8-drawing", "--depth 8: 24-bit 8000 x 8000 drawing (192 MB)", 8,
         [os.path.join(inputs, "drawing-24.bmp")], "c-d8-small"),
    ]
    # PNG input, at --depth 8: each picture with each of these settings, beside the 48 x 48
    # drawing with the same settings for memory, and pngtopam decoding the same file.
    pngs = [
        ("png-small", "RGBA 48 x 48 drawing, transparent ground", "small-rgba.png"),
        ("png-drawing", "RGBA 8000 x 8000 drawing, transparent ground", "drawing-rgba.png"),
        ("png-photo", "RGBA 8000 x 8000 noisy photograph under a soft mask", "photo-rgba.png"),
    ]
    png_settings = [("d8", []), ("alpha", ["--transparent", "alpha"]),
                    ("best", ["--compress", "best"])]
    return ([(name, label, tag, files, None, "small", None, [])
             for name, label, tag, files in copied] +
            [(name, label, "", [os.path.join(inputs, f)], depth, baseline, None, [])
             for name, label, depth, f, baseline in converted] +
            [("%s-%s" % (name, method), "--compress %s: %s" % (method, label), "", files, depth,
              "%s-%s" % (baseline, method), method, [])
             for name, label, depth, files, baseline in compressed for method in METHODS] +
            [("%s-%s" % (name, suffix),
              "%s: %s (%s)" % (" ".join(settings_for(8, None, extra)), label,
                               size_text(os.path.join(inputs, f))),
              "", [os.path.join(inputs, f)], 8, "png-small-" + suffix, None, extra)
             for name, label, f in pngs for suffix, extra in png_settings])


def is_png(files):
    return files[0].endswith(".png")


def tools_for(case_name, files, depth, compress):
    """The tools measured on a case, in order. ImageMagick takes about half a second per
    picture, so it gets the two small families in place of the 1,000 icons; it is not run on
    the depth conversions nor on compression. Compression leaves out dd too, and netpbm for
    best, which it has no flag for. PNG input has pngtopam alone beside iconweld."""
    if is_png(files):
        tools = [ICONWELD] + list(OTHER_BUILDS)
        return tools + [PNGTOPAM] if shutil.which("pngtopam") else tools
    if compress is not None:
        tools = [ICONWELD] + list(OTHER_BUILDS)
        netpbm = shutil.which("bmptopnm") and shutil.which("pnmtopalm") and (
            depth is None or shutil.which("pnmremap"))
        return tools + [NETPBM] if netpbm and compress != "best" else tools
    if case_name in ("icons-20", "icons-15"):
        tools = [ICONWELD] + list(OTHER_BUILDS)
        return tools + [MAGICK] if os.access(IMAGEMAGICK, os.X_OK) else tools
    tools = [ICONWELD] + list(OTHER_BUILDS)
    if len(files) == 1:
        tools.append(DD)
    if shutil.which("bmptopnm") and shutil.which("pnmtopalm"):
        tools.append(NETPBM)
    if depth is not None and NETPBM in tools and (
            case_name in NETPBM_TOO_SLOW or (depth != 16 and not shutil.which("pnmremap"))):
        tools.remove(NETPBM)
    if os.access(IMAGEMAGICK, os.X_OK) and case_name != "icons" and depth is None:
        tools.append(MAGICK)
    return tools


def netpbm_script(files, path, flags):
    """One bmptopnm | pnmtopalm pipeline per picture, at the picture's own depth; -offset chains
    each record to the next, as the family file does."""
    with open(path, "w") as script:
        for i, f in enumerate(files):
            offset = " -offset" if i + 1 < len(files) else ""
            script.write("bmptopnm -quiet '%s' | pnmtopalm -depth=%d%s%s\n"
                         % (f, bit_count(f), "".join(" " + f for f in flags), offset))


def settings_for(depth, compress, extra=()):
    """iconweld's settings for a case, put before every input."""
    settings = [] if compress is None else ["--compress", compress]
    return settings + ([] if depth is None else ["--depth", str(depth)]) + list(extra)


def command(tool, files, out, case_name, depth, compress=None, extra=()):
    """The measure arguments after the executable: where standard output goes, then the
    command."""
    settings = settings_for(depth, compress, extra)
    # pnmtopalm's flag for the method; best has none and is not run.
    flags = [] if compress is None else ["-%s_compression" % compress]
    if tool == CAT:
        return [out, "cat"] + files
    if tool == ICONWELD:
        return ["-", os.path.join(BUILD, "iconweld")] + settings + files + [out]
    if tool in OTHER_BUILDS:
        return ["-", OTHER_BUILDS[tool]] + settings + files + [out]
    if tool == DD:
        return ["-", "dd", "if=" + files[0], "of=" + out, "bs=512K", "status=none"]
    if tool == NETPBM and depth == 16:
        # Every colour is kept as RGB565: nothing to remap.
        return [out, "bmptopnm", "-quiet", files[0], "|", "pnmtopalm", "-depth=16"] + flags
    if tool == NETPBM and depth is not None:
        return [out, "bmptopnm", "-quiet", files[0], "|", "pnmremap", "-quiet", "-nofloyd",
                "-mapfile=" + MAPS[depth], "|", "pnmtopalm", "-depth=%d" % depth] + flags
    if tool == NETPBM:
        if len(files) == 1:
            return [out, "bmptopnm", "-quiet", files[0], "|", "pnmtopalm",
                    "-depth=%d" % bit_count(files[0])] + flags
        script = os.path.join(WORK, case_name + "-netpbm.sh")
        netpbm_script(files, script, flags)
        return [out, "sh", script]
    if tool == MAGICK:
        return ["-", IMAGEMAGICK] + files + ["PALM:" + out]
    if tool == PNGTOPAM:
        # Decoding alone, the picture and its alpha as a PAM, to /dev/null.
        return ["-", "pngtopam", "-alphapam", files[0]]
    raise ValueError(tool)


def output_path(tool):
    return os.path.join(WORK, "out-" + "".join(c if c.isalnum() else "-" for c in tool))


def measure(tool, files, case_name, depth, compress=None, extra=()):
    out = output_path(tool)
    if os.path.exists(out):
        # A fresh file every run: rewriting a file truncated to zero makes ext4 start writing
        # it back at close, a cost that would fall on whichever command came next.
        os.unlink(out)
    argv = [os.path.join(BUILD, "measure")] + command(tool, files, out, case_name, depth,
                                                      compress, extra)
    run = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if run.returncode != 0:
        sys.exit("measure failed: %s\n%s" % (" ".join(argv), run.stderr))
    wall, user, system, rss_sum, _, status = run.stdout.split()
    return {"wall": float(wall), "cpu": float(user) + float(system), "rss": int(rss_sum),
            "status": int(status), "stderr": run.stderr.strip(),
            "out_bytes": os.path.getsize(out) if os.path.exists(out) else 0}


def same_pixels(a, b):
    """Whether two single-record files hold the same bytes after the 16-byte header (the
    version byte may differ: netpbm writes 1 where iconweld writes 2 at 8 bits), and how many
    bytes differ."""
    differ = 0
    with open(a, "rb") as fa, open(b, "rb") as fb:
        fa.seek(16)
        fb.seek(16)
        while True:
            x, y = fa.read(1 << 20), fb.read(1 << 20)
            if not x and not y:
                break
            if x != y:
                differ += sum(1 for i, j in zip(x, y) if i != j) + abs(len(x) - len(y))
    return differ


def record_bytes(pixel_bytes):
    """The length of a record of 16 header bytes and these pixel bytes (size word included),
    with neither colour table nor direct-colour block, filled to 4 bytes."""
    return (16 + pixel_bytes + 3) // 4 * 4


def compression_sizes(files, depth, compress):
    """From one untimed run of iconweld with the case's settings and one without --compress, the
    messages read: the family file's size, where the size word refused a picture the size its
    record would have had from the message, what best chose, and the uncompressed size."""
    out = os.path.join(WORK, "sizes.bin")

    def run(settings):
        if os.path.exists(out):
            os.unlink(out)
        done = subprocess.run([os.path.join(BUILD, "iconweld")] + settings + files + [out],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        return done.returncode, done.stdout, os.path.getsize(out) if os.path.exists(out) else 0

    status, messages, size = run(settings_for(depth, compress))
    refusals = [int(n) for n in SIZE_WORD_REFUSAL.findall(messages)]
    chose = {}
    for method in re.findall(r", (?:compressed with )?(\w+) \(the shortest\)", messages):
        chose[method] = chose.get(method, 0) + 1
    plain_status, _, plain = run(settings_for(depth, None))
    if plain_status != 0:
        sys.exit("iconweld refused the pictures uncompressed: %s" % " ".join(files[:3]))
    return {"status": status, "family_bytes": size + sum(record_bytes(n) for n in refusals),
            "size_word_refusals": refusals, "best_chose": chose, "uncompressed_bytes": plain}


def run_case(case_name, files, rounds, peer_rounds, depth, compress=None, extra=()):
    tools = [t for t in tools_for(case_name, files, depth, compress)
             if peer_rounds > 0 or t not in PEERS]
    sizes = None
    # The exit status each tool's runs must end with: 1 for iconweld (and the other builds) where
    # its size word refuses the picture, since the counting pass that decides it is measured.
    expected = {tool: 0 for tool in [CAT] + tools}
    if compress is not None:
        sizes = compression_sizes(files, depth, compress)
        if sizes["size_word_refusals"]:
            for build_label in [ICONWELD] + list(OTHER_BUILDS):
                expected[build_label] = sizes["status"]
    refused = {}
    for tool in [CAT] + tools:  # warm the page cache and see who refuses the input
        first = measure(tool, files, case_name, depth, compress, extra)
        # pngtopam writes to /dev/null, so its status alone tells.
        wrote_nothing = first["out_bytes"] == 0 and tool != PNGTOPAM
        if first["status"] != expected[tool] or (wrote_nothing and expected[tool] == 0):
            lines = first["stderr"].replace(ROOT + "/", "").splitlines()
            refused[tool] = "exit status %d%s" % (first["status"],
                                                  ": " + lines[0] if lines else "")
    runs = {tool: [] for tool in [CAT] + tools}
    ratios = {tool: {"cpu": [], "wall": []} for tool in tools}
    for r in range(rounds):
        for tool in tools:
            if tool in refused or (tool in PEERS and r >= peer_rounds):
                continue
            floor = measure(CAT, files, case_name, depth, compress, extra)
            result = measure(tool, files, case_name, depth, compress, extra)
            if result["status"] != expected[tool]:
                sys.exit("%s failed on %s: %s" % (tool, case_name, result["stderr"]))
            runs[CAT].append(floor)
            runs[tool].append(result)
            ratios[tool]["cpu"].append(result["cpu"] / max(floor["cpu"], 1e-6))
            ratios[tool]["wall"].append(result["wall"] / max(floor["wall"], 1e-6))
    summary = {}
    for tool, results in runs.items():
        if tool in refused:
            summary[tool] = {"refused": refused[tool]}
            continue
        summary[tool] = {
            "runs": len(results),
            "cpu": statistics.median(r["cpu"] for r in results),
            "wall": statistics.median(r["wall"] for r in results),
            "rss": max(r["rss"] for r in results),
            "out_bytes": results[-1]["out_bytes"],
        }
        if tool != CAT:
            summary[tool]["cpu_ratio"] = statistics.median(ratios[tool]["cpu"])
            summary[tool]["wall_ratio"] = statistics.median(ratios[tool]["wall"])
    if compress is None and depth is not None and NETPBM in tools and NETPBM not in refused:
        summary[NETPBM]["bytes_differing"] = same_pixels(output_path(ICONWELD),
                                                          output_path(NETPBM))
    if sizes is not None and ICONWELD not in refused:
        summary[ICONWELD].update(sizes)
    yardstick = summary.get(PNGTOPAM, {}).get("cpu")
    if yardstick:
        for build_label in [ICONWELD] + list(OTHER_BUILDS):
            if "cpu" in summary[build_label]:
                summary[build_label]["cpu_over_pngtopam"] = summary[build_label]["cpu"] / yardstick
    if case_name in NETPBM_TOO_SLOW and shutil.which("pnmremap"):
        summary[NETPBM] = {"note": NETPBM_TOO_SLOW_NOTE}
    if case_name == "icons" and os.access(IMAGEMAGICK, os.X_OK):
        summary[MAGICK] = {"note": "not run on 1,000 pictures: see the 20- and 15-icon families"}
    return summary


def print_tables(results, info):
    print("## Machine\n")
    for key, value in info.items():
        print("- %s: %s" % (key, value))
    copying = [case for case in results if case["compress"] is None and not case["png"]]
    if not copying:
        return
    print("\n## Figures\n")
    print("Medians over the runs; ratios are medians of per-pair ratios to the cat run just "
          "before; peak RSS is the largest seen (summed over a pipeline's processes).\n")
    print_figure_rows(copying)


def print_figure_rows(results):
    print("| case | tool | runs | CPU ms | CPU / cat | wall ms | wall / cat | peak RSS KiB |")
    print("|---|---|---:|---:|---:|---:|---:|---:|")
    for case in results:
        for tool in TOOL_ORDER:
            s = case["tools"].get(tool)
            if s is None:
                continue
            if "refused" in s or "note" in s:
                note = "refused, " + s["refused"] if "refused" in s else s["note"]
                print("| %s | %s | | %s | | | | |" % (case["label"], tool, note.replace("|", "/")))
                continue
            print("| %s | %s | %d | %.1f | %s | %.1f | %s | %d |" % (
                case["label"], tool, s["runs"], s["cpu"] * 1e3,
                "%.2f" % s["cpu_ratio"] if "cpu_ratio" in s else "1",
                s["wall"] * 1e3, "%.2f" % s["wall_ratio"] if "wall_ratio" in s else "1",
                s["rss"]))


def print_peer_ratios(results):
    """For the depth conversions: netpbm's CPU and wall time over iconweld's, and whether the
    two wrote the same pixels."""
    results = [case for case in results if not case["png"]]
    if not any(case["depth"] is not None and case["compress"] is None for case in results):
        return
    print("\n## Depth conversions: netpbm against iconweld\n")
    print("| case | netpbm CPU / iconweld CPU | netpbm wall / iconweld wall | netpbm peak RSS KiB "
          "| pixel bytes differing |")
    print("|---|---:|---:|---:|---:|")
    for case in results:
        if case["depth"] is None or case["compress"] is not None:
            continue
        mine, peer = case["tools"][ICONWELD], case["tools"].get(NETPBM)
        if peer is None:
            print("| %s | not installed | | | |" % case["label"])
        elif "refused" in peer:
            print("| %s | refused, %s | | | |" % (case["label"], peer["refused"].replace("|", "/")))
        elif "note" in peer:
            print("| %s | %s | | | |" % (case["label"], peer["note"]))
        else:
            print("| %s | %.1f | %.1f | %d | %d |" % (
                case["label"], peer["cpu"] / mine["cpu"], peer["wall"] / mine["wall"],
                peer["rss"], peer["bytes_differing"]))


def print_compression(results):
    """The compression cases: times as in the figures, then the family files' sizes."""
    results = [case for case in results if case["compress"] is not None]
    if not results:
        return
    print("\n## Compression\n")
    print_figure_rows(results)
    print("\nThe family file of each case: its size, against iconweld's without --compress, and "
          "netpbm's with the same method. Where the size word refused the picture, the size is "
          "the record the message's count makes, marked \"refused\".\n")
    print("| case | iconweld bytes | / uncompressed | netpbm bytes | iconweld - netpbm | "
          "what iconweld did |")
    print("|---|---:|---:|---:|---:|---|")
    for case in results:
        mine, peer = case["tools"][ICONWELD], case["tools"].get(NETPBM)
        if "family_bytes" not in mine:
            print("| %s | refused | | | | %s |" % (case["label"], mine.get("refused", "")))
            continue
        size = mine["family_bytes"]
        did = []
        if mine["size_word_refusals"]:
            did.append("refused: compressed pixels of %s bytes do not fit the size word"
                       % ", ".join("{:,}".format(n) for n in mine["size_word_refusals"]))
        if mine["best_chose"]:
            did.append("chose " + ", ".join("%s %d" % (m, n)
                                            for m, n in sorted(mine["best_chose"].items())))
        if peer is None:
            peer_text, ratio = ("no such method" if case["compress"] == "best" else
                                "not installed"), ""
        elif "refused" in peer:
            peer_text, ratio = "refused, " + peer["refused"].replace("|", "/"), ""
        else:
            peer_text, ratio = "{:,}".format(peer["out_bytes"]), "{:+,}".format(
                size - peer["out_bytes"])
        print("| %s | %s%s | %.3f | %s | %s | %s |" % (
            case["label"], "{:,}".format(size), " (refused)" if mine["size_word_refusals"] else "",
            size / max(mine["uncompressed_bytes"], 1), peer_text, ratio, "; ".join(did)))


def print_png(results):
    """The PNG cases: times as in the figures, with each run's CPU time over pngtopam's."""
    results = [case for case in results if case["png"]]
    if not results:
        return
    print("\n## PNG input\n")
    print("pngtopam -alphapam decodes the same file to /dev/null; CPU / pngtopam is the median "
          "CPU time over pngtopam's median CPU time.\n")
    print("| case | tool | runs | CPU ms | CPU / cat | CPU / pngtopam | wall ms | peak RSS KiB | "
          "output bytes |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|")
    for case in results:
        for tool in TOOL_ORDER:
            s = case["tools"].get(tool)
            if s is None:
                continue
            if "refused" in s:
                print("| %s | %s | | refused, %s | | | | | |"
                      % (case["label"], tool, s["refused"].replace("|", "/")))
                continue
            over = ("%.2f" % s["cpu_over_pngtopam"] if "cpu_over_pngtopam" in s else
                    "1" if tool == PNGTOPAM else "")
            print("| %s | %s | %d | %.1f | %s | %s | %.1f | %d | %s |" % (
                case["label"], tool, s["runs"], s["cpu"] * 1e3,
                "%.2f" % s["cpu_ratio"] if "cpu_ratio" in s else "1", over, s["wall"] * 1e3,
                s["rss"], "{:,}".format(s["out_bytes"]) if tool not in (PNGTOPAM, CAT) else ""))


def check_targets(results):
    by_name = {case["name"]: case["tools"] for case in results}
    lines = []
    for build_label in [ICONWELD] + list(OTHER_BUILDS):
        for name, limit in TARGETS_CPU.items():
            if name not in by_name:
                continue  # not run (--cases)
            s = by_name[name][build_label]
            lines.append(("met" if s["cpu_ratio"] <= limit else "MISSED",
                          "%s: %s CPU / cat = %.2f (target at most %.1f)"
                          % (name, build_label, s["cpu_ratio"], limit)))
        for name, limit in TARGETS_PNG.items():
            if name not in by_name:
                continue  # not run (--cases)
            s = by_name[name][build_label]
            if "cpu_over_pngtopam" not in s:
                why = "refused the input" if "refused" in s else "pngtopam did not run"
                lines.append(("MISSED", "%s: %s CPU / pngtopam CPU not measured: %s (target at "
                              "most %.1f)" % (name, build_label, why, limit)))
                continue
            lines.append(("met" if s["cpu_over_pngtopam"] <= limit else "MISSED",
                          "%s: %s CPU / pngtopam CPU = %.2f (target at most %.1f)"
                          % (name, build_label, s["cpu_over_pngtopam"], limit)))
        for case in results:
            if "rss" not in case["tools"][build_label]:
                lines.append(("MISSED", "%s: %s peak RSS not measured: it refused the input"
                              % (case["name"], build_label)))
                continue
            if "rss" not in by_name[case["baseline"]][build_label]:
                lines.append(("MISSED", "%s: %s peak RSS %d KiB, not compared: it refused the "
                              "%s input" % (case["name"], build_label,
                                            case["tools"][build_label]["rss"], case["baseline"])))
                continue
            rss = case["tools"][build_label]["rss"]
            small = by_name[case["baseline"]][build_label]["rss"]
            ok = rss < MEMORY_LIMIT_KIB and rss - small <= MEMORY_GROWTH_KIB
            lines.append(("met" if ok else "MISSED",
                          "%s: %s peak RSS %d KiB (under %d, and within %d of the %s "
                          "input's %d)" % (case["name"], build_label, rss, MEMORY_LIMIT_KIB,
                                           MEMORY_GROWTH_KIB, case["baseline"], small)))
    print("\n## Targets\n")
    for verdict, text in lines:
        print("- %s: %s" % (verdict, text))


def write_svg(results, path):
    """CPU time against input size, both on log scales: one line per tool through the single
    pictures, and a hollow square for the 1,000-icon family at its total size."""
    width, height = 740, 500
    left, right, top, bottom = 70, 170, 30, 90
    x_lo, x_hi = 2.5, 8.0   # log10 bytes: 316 B .. 100 MB
    y_lo, y_hi = -3.5, 2.0  # log10 seconds: 0.3 ms .. 100 s
    plot_bottom = height - bottom

    def px(size):
        return left + (math.log10(size) - x_lo) / (x_hi - x_lo) * (width - left - right)

    def py(seconds):
        v = min(max(math.log10(max(seconds, 1e-6)), y_lo), y_hi)
        return plot_bottom - (v - y_lo) / (y_hi - y_lo) * (plot_bottom - top)

    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
           'font-family="sans-serif" font-size="12">' % (width, height),
           '<rect width="100%" height="100%" fill="white"/>',
           '<text x="%d" y="18" font-size="14">CPU time (user + system, median) against input '
           'size</text>' % left]
    for e in range(3, 9):
        x = px(10 ** e)
        out.append('<line x1="%.1f" y1="%d" x2="%.1f" y2="%d" stroke="#e4e4e4"/>'
                   % (x, top, x, plot_bottom))
        label = {3: "1 KB", 4: "10 KB", 5: "100 KB", 6: "1 MB", 7: "10 MB", 8: "100 MB"}[e]
        out.append('<text x="%.1f" y="%d" text-anchor="middle">%s</text>'
                   % (x, plot_bottom + 16, label))
    for e in range(-3, 3):
        y = py(10 ** e)
        out.append('<line x1="%d" y1="%.1f" x2="%d" y2="%.1f" stroke="#e4e4e4"/>'
                   % (left, y, width - right, y))
        label = {-3: "1 ms", -2: "10 ms", -1: "100 ms", 0: "1 s", 1: "10 s", 2: "100 s"}[e]
        out.append('<text x="%d" y="%.1f" text-anchor="end">%s</text>' % (left - 6, y + 4, label))
    results = [case for case in results if case["depth"] is None and case["compress"] is None]
    tagged = sorted((case["bytes"], case["tag"]) for case in results if case["tag"])
    for row, (size, tag) in enumerate(tagged):
        # One row per case, so that tags of neighbouring sizes do not overlap.
        x = px(size)
        out.append('<line x1="%.1f" y1="%d" x2="%.1f" y2="%d" stroke="#aaa" '
                   'stroke-dasharray="3,3"/>' % (x, top, x, plot_bottom))
        anchor = "end" if x > (left + width - right) / 2 else "start"
        out.append('<text x="%.1f" y="%d" font-size="11" fill="#555" text-anchor="%s">%s</text>'
                   % (x - 4 if anchor == "end" else x + 4,
                      plot_bottom - 6 - 13 * (len(tagged) - 1 - row), anchor, tag))
    out.append('<rect x="%d" y="%d" width="%d" height="%d" fill="none" stroke="#333"/>'
               % (left, top, width - left - right, plot_bottom - top))
    out.append('<text x="%d" y="%d" text-anchor="middle">input size (log scale)</text>'
               % ((left + width - right) // 2, plot_bottom + 34))

    legend_y = top + 10
    for tool in TOOL_ORDER:
        points, family = [], None
        for case in results:
            s = case["tools"].get(tool)
            if s is None or "cpu" not in s:
                continue
            if case["name"] == "icons":
                family = (case["bytes"], s["cpu"])
            elif case["files"] == 1:
                points.append((case["bytes"], s["cpu"]))
        if not points and family is None:
            continue
        colour = COLOURS[tool]
        points.sort()
        if len(points) > 1:
            out.append('<polyline fill="none" stroke="%s" stroke-width="2" points="%s"/>'
                       % (colour, " ".join("%.1f,%.1f" % (px(b), py(c)) for b, c in points)))
        for b, c in points:
            out.append('<circle cx="%.1f" cy="%.1f" r="3.5" fill="%s"/>' % (px(b), py(c), colour))
        if family is not None:
            out.append('<rect x="%.1f" y="%.1f" width="8" height="8" fill="white" stroke="%s" '
                       'stroke-width="2"/>' % (px(family[0]) - 4, py(family[1]) - 4, colour))
        out.append('<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="%s" stroke-width="2"/>'
                   % (width - right + 12, legend_y, width - right + 32, legend_y, colour))
        out.append('<text x="%d" y="%d">%s</text>' % (width - right + 38, legend_y + 4, tool))
        legend_y += 20
    out.append('<rect x="%d" y="%d" width="8" height="8" fill="white" stroke="#333" '
               'stroke-width="2"/>' % (width - right + 18, legend_y))
    out.append('<text x="%d" y="%d">1,000-icon family</text>' % (width - right + 38, legend_y + 8))
    out.append('<text x="%d" y="%d">(total input size)</text>'
               % (width - right + 38, legend_y + 22))

    missing = ["%s on %s" % (tool, case["tag"]) for case in results if case["tag"]
               for tool in TOOL_ORDER if "refused" in case["tools"].get(tool, {})]
    if missing:
        out.append('<text x="%d" y="%d" font-size="11" fill="#555">Refused the input, so not '
                   'drawn: %s.</text>' % (left, plot_bottom + 56, "; ".join(missing)))
    out.append('<text x="%d" y="%d" font-size="11" fill="#555">ImageMagick was not run on the '
               '1,000 icons; the 20- and 15-icon families in doc/benchmarks.md stand in.</text>'
               % (left, plot_bottom + 72))
    out.append("</svg>")
    with open(path, "w") as svg:
        svg.write("\n".join(out) + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=31,
                        help="paired runs of iconweld and dd (default 31)")
    parser.add_argument("--peer-rounds", type=int, default=3,
                        help="paired runs of netpbm and ImageMagick (default 3)")
    parser.add_argument("--svg", default=os.path.join(ROOT, "doc", "benchmark-cpu.svg"))
    parser.add_argument("--also", action="append", default=[], metavar="LABEL=PATH",
                        help="also measure another build of iconweld, run like iconweld")
    parser.add_argument("--cases", metavar="PATTERN",
                        help="only the cases whose names match this shell pattern (c-* for "
                             "compression, png-* for PNG input), and those their memory is "
                             "compared with")
    args = parser.parse_args()
    for item in args.also:
        label, _, path = item.partition("=")
        if not label or not os.access(path, os.X_OK) or label in TOOL_ORDER:
            sys.exit("--also wants LABEL=PATH of an executable, with a new label: " + item)
        OTHER_BUILDS[label] = os.path.abspath(path)
        COLOURS[label] = OTHER_COLOURS[(len(OTHER_BUILDS) - 1) % len(OTHER_COLOURS)]
        TOOL_ORDER.insert(len(OTHER_BUILDS), label)

    build()
    os.makedirs(WORK, exist_ok=True)
    info = machine()
    inputs = make_inputs()
    results = []
    MAPS[8] = write_map(os.path.join(ROOT, "palettes", "palm-os-8bit.gpl"),
                        os.path.join(WORK, "palm-os-8bit.ppm"))
    MAPS[2] = write_map(os.path.join(ROOT, "palettes", "grey-2bit.gpl"),
                        os.path.join(WORK, "grey-2bit.pgm"))
    MAPS[4] = write_map(os.path.join(ROOT, "palettes", "grey-4bit.gpl"),
                        os.path.join(WORK, "grey-4bit.pgm"))
    chosen = cases(inputs)
    if args.cases:
        wanted = {c[0] for c in chosen if fnmatch.fnmatchcase(c[0], args.cases)}
        wanted |= {c[5] for c in chosen if c[0] in wanted}
        chosen = [c for c in chosen if c[0] in wanted]
    for name, label, tag, files, depth, baseline, compress, extra in chosen:
        print("measuring %s ..." % label, file=sys.stderr, flush=True)
        results.append({"name": name, "label": label, "tag": tag, "files": len(files),
                        "bytes": sum(os.path.getsize(f) for f in files), "depth": depth,
                        "baseline": baseline, "compress": compress, "png": is_png(files),
                        "tools": run_case(name, files, args.rounds, args.peer_rounds, depth,
                                          compress, extra)})
    print_tables(results, info)
    print_peer_ratios(results)
    print_compression(results)
    print_png(results)
    check_targets(results)
    with open(os.path.join(WORK, "results.json"), "w") as f:
        json.dump({"machine": info, "cases": results}, f, indent=1)
    if args.cases:
        # A chart of some of the cases would replace the whole one.
        print("\nNo chart with --cases; figures also in %s"
              % os.path.relpath(os.path.join(WORK, "results.json"), ROOT))
        return
    os.makedirs(os.path.dirname(os.path.abspath(args.svg)), exist_ok=True)
    write_svg(results, args.svg)
    print("\nChart: %s; figures also in %s" % (os.path.relpath(args.svg, ROOT),
                                              os.path.relpath(os.path.join(WORK, "results.json"),
                                                              ROOT)))


if __name__ == "__main__":
    main()
