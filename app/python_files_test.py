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

    # 16 bits: refused with how to convert.
    if not png:
        print("ok: PGM and raw files of numpy and scikit-image (built without PNG support)")
        sys.exit(0)
    deep = os.path.join(folder, "deep.png")
    skimage.io.imsave(deep, coins.astype(np.uint16) * 257, check_contrast=False)
    run = subprocess.run([program, deep], capture_output=True, text=True)
    assert run.returncode == 1 and "16-bit" in run.stderr and "convert" in run.stderr, run

print("ok: PGM, PNG and raw files of numpy and scikit-image")
