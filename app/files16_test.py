"""The program on 16-bit files and TIFF files written by tifffile, scikit-image,
netpbm, ImageMagick and libtiff's tiffcp, its results against numpy's own
count and mean of the same pixels. A tool that is missing is skipped with a
message; exit status 77 (skipped) where numpy, scikit-image or tifffile is.

Arguments: the program, then "png" or "no-png" and "tiff" or "no-tiff" as it
was built."""

import json
import os
import shutil
import subprocess
import sys
import tempfile

try:
    import numpy as np
    import skimage.data
    import skimage.io
    import tifffile
except ImportError as missing:
    print(f"skipped: {missing}")
    sys.exit(77)

program = sys.argv[1]
png = "no-png" not in sys.argv[2:]
tiff = "no-tiff" not in sys.argv[2:]


def run(*arguments):
    return subprocess.run([program, *arguments], capture_output=True, text=True)


def expected(pixels, value):
    rows, cols = np.nonzero(pixels == value)
    if len(rows) == 0:
        return 0, None, None
    # The library's mean, rounded to float32, as the program prints it.
    return len(rows), np.float32(cols.mean()), np.float32(rows.mean())


def read(row):
    x = None if row["x"] is None else np.float32(row["x"])
    y = None if row["y"] is None else np.float32(row["y"])
    return row["area"], x, y


# coins on 16 bits, its bytes unlike, with blocks of values on both sides of 255 and 32767.
# (Not v * 257, whose two bytes are alike: a swap would not show.)
coins = skimage.data.coins().astype(np.uint16) * 256 + skimage.data.coins() // 3
edges = [254, 255, 256, 257, 32766, 32767, 32768, 32769, 65535]
for k, v in enumerate(edges):
    coins[10 + 3 * k:12 + 3 * k, 20:20 + 5 * (k + 1)] = v
values = edges + [int(coins[150, 200]), 0, 1]


def same(path, pixels, *options, pages=None):
    """Each value's count and centroid, in json, are numpy's of the pixels
    (of each page, for a file of several)."""
    stack = pixels if pages else [pixels]
    for value in values:
        got = run("--format=json", f"--value={value}", *options, path)
        # A value above 255 of 8-bit pixels is warned of, once a page.
        warned = stack[0].dtype == np.uint8 and value > 255
        assert got.returncode == 0 and (got.stderr == "") != warned, (path, got)
        rows = [json.loads(line) for line in got.stdout.splitlines()]
        assert len(rows) == len(stack), (path, rows)
        for page, (row, image) in enumerate(zip(rows, stack)):
            assert row["page"] == page, row
            assert (row["rows"], row["cols"]) == image.shape, (path, row)
            assert read(row) == expected(image, value), (path, value, row, expected(image, value))


