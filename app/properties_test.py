"""The program's region properties (--properties, --intensity) against
skimage.measure.regionprops_table on the same pixels: each connected object
of a photograph of scikit-image above its Otsu threshold (8- and
4-connected, with a region and the filters), and each value of a small
image read as a label image (--every-value), in csv and json; the column
names of csv against regionprops_table's keys. Exit status 77 (skipped)
where numpy or scikit-image is missing."""

import csv
import io
import json
import math
import os
import subprocess
import sys
import tempfile

try:
    import numpy as np
    import skimage.data
    import skimage.filters
    import skimage.measure
except ImportError as missing:
    print(f"skipped: {missing}")
    sys.exit(77)

program = sys.argv[1]
# Whether the program takes libm from libm.a and the rest on first use.
libm_on_first_use = sys.argv[2:] == ["libm-on-first-use"]

SHAPE = [
    "label", "area", "area_bbox", "bbox", "slice", "centroid", "centroid_local", "extent",
    "equivalent_diameter_area", "moments", "moments_central", "moments_normalized",
    "moments_hu", "inertia_tensor", "inertia_tensor_eigvals", "orientation", "eccentricity",
    "axis_major_length", "axis_minor_length", "perimeter", "perimeter_crofton", "euler_number",
]
INTENSITY = [
    "intensity_mean", "intensity_min", "intensity_max", "centroid_weighted",
    "centroid_weighted_local", "moments_weighted", "moments_weighted_central",
    "moments_weighted_normalized", "moments_weighted_hu",
]
# Where a property is a difference of large sums, scikit-image's own
# rounding decides the last digits: relative to the largest of its values.
LOOSE = {"moments_hu", "moments_weighted_hu", "moments_central", "moments_weighted_central",
         "moments_normalized", "moments_weighted_normalized", "inertia_tensor",
         "inertia_tensor_eigvals"}


