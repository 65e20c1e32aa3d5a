"""The program on PGM and PNG files written by numpy and scikit-image, its
results against numpy's own count and mean. Exit status 77 (skipped) where
numpy or scikit-image is missing."""

import json
import os
import subprocess
import sys
import tempfile

try:
    import numpy as np
    import skimage.data
    import skimage.io
except ImportError as missing:
    print(f"skipped: {missing}")
    sys.exit(77)

program = sys.argv[1]
png = sys.argv[2:] != ["no-png"]  # whether the program was built with PNG support


def measured(path, *options):
    run = subprocess.run([program, "--format=json", *options, path], capture_output=True)
    assert run.returncode == 0, run.stderr
    return json.loads(run.stdout)


def expected(pixels, value):
    rows, cols = np.nonzero(pixels == value)
    if len(rows) == 0:
        return 0, None, None
    # The library's mean, rounded to float32; the program prints enough digits
    # to give the same float32 back.
    return len(rows), np.float32(cols.mean()), np.float32(rows.mean())


def read(got):
    x = None if got["x"] is None else np.float32(got["x"])
    y = None if got["y"] is None else np.float32(got["y"])
    return got["area"], x, y


def every(path, pixels, maxval):
    """Every value of the file as the program reads it is the array's."""
    run = subprocess.run([program, "--format=json", "--every-value", path], capture_output=True)
    assert run.returncode == 0 and run.stderr == b"", run
    rows = [json.loads(line) for line in run.stdout.splitlines()]
    assert [row["value"] for row in rows] == [int(v) for v in np.unique(pixels)], path
    for row in rows:
        assert row["maxval"] == maxval, (path, row)
        assert read(row) == expected(pixels, row["value"]), (path, row)


def check(path, pixels, value, *options):
    got = measured(path, f"--value={value}", *options)
    assert (got["rows"], got["cols"]) == pixels.shape, (path, got)
    assert read(got) == expected(pixels, value), (path, value, got)


with tempfile.TemporaryDirectory() as folder:
    coins = skimage.data.coins()  # 303 x 384, 8-bit grey
    values = [int(v) for v in (coins[0, 0], coins[150, 200], np.median(coins))]

    pgm = os.path.join(folder, "coins.pgm")
    with open(pgm, "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (coins.shape[1], coins.shape[0]) + coins.tobytes())
    png_file = os.path.join(folder, "coins.png")
    skimage.io.imsave(png_file, coins, check_contrast=False)
    raw = os.path.join(folder, "coins.raw")
    coins.tofile(raw)
    for value in values:
        check(pgm, coins, value)
        if png:
            check(png_file, coins, value)
        check(raw, coins, value, "--size=303x384")
        check(pgm, coins, value, "--threads=3")

    # A region: the counts of the slice, in the whole image's indices.
    got = measured(pgm, f"--value={values[1]}", "--region=100,50,199,249")
    sub = np.zeros_like(coins, dtype=bool)
    sub[100:200, 50:250] = coins[100:200, 50:250] == values[1]
    assert read(got) == expected(sub.astype(np.uint8), 1), got

    # Small maxvals (odd: no halves to round) as scikit-image reads them,
    # scaled to 0..255, every value.
    for maxval in (1, 7, 15):
        small = os.path.join(folder, f"maxval{maxval}.pgm")
        levels = (coins.astype(np.uint32) * (maxval + 1) // 256).astype(np.uint8)
        with open(small, "wb") as f:
            f.write(b"P5\n%d %d\n%d\n" % (coins.shape[1], coins.shape[0], maxval) + levels.tobytes())
        every(small, skimage.io.imread(small), maxval)

    # 1-, 2- and 4-bit PNGs of ImageMagick and netpbm, where installed, as
    # scikit-image (and OpenCV, where installed) read them.
    if png:
        try:
            import cv2
        except ImportError:
            cv2 = None
        mask = os.path.join(folder, "mask.pgm")
        with open(mask, "wb") as f:
            binary = np.where(coins > 100, 255, 0).astype(np.uint8)
            f.write(b"P5\n%d %d\n255\n" % (coins.shape[1], coins.shape[0]) + binary.tobytes())
        made = [(f"pnmtopng {mask} > {folder}/pnm1.png", "pnm1.png", 1)]
        for depth in (1, 2, 4):
            made.append((f"convert {pgm} -depth {depth} {folder}/im{depth}.png", f"im{depth}.png",
                         2 ** depth - 1))
        for command, name, maxval in made:
            if subprocess.run(command, shell=True, capture_output=True).returncode != 0:
                print(f"skipped: {command}")
                continue
            path = os.path.join(folder, name)
            every(path, skimage.io.imread(path), maxval)
            if cv2 is not None:
                every(path, cv2.imread(path, cv2.IMREAD_UNCHANGED), maxval)

    # 16 bits: measured as stored (files16_test.py tests them in full).
    if not png:
        print("ok: PGM and raw files of numpy and scikit-image (built without PNG support)")
        sys.exit(0)
    deep = os.path.join(folder, "deep.png")
    wide = coins.astype(np.uint16) * 257
    skimage.io.imsave(deep, wide, check_contrast=False)
    for value in (0, int(wide[150, 200]), 65535):
        assert read(measured(deep, f"--value={value}")) == expected(wide, value), value

print("ok: PGM, PNG and raw files of numpy and scikit-image")