def every(path, pixels, *options):
    """--every-value gives numpy's count and centroid of each value present."""
    got = run("--format=json", "--every-value", *options, path)
    assert got.returncode == 0 and got.stderr == "", (path, got)
    rows = [json.loads(line) for line in got.stdout.splitlines()]
    present = np.unique(pixels)
    assert [row["value"] for row in rows] == present.tolist(), path
    for row in rows[:: max(1, len(rows) // 300)] + rows[-3:]:
        assert read(row) == expected(pixels, row["value"]), (path, row)


folder = tempfile.mkdtemp()
try:
    def at(name):
        return os.path.join(folder, name)

    def made(command):
        if subprocess.run(command, shell=True, cwd=folder, capture_output=True).returncode != 0:
            print(f"skipped: {command}")
            return False
        return True

    # PGM of maxval 65535, high byte first, binary and plain; raw both ways.
    with open(at("c.pgm"), "wb") as f:
        f.write(b"P5\n%d %d\n65535\n" % (coins.shape[1], coins.shape[0]) + coins.astype(">u2").tobytes())
    same(at("c.pgm"), coins)
    same(at("c.pgm"), coins, "--threads=3")
    coins.astype("<u2").tofile(at("c.raw"))
    coins.astype(">u2").tofile(at("cb.raw"))
    size = f"--size={coins.shape[0]}x{coins.shape[1]}"
    same(at("c.raw"), coins, size, "--bits=16")
    same(at("c.raw"), coins, size, "--bits=16", "--threads=2")
    same(at("cb.raw"), coins, size, "--bits=16", "--byte-order=big")
    every(at("c.pgm"), coins)
    every(at("c.raw"), coins, size, "--bits=16")
    every(at("cb.raw"), coins, size, "--bits=16", "--byte-order=big")
    # The objects of one value: their areas add up to numpy's count.
    for path, options in ((at("c.pgm"), []), (at("cb.raw"), [size, "--bits=16", "--byte-order=big"]),
                          (at("c.raw"), [size, "--bits=16"])):
        for value in (256, 32768, int(coins[150, 200])):
            got = run("--format=json", "--objects", f"--value={value}", *options, path)
            assert got.returncode == 0, got
            areas = [json.loads(line)["area"] for line in got.stdout.splitlines()]
            assert sum(areas) == expected(coins, value)[0], (path, value, areas)
    # The wrong byte order gives other pixels: the test would see a swap.
    swapped = run("--format=json", f"--value={coins[150, 200]}", size, "--bits=16", at("cb.raw"))
    assert read(json.loads(swapped.stdout)) != expected(coins, int(coins[150, 200])), swapped
    if made(f"pnmtoplainpnm {at('c.pgm')} > plain.pgm"):
        same(at("plain.pgm"), coins)
    # netpbm's pamdepth 65535 of an 8-bit PGM: samples times 257.
    eight = skimage.data.camera()
    with open(at("e.pgm"), "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (eight.shape[1], eight.shape[0]) + eight.tobytes())
    if made("pamdepth 65535 e.pgm > deep.pgm"):
        same(at("deep.pgm"), eight.astype(np.uint16) * 257)
    # pnmtopng keeps 16 bits where 8 would lose samples.
    if png and made("pnmtopng c.pgm > n.png"):
        same(at("n.png"), coins)
        assert skimage.io.imread(at("n.png")).dtype == np.uint16
    if png:
        skimage.io.imsave(at("s.png"), coins, check_contrast=False)
        same(at("s.png"), coins)
        assert (skimage.io.imread(at("s.png")) == coins).all()
    if made("convert c.pgm -depth 16 im.png"):
        if png:
            same(at("im.png"), coins)

    if not tiff:
        print("ok: 16-bit PGM, PNG and raw files (built without TIFF support)")
        sys.exit(0)

    # libtiff is loaded by the first TIFF file, as libpng by the first PNG:
    # a run of PGM files loads neither; one of TIFF files no libpng.
    def loaded(*arguments):
        got = subprocess.run([program, *arguments], capture_output=True, text=True,
                             env=dict(os.environ, LD_DEBUG="libs"))
        assert got.returncode == 0, got
        return {name for name in ("libtiff", "libpng", "libjpeg", "libz") if name in got.stderr}
    assert loaded(at("c.pgm"), at("c.pgm")) == set()
    tifffile.imwrite(at("t.tif"), coins)
    assert "libtiff" in loaded(at("t.tif")) and "libpng" not in loaded(at("t.tif"))

    # tifffile: strips and tiles, deflate, either byte order, several pages.
    tifffile.imwrite(at("t.tif"), coins)
    same(at("t.tif"), coins)
    tifffile.imwrite(at("tb.tif"), coins, byteorder=">", compression="zlib", rowsperstrip=7)
    same(at("tb.tif"), coins)
    every(at("tb.tif"), coins)
    tifffile.imwrite(at("tt.tif"), coins, tile=(64, 48), compression="zlib")
    same(at("tt.tif"), coins)
    stack = np.stack([coins, coins[::-1], 65535 - coins])
    tifffile.imwrite(at("pages.tif"), stack, photometric="minisblack")
    same(at("pages.tif"), stack, pages=True)
    eights = np.stack([eight, eight.T.copy()[: eight.shape[0], : eight.shape[1]]])
    tifffile.imwrite(at("pages8.tif"), eights, photometric="minisblack", compression="zlib")
    same(at("pages8.tif"), eights, pages=True)
    assert (tifffile.imread(at("pages.tif")) == stack).all()
    # skimage.io writes TIFF through tifffile too: its reading is compared.
    skimage.io.imsave(at("s.tif"), coins, check_contrast=False)
    assert (skimage.io.imread(at("s.tif")) == coins).all()
    same(at("s.tif"), coins)

    # ImageMagick: each compression and byte order; tiles by tiffcp.
    for compress in ("none", "lzw", "zip"):
        for endian in ("MSB", "LSB"):
            name = f"im-{compress}-{endian}.tif"
            if made(f"convert c.pgm -depth 16 -compress {compress} -endian {endian} {name}"):
                same(at(name), coins)
                if compress != "lzw":  # tifffile decodes LZW only with imagecodecs
                    assert (tifffile.imread(at(name)) == coins).all(), name
                if made(f"tiffcp -t -w 32 -l 48 -c {compress} {name} tiled-{name}"):
                    same(at(f"tiled-{name}"), coins)
    # A MinIsWhite page is measured as stored.
    tifffile.imwrite(at("white.tif"), coins, photometric="miniswhite")
    same(at("white.tif"), coins)

    # Colour, float and 32-bit: a refusal that names the command that makes
    # a 16-bit grey TIFF, which then reads; the other files still measured.
    colour = np.stack([coins, coins, coins], axis=-1)
    tifffile.imwrite(at("rgb.tif"), colour, photometric="rgb")
    tifffile.imwrite(at("float.tif"), coins.astype(np.float32) / 65535)
    tifffile.imwrite(at("wide.tif"), coins.astype(np.uint32) * 65537)
    for name, what in (("rgb.tif", "a colour (RGB) TIFF"), ("float.tif", "a floating-point TIFF"),
                       ("wide.tif", "a 32-bit TIFF")):
        got = run("--format=csv", at(name), at("t.tif"))
        assert got.returncode == 1, got
        assert got.stdout.count("\n") == 2 and "t.tif" in got.stdout, got
        assert got.stderr.startswith(f"objmeasure: cannot read {at(name)}: {what}; "), got
        command = got.stderr.split("convert it with: ")[1].strip()
        if shutil.which("convert") and made(command.replace("in.tif", name).replace("out.tif", "grey.tif")):
            converted = run("--format=json", at("grey.tif"))
            assert converted.returncode == 0, (name, converted)
finally:
    shutil.rmtree(folder)

print("ok: 16-bit PGM, PNG, raw and TIFF files against numpy")