def write_pgm(path, pixels):
    with open(path, "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (pixels.shape[1], pixels.shape[0]) + pixels.tobytes())


def write_pgm16(path, pixels):
    with open(path, "wb") as f:
        f.write(b"P5\n%d %d\n65535\n" % (pixels.shape[1], pixels.shape[0]))
        f.write(pixels.astype(">u2").tobytes())


def run(*arguments):
    return subprocess.run([program, *arguments], capture_output=True, text=True)


def json_rows(*arguments):
    got = run("--format=json", *arguments)
    assert got.returncode == 0, got.stderr
    return [json.loads(line) for line in got.stdout.splitlines()]


def flat(value):
    """A json value (a number, an array of numbers or of arrays) as a list."""
    if isinstance(value, list):
        return [x for item in value for x in flat(item)]
    return [math.nan if value is None else value]


def theirs_of(table, name, k):
    """Property `name` of row k of regionprops_table, as a flat list."""
    if name == "slice":
        s = table["slice"][k]
        return [s[0].start, s[0].stop, s[1].start, s[1].stop]
    if name in table:
        return [float(table[name][k])]
    keys = [key for key in table if key.startswith(name + "-")]
    return [float(table[key][k]) for key in keys]


def close(ours, theirs, loose):
    if math.isnan(theirs):
        return math.isnan(ours)
    return math.isclose(ours, theirs, rel_tol=1e-9, abs_tol=loose)


def compare(name, rows, table, names, offset=(0, 0)):
    assert len(rows) == len(table["label"]), (name, len(rows), len(table["label"]))
    for k, row in enumerate(rows):
        for p in names:
            if p == "area":
                assert row["area"] == table["area"][k], (name, k)
                continue
            ours = flat(row[p])
            theirs = theirs_of(table, p, k)
            # The program's boxes and centroids are in the image's indices:
            # rows then columns, each end moved by the region's corner.
            if p in ("bbox", "slice"):
                axes = [0, 0, 1, 1] if p == "slice" else [0, 1, 0, 1]
                theirs = [v + offset[a] for v, a in zip(theirs, axes)]
            if p in ("centroid", "centroid_weighted"):
                theirs = [theirs[0] + offset[0], theirs[1] + offset[1]]
            assert len(ours) == len(theirs), (name, p, ours, theirs)
            scale = max([abs(t) for t in theirs if not math.isnan(t)] + [0.0])
            loose = 1e-9 * scale if p in LOOSE else 0.0
            for a, b in zip(ours, theirs):
                assert close(a, b, loose), (name, k, p, ours, theirs)


def check_csv_header(path, names, *options):
    got = run("--format=csv", "--properties=" + ",".join(names), *options, path)
    assert got.returncode == 0, got.stderr
    header = next(csv.reader(io.StringIO(got.stdout)))
    labels = np.zeros((3, 3), dtype=np.int32)
    labels[1, 1] = 1
    theirs = [k for k in skimage.measure.regionprops_table(
        labels, intensity_image=labels.astype(np.uint8), properties=names) if k != "area"]
    first = header.index("y") + 1
    if "object" in header:
        first = header.index("box_last_col") + 1
    assert header[first:] == theirs, (header[first:], theirs)


with tempfile.TemporaryDirectory() as folder:
    coins = skimage.data.coins()
    coins_path = os.path.join(folder, "coins.pgm")
    write_pgm(coins_path, coins)
    # The intensity image: coins upside down, so that weights differ from
    # the pixels that made the objects.
    weights = np.ascontiguousarray(coins[::-1, :])
    weights_path = os.path.join(folder, "weights.pgm")
    write_pgm(weights_path, weights)
    t = int(skimage.filters.threshold_otsu(coins))
    names = SHAPE + INTENSITY
    for connectivity in (8, 4):
        rows = json_rows("--objects", "--threshold=otsu", "--connectivity=%d" % connectivity,
                         "--properties=" + ",".join(names), "--intensity=" + weights_path,
                         coins_path)
        labels = skimage.measure.label(coins > t, connectivity=2 if connectivity == 8 else 1)
        table = skimage.measure.regionprops_table(labels, intensity_image=weights,
                                                  properties=names)
        compare("coins/%d" % connectivity, rows, table, names)
        print(f"coins, {connectivity}-connected: {len(rows)} objects, {len(names)} properties")
    # A region and the filters: the objects kept, numbered 1..n.
    r1, c1, r2, c2 = 40, 50, 250, 300
    rows = json_rows("--objects", "--threshold=%d" % (t + 1), "--min-area=30", "--exclude-edges",
                     "--region=%d,%d,%d,%d" % (r1, c1, r2, c2), "--properties=" + ",".join(names),
                     "--intensity=" + weights_path, "--threads=3", coins_path)
    part = coins[r1 : r2 + 1, c1 : c2 + 1] > t
    labels = skimage.measure.label(part, connectivity=2)
    from skimage.segmentation import clear_border
    from skimage.morphology import remove_small_objects
    kept = clear_border(remove_small_objects(labels, min_size=30))
    kept, _, _ = skimage.segmentation.relabel_sequential(kept)
    table = skimage.measure.regionprops_table(
        kept, intensity_image=weights[r1 : r2 + 1, c1 : c2 + 1], properties=names)
    compare("coins region", rows, table, names, offset=(r1, c1))
    print(f"coins, region and filters: {len(rows)} objects")

    # Every value as a region: four values, one of them with a hole, one
    # of one pixel and one in two pieces.
    small = np.array([[0, 0, 3, 3, 3, 0],
                      [0, 5, 3, 0, 3, 0],
                      [0, 0, 3, 3, 3, 9],
                      [5, 5, 0, 0, 0, 0]], dtype=np.uint8)
    small_path = os.path.join(folder, "small.pgm")
    write_pgm(small_path, small)
    bright = (small * 7 + 11).astype(np.uint8)
    bright_path = os.path.join(folder, "bright.pgm")
    write_pgm(bright_path, bright)
    rows = json_rows("--every-value", "--properties=" + ",".join(names),
                     "--intensity=" + bright_path, small_path)
    assert [r["value"] for r in rows] == [0, 3, 5, 9], rows
    # Value 0 is a region too; scikit-image leaves label 0 out, so it is
    # compared as the label 1 of its mask, all but its label.
    table = skimage.measure.regionprops_table(small, intensity_image=bright, properties=names)
    compare("small", rows[1:], table, names)
    zero = skimage.measure.regionprops_table((small == 0).astype(np.uint8),
                                             intensity_image=bright, properties=names)
    compare("small/0", rows[:1], zero, [n for n in names if n != "label"])
    assert rows[0]["label"] == 0
    # A region of it: rows 0-2, columns 1-4.
    rows = json_rows("--every-value", "--region=0,1,2,4", "--properties=" + ",".join(SHAPE),
                     small_path)
    part = small[0:3, 1:5]
    table = skimage.measure.regionprops_table(part, properties=SHAPE)
    assert [r["value"] for r in rows] == [0, 3, 5], rows
    compare("small region", rows[1:], table, SHAPE, offset=(0, 1))
    print("small: every value, and of a region")

    # 16 bits: values past 255 as labels, and a 16-bit intensity image.
    wide = (small.astype(np.uint16) * 7000 + 300) * (small != 0)
    wide_path = os.path.join(folder, "wide.pgm")
    write_pgm16(wide_path, wide)
    weights16 = (small.astype(np.uint16) * 9000 + np.arange(24, dtype=np.uint16).reshape(4, 6))
    weights16_path = os.path.join(folder, "weights16.pgm")
    write_pgm16(weights16_path, weights16)
    rows = json_rows("--every-value", "--properties=" + ",".join(names),
                     "--intensity=" + weights16_path, wide_path)
    assert [r["value"] for r in rows] == [0, 21300, 35300, 63300], [r["value"] for r in rows]
    table = skimage.measure.regionprops_table(wide, intensity_image=weights16, properties=names)
    compare("wide", rows[1:], table, names)
    print("16 bits: every value past 255, a 16-bit intensity image")

    # The csv columns are regionprops_table's keys, in the order asked.
    check_csv_header(small_path, ["bbox", "label", "moments_hu", "slice", "inertia_tensor"],
                     "--every-value")
    check_csv_header(small_path, ["area", "centroid_weighted", "moments_weighted"], "--objects",
                     "--intensity=" + bright_path)
    got = run("--format=csv", "--every-value", "--properties=centroid,slice", small_path)
    last = list(csv.reader(io.StringIO(got.stdout)))[-1]
    assert last[-3:] == ["2", "5", "2:3,5:6"], last
    print("csv: the keys of regionprops_table")

    # An intensity image of another size: one line naming both sizes.
    got = run("--objects", "--properties=intensity_mean", "--intensity=" + small_path, coins_path)
    assert got.returncode == 1 and got.stdout == "", got
    assert got.stderr == ("objmeasure: cannot measure %s: the intensity image %s is 4x6, the "
                          "image 303x384\n" % (coins_path, small_path)), got.stderr
    print("an intensity image of another size: refused")

    # Where the program takes libm from libm.a and the rest on first use, a
    # run that derives no property loads no libm.so, and one that needs
    # atan2 does.
    if libm_on_first_use:
        def loads_libm(*arguments):
            got = subprocess.run([program, *arguments], capture_output=True, text=True,
                                 env=dict(os.environ, LD_DEBUG="libs"))
            assert got.returncode == 0, got.stderr[-300:]
            return "libm.so" in got.stderr
        assert not loads_libm(coins_path)
        assert not loads_libm("--objects", "--threshold=otsu", "--properties=bbox,centroid", coins_path)
        assert loads_libm("--objects", "--threshold=otsu", "--properties=orientation", coins_path)
        print("libm.so: loaded only by a property that needs it")
