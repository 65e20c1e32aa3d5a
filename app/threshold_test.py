"""The program's ranges and thresholds on scikit-image's photographs: Otsu's
threshold (--threshold=otsu) against skimage.filters.threshold_otsu of the
same pixels, of the whole image and of a region, and what is measured of the
values above it (area, centroid, connected objects) against numpy and
skimage.measure.label; --value=LO..HI and --threshold=T against numpy. Exit
status 77 (skipped) where numpy or scikit-image is missing."""

import json
import os
import subprocess
import sys
import tempfile

try:
    import numpy as np
    import skimage.color
    import skimage.data
    import skimage.filters
    import skimage.measure
    import skimage.util
except ImportError as missing:
    print(f"skipped: {missing}")
    sys.exit(77)

program = sys.argv[1]


def write_pgm(path, pixels):
    with open(path, "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (pixels.shape[1], pixels.shape[0]) + pixels.tobytes())


def write_pgm16(path, pixels):
    with open(path, "wb") as f:
        f.write(b"P5\n%d %d\n65535\n" % (pixels.shape[1], pixels.shape[0]))
        f.write(pixels.astype(">u2").tobytes())


def rows_of(path, *options):
    got = subprocess.run([program, "--format=json", *options, path], capture_output=True)
    assert got.returncode == 0, got.stderr
    return [json.loads(line) for line in got.stdout.splitlines()]


def check_mask(got, mask, first_row=0, first_col=0):
    rows, cols = np.nonzero(mask)
    assert got["area"] == len(rows), (got["area"], len(rows))
    if len(rows) == 0:
        assert got["x"] is None and got["y"] is None, got
        return
    # The library's mean rounded to float32, printed to read back the same.
    assert np.float32(got["x"]) == np.float32(cols.mean() + first_col), (got, cols.mean())
    assert np.float32(got["y"]) == np.float32(rows.mean() + first_row), (got, rows.mean())


def grey(image):
    return image if image.ndim == 2 else skimage.util.img_as_ubyte(skimage.color.rgb2gray(image))


photographs = {
    "camera": skimage.data.camera(),
    "coins": skimage.data.coins(),
    "moon": skimage.data.moon(),
    "page": skimage.data.page(),
    "text": skimage.data.text(),
    "astronaut": grey(skimage.data.astronaut()),
    "chelsea": grey(skimage.data.chelsea()),
    "rocket": grey(skimage.data.rocket()),
}

with tempfile.TemporaryDirectory() as folder:
    for name, image in photographs.items():
        assert image.dtype == np.uint8, (name, image.dtype)
        path = os.path.join(folder, name + ".pgm")
        write_pgm(path, image)
        t = int(skimage.filters.threshold_otsu(image))
        [got] = rows_of(path, "--threshold=otsu")
        assert got["threshold"] == t, (name, got["threshold"], t)
        assert got["value"] == [t + 1, 255], (name, got["value"])
        check_mask(got, image > t)
        # A region's own threshold, of its pixels alone.
        r1, c1 = image.shape[0] // 4, image.shape[1] // 3
        r2, c2 = image.shape[0] - 1, image.shape[1] * 3 // 4
        part = image[r1 : r2 + 1, c1 : c2 + 1]
        tp = int(skimage.filters.threshold_otsu(part))
        [got] = rows_of(path, "--threshold=otsu", "--region=%d,%d,%d,%d" % (r1, c1, r2, c2))
        assert got["threshold"] == tp, (name, got["threshold"], tp)
        check_mask(got, part > tp, r1, c1)
        # The objects above it, as scikit-image labels them (8-connected).
        labels = skimage.measure.label(image > t, connectivity=2)
        objects = rows_of(path, "--threshold=otsu", "--objects")
        assert len(objects) == labels.max(), (name, len(objects), labels.max())
        assert all(o["threshold"] == t for o in objects)
        theirs = sorted(int(r.area) for r in skimage.measure.regionprops(labels))
        assert sorted(o["area"] for o in objects) == theirs, name
        # A fixed threshold and a range.
        [got] = rows_of(path, "--threshold=%d" % t)
        assert got["threshold"] == t and got["value"] == [t, 255], got
        check_mask(got, image >= t)
        lo, hi = int(np.percentile(image, 30)), int(np.percentile(image, 60))
        [got] = rows_of(path, "--value=%d..%d" % (lo, hi))
        assert got["value"] == [lo, hi] and "threshold" not in got, got
        check_mask(got, (image >= lo) & (image <= hi))
        print(f"{name}: Otsu's threshold {t} (region {tp}), {len(objects)} objects above it")

    # 16 bits: each photograph spread over 0..65535 with low bits of noise,
    # Otsu's threshold of the 65 536-value histogram; ranges across 255.
    rng = np.random.default_rng(7)
    for name in ("camera", "coins", "moon"):
        image = photographs[name].astype(np.uint16) * 257 + rng.integers(0, 257, photographs[name].shape).astype(np.uint16)
        path = os.path.join(folder, name + "16.pgm")
        write_pgm16(path, image)
        t = int(skimage.filters.threshold_otsu(image))
        [got] = rows_of(path, "--threshold=otsu")
        assert got["threshold"] == t and got["value"] == [t + 1, 65535], (name, got, t)
        check_mask(got, image > t)
        labels = skimage.measure.label(image > t, connectivity=2)
        objects = rows_of(path, "--threshold=otsu", "--objects", "--connectivity=8")
        assert len(objects) == labels.max(), (name, len(objects), labels.max())
        for lo, hi in ((100, 300), (200, 40000), (30000, 65535)):
            [got] = rows_of(path, "--value=%d..%d" % (lo, hi))
            check_mask(got, (image >= lo) & (image <= hi))
        [got] = rows_of(path, "--threshold=%d" % t)
        assert got["value"] == [t, 65535], got
        check_mask(got, image >= t)
        print(f"{name} in 16 bits: Otsu's threshold {t}, {len(objects)} objects above it")
