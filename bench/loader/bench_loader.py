#!/usr/bin/python3
"""Instructions the loader executes from its entry to the hand-off, in the
emulator, split into the decoder and the rest, for a small and a full-size
kernel image; with the same decoder's decoded bytes per instruction on the
host build, measured with callgrind in the same run, as the reference.

    /usr/bin/python3 bench/loader/bench_loader.py [--build build/host] [--full-size BYTES]

Needs the host build (make build). Exits 1 if the loader's own work
(everything but the decoder) exceeds 2% of the whole on the full-size image.
"""

import argparse
import json
import os
import random
import re
import subprocess
import sys
import tempfile
import time

# Run by hand: the emulator's interface is not on the path as under CTest.
TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(TOP, "sim", "loader"))
import loader_emu  # noqa: E402

LIMIT_SHARE = 0.02


def kernel_image(standin, size, seed):
    """The stand-in kernel followed by data shaped like a kernel image: code
    and text that compress well, and an already compressed archive that
    does not (the real one packs to about 62%)."""
    rng = random.Random(seed)
    out = bytearray(standin)
    words = [b"%08x" % rng.getrandbits(32) for _ in range(4096)]
    while len(out) < size:
        kind = rng.randrange(10)
        if kind < 5:    # instruction-like words with a small vocabulary
            out += b"".join(rng.choice(words[:512]) for _ in range(256))
        elif kind < 8:  # strings and tables
            out += b"".join(b"sym_%s %d\n" % (rng.choice(words), rng.randrange(1000)) for _ in range(64))
        else:           # compressed payload
            out += rng.randbytes(rng.randrange(1024, 16384))
    return bytes(out[:size])


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, **kw)


def measure(build, name, kernel, tmp):
    img = os.path.join(tmp, name + ".img")
    lz = os.path.join(tmp, name + ".lzma")
    with open(img, "wb") as f:
        f.write(kernel)
    t = time.time()
    run(["lzma_alone", "e", img, lz, "-lc1", "-lp2", "-pb2", "-d21"])
    t_compress = time.time() - t
    elf = os.path.join(tmp, name + ".elf")
    binf = os.path.join(tmp, name + ".bin")
    cross = os.path.join(build, "loader-cross")
    run(["sh", os.path.join(TOP, "loader", "link-loader.sh"), os.path.join(cross, "libloader.a"),
         os.path.join(cross, "loader.ld"), lz, elf, binf])
    with open(binf, "rb") as f:
        image = f.read()

    emu = loader_emu.LoaderEmu(image, args=(1, 2, 3, 4), symbols=loader_emu.elf_symbols(elf))
    t = time.time()
    res = emu.run(stop_at_handoff=True, watch_cache=False, limit=20_000_000_000)
    t_emu = time.time() - t
    if res.stop != "handoff" or emu.read(loader_emu.KERNEL_LOAD_ADDRESS, len(kernel)) != kernel:
        raise SystemExit("%s: no good boot in the emulator (%s)" % (name, res.stop))
    total, decoder = res.handoff_instructions
    startup = res.main_entry["instructions"]

    # The reference: the same decoder and adapter, host build, callgrind
    # counting inside the one-call decoder only.
    out = os.path.join(tmp, name + ".callgrind")
    run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, "--collect-atstart=no",
         "--toggle-collect=LzmaDecode*", os.path.join(build, "bin", "loader_lzma_decode"), lz])
    with open(out) as f:
        host = int(re.search(r"^(?:summary|totals): (\d+)", f.read(), re.M).group(1))

    return {
        "image": name, "kernel_bytes": len(kernel), "stream_bytes": os.path.getsize(lz),
        "loader_image_bytes": len(image),
        "instructions_total": total, "instructions_decoder": decoder, "instructions_rest": total - decoder,
        "instructions_startup": startup, "rest_share": (total - decoder) / total,
        "bytes_per_instruction_emulated_decoder": len(kernel) / decoder,
        "bytes_per_instruction_emulated_total": len(kernel) / total,
        "host_decoder_instructions": host, "bytes_per_instruction_host_decoder": len(kernel) / host,
        "emulated_over_host": (len(kernel) / decoder) / (len(kernel) / host),
        "seconds_emulator": round(t_emu, 2), "seconds_compress": round(t_compress, 2),
    }


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(TOP, "build", "host"))
    ap.add_argument("--small-size", type=int, default=64 * 1024)
    ap.add_argument("--full-size", type=int, default=11_272_708)
    ap.add_argument("--json", help="write the figures here too")
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    os.environ["FW_BUILD"] = build
    with open(os.path.join(build, "sim", "loader", "standin_kernel.bin"), "rb") as f:
        standin = f.read()

    results = []
    with tempfile.TemporaryDirectory() as tmp:
        for name, size in (("small", a.small_size), ("full", a.full_size)):
            results.append(measure(build, name, kernel_image(standin, size, seed=size), tmp))

    print("%-6s %10s %10s %12s %12s %10s %10s %7s %9s %9s %6s" % (
        "image", "kernel B", "stream B", "instr all", "decoder", "rest", "start-up", "rest %",
        "B/ins emu", "B/ins host", "ratio"))
    for r in results:
        print("%-6s %10d %10d %12d %12d %10d %10d %6.3f%% %9.4f %9.4f %6.3f" % (
            r["image"], r["kernel_bytes"], r["stream_bytes"], r["instructions_total"],
            r["instructions_decoder"], r["instructions_rest"], r["instructions_startup"], 100 * r["rest_share"],
            r["bytes_per_instruction_emulated_decoder"], r["bytes_per_instruction_host_decoder"],
            r["emulated_over_host"]))
    if a.json:
        with open(a.json, "w") as f:
            json.dump(results, f, indent=2)
    full = results[-1]
    ok = full["rest_share"] <= LIMIT_SHARE
    print("loader's own work on the full-size image: %.3f%% of all instructions (limit %.0f%%): %s" % (
        100 * full["rest_share"], 100 * LIMIT_SHARE, "ok" if ok else "OVER"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
