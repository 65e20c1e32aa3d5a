"""The program's pictures read back: the label image (--labels, PNG and PGM)
against the program's own objects and scikit-image's label of the same mask,
the overlay (--overlay) pixel by pixel against the image and the labels, and
the refusals (usage errors, the input as output, more objects than 16-bit
labels hold). Exit status 77 (skipped) where numpy is missing; the checks
against scikit-image are left out, with a message, where it is."""

import json
import os
import subprocess
import sys
import tempfile

try:
    import numpy as np
except ImportError as missing:
    print(f"skipped: {missing}")
    sys.exit(77)
try:
    import skimage.data
    import skimage.io
    import skimage.measure
    import skimage.morphology
    import skimage.segmentation
except ImportError:
    skimage = None
    print("scikit-image missing: its labels and PNG reader are left out")

program = sys.argv[1]
png = sys.argv[2:] != ["no-png"]  # whether the program was built with PNG support


def run(*arguments, **keywords):
    return subprocess.run([program, *arguments], capture_output=True, **keywords)


def write_pgm(path, pixels):
    with open(path, "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (pixels.shape[1], pixels.shape[0]) + pixels.tobytes())


def read_pgm16(path):
    with open(path, "rb") as f:
        data = f.read()
    magic, cols, rows, maxval, rest = data.split(maxsplit=4)
    assert (magic, maxval) == (b"P5", b"65535"), data[:20]
    return np.frombuffer(rest, dtype=">u2").reshape(int(rows), int(cols))


def read_labels(path):
    if path.endswith(".pgm"):
        return read_pgm16(path)
    got = skimage.io.imread(path)
    assert got.dtype == np.uint16, got.dtype
    return got


def objects_of(path, *options):
    got = run("--format=json", "--objects", *options, path)
    assert got.returncode == 0, got.stderr
    return [json.loads(line) for line in got.stdout.splitlines()]


def inner_outline(labels):
    """Each pixel of an object beside, above or below another label or the border."""
    padded = np.pad(labels, 1, constant_values=-1)
    centre = padded[1:-1, 1:-1]
    differs = np.zeros(labels.shape, dtype=bool)
    for di, dj in ((-1, 0), (1, 0), (0, -1), (0, 1)):
        differs |= padded[1 + di : 1 + di + labels.shape[0], 1 + dj : 1 + dj + labels.shape[1]] != centre
    return (labels != 0) & differs


def check_labels(folder, name, pixels, value, connectivity, region=None, min_area=None, exclude_edges=False):
    path = os.path.join(folder, "in.pgm")
    write_pgm(path, pixels)
    options = [f"--value={value}", f"--connectivity={connectivity}"]
    if region:
        options.append("--region=%d,%d,%d,%d" % region)
    if min_area:
        options.append(f"--min-area={min_area}")
    if exclude_edges:
        options.append("--exclude-edges")
    filtered = min_area or exclude_edges
    for ending in (".pgm", ".png") if png and skimage else (".pgm",):
        out = os.path.join(folder, name + ending)
        found = objects_of(path, *options, f"--labels={out}")
        labels = read_labels(out).astype(np.int64)
        assert labels.shape == pixels.shape, (name, labels.shape)
        # The objects' numbers, areas and boxes, as the program printed them.
        assert labels.max(initial=0) == len(found), (name, labels.max(), len(found))
        for each in found:
            mine = labels == each["object"]
            rows, cols = np.nonzero(mine)
            assert mine.sum() == each["area"], (name, each)
            assert each["box"] == [rows.min(), cols.min(), rows.max(), cols.max()], (name, each)
            assert (pixels[mine] == value).all(), name
        # Every pixel of the value in the region is in an object; none else.
        wanted = pixels == value
        if region:
            inside = np.zeros_like(wanted)
            inside[region[0] : region[2] + 1, region[1] : region[3] + 1] = True
            wanted &= inside
        assert ((labels != 0) == wanted).all() or filtered, name
        if skimage:
            theirs = np.zeros(pixels.shape, dtype=np.int64)
            mask = wanted if not region else wanted[region[0] : region[2] + 1, region[1] : region[3] + 1]
            sub = skimage.measure.label(mask, connectivity=1 if connectivity == 4 else 2)
            # The filters as scikit-image has them, then numbered 1..n again.
            if min_area:
                sub = skimage.morphology.remove_small_objects(sub, min_size=min_area)
            if exclude_edges:
                sub = skimage.segmentation.clear_border(sub)
            if filtered:
                sub = skimage.segmentation.relabel_sequential(sub)[0]
                assert 0 < sub.max() < skimage.measure.label(mask).max(), (name, sub.max())
            if region:
                theirs[region[0] : region[2] + 1, region[1] : region[3] + 1] = sub
            else:
                theirs = sub
            assert (labels == theirs).all(), (name, ending, np.argwhere(labels != theirs)[:5])
    return labels, found


def check_overlay(folder, name, pixels, value, connectivity):
    path = os.path.join(folder, "in.pgm")
    write_pgm(path, pixels)
    labels_file = os.path.join(folder, name + "-labels.pgm")
    out = os.path.join(folder, name + "-overlay.png")
    found = objects_of(
        path, f"--value={value}", f"--connectivity={connectivity}", f"--labels={labels_file}", f"--overlay={out}"
    )
    labels = read_pgm16(labels_file).astype(np.int64)
    overlay = skimage.io.imread(out)
    assert overlay.shape == pixels.shape + (3,) and overlay.dtype == np.uint8, overlay.shape
    grey = (overlay[..., 0] == overlay[..., 1]) & (overlay[..., 1] == overlay[..., 2])
    # What was not drawn on is the image; every outline pixel was drawn on,
    # in a colour that no grey has; every centroid is marked in red.
    assert (overlay[grey][:, 0] == pixels[grey]).all(), name
    assert not grey[inner_outline(labels)].any(), name
    for each in found:
        col, row = int(np.floor(each["x"] + 0.5)), int(np.floor(each["y"] + 0.5))  # halves up
        assert tuple(overlay[row, col]) == (255, 0, 0), (name, each, overlay[row, col])
    # Outside every object's box (where its number may go) and cross, the
    # image is as it was.
    # The cross's arms are 2 dots long, a dot a pixel for each 150 of the
    # shorter side.
    arm = 2 * max(1, min(pixels.shape) // 150)
    near = np.zeros(pixels.shape, dtype=bool)
    for each in found:
        col, row = int(np.floor(each["x"] + 0.5)), int(np.floor(each["y"] + 0.5))  # halves up
        near[max(row - arm, 0) : row + arm + 1, max(col - arm, 0) : col + arm + 1] = True
        r1, c1, r2, c2 = each["box"]
        near[r1 : r2 + 1, c1 : c2 + 1] = True
    assert grey[~near].all(), (name, np.argwhere(~grey & ~near)[:5])
    return overlay


with tempfile.TemporaryDirectory() as folder:
    # A small image of objects that touch at corners only, in a table of
    # cases: 8-connected they join, 4-connected they stay apart.
    small = np.array(
        [
            [1, 0, 0, 1, 1, 0, 0],
            [0, 1, 0, 0, 1, 0, 1],
            [0, 0, 0, 1, 0, 0, 1],
            [1, 1, 0, 0, 0, 1, 0],
            [0, 1, 0, 1, 0, 0, 0],
        ],
        dtype=np.uint8,
    )
    for connectivity, count in ((8, 5), (4, 8)):
        _, found = check_labels(folder, f"small{connectivity}", small, 1, connectivity)
        assert len(found) == count, (connectivity, len(found))
    _, found = check_labels(folder, "region", small, 1, 4, region=(1, 1, 4, 5))
    assert len(found) == 6, found
    if skimage:
        coins = skimage.data.coins()
        mask = np.where(coins > 110, 255, 0).astype(np.uint8)
        for connectivity in (8, 4):
            _, found = check_labels(folder, f"coins{connectivity}", mask, 255, connectivity)
            assert len(found) > 50, len(found)
        _, found = check_labels(folder, "coins-region", mask, 0, 8, region=(40, 30, 250, 360))
        # The filters' objects, numbered 1..n after the filters.
        check_labels(folder, "coins-min", mask, 255, 8, min_area=20)
        check_labels(folder, "coins-edges", mask, 255, 4, region=(40, 30, 250, 360), min_area=5, exclude_edges=True)
        if png:
            check_overlay(folder, "coins", np.where(coins > 110, 255, np.minimum(coins, 254)).astype(np.uint8), 255, 8)
            check_overlay(folder, "small", small * 200, 200, 4)

    # Refusals: the command line (exit 2, one line, nothing written), then
    # what only the run finds (exit 1, no output, no file).
    pgm = os.path.join(folder, "in.pgm")
    other = os.path.join(folder, "other.pgm")
    write_pgm(pgm, small)
    write_pgm(other, small)
    made = os.path.join(folder, "made.pgm")
    for arguments in (
        ["--labels", made, pgm],
        ["--overlay=" + made.replace(".pgm", ".png"), pgm],
        ["--objects", "--labels=" + made, pgm, other],
        ["--objects", "--overlay=" + made.replace(".pgm", ".png"), pgm, other],
        ["--objects", "--labels=" + made.replace(".pgm", ".tif"), pgm],
        ["--objects", "--overlay=" + made, pgm],
        ["--objects", "--labels=" + made.replace(".pgm", ".png"), "--overlay=" + made.replace(".pgm", ".png"), pgm],
    ):
        got = run(*arguments, text=True)
        assert got.returncode == 2 and got.stdout == "", (arguments, got)
        assert got.stderr.startswith("objmeasure: ") and got.stderr.count("\n") == 1, (arguments, got.stderr)
        assert not os.path.exists(made) and not os.path.exists(made.replace(".pgm", ".png")), arguments

    before = open(pgm, "rb").read()
    link = os.path.join(folder, "link.pgm")
    os.link(pgm, link)
    alias = os.path.join(folder, "alias.png")  # a name that --overlay takes
    os.link(pgm, alias)
    for arguments, stdin in (
        (["--labels=" + pgm, pgm], None),
        (["--labels=" + link, pgm], None),  # another name, the same inode
        (["--labels=" + made, "--overlay=" + alias, link], None),  # and none is written
        (["--labels=" + pgm, "-"], pgm),
    ):
        with open(stdin or os.devnull, "rb") as source:
            got = run("--objects", *arguments, stdin=source, text=True)
        assert got.returncode == 1 and got.stdout == "", (arguments, got)
        assert "is the input file" in got.stderr, got.stderr
        assert open(pgm, "rb").read() == before and not os.path.exists(made), arguments

    # 90 000 objects of one pixel: more than 16-bit labels number.
    dots = np.zeros((600, 600), dtype=np.uint8)
    dots[::2, ::2] = 1
    write_pgm(other, dots)
    for out in [made] + ([made.replace(".pgm", ".png")] if png else []):
        got = run("--objects", "--value=1", "--labels=" + out, "--overlay=" + os.path.join(folder, "o.png"), other, text=True)
        assert got.returncode == 1 and got.stdout == "", got
        assert "90000 objects, more than the 65535" in got.stderr, got.stderr
        assert not os.path.exists(out) and not os.path.exists(os.path.join(folder, "o.png"))
    # 65 535 objects still fit, and the last one has the largest label.
    dots.reshape(-1)[np.flatnonzero(dots)[65535:]] = 0
    write_pgm(other, dots)
    got = run("--objects", "--value=1", "--labels=" + made, other)
    assert got.returncode == 0, got.stderr
    labels = read_pgm16(made)
    assert labels.max() == 65535 and labels[np.nonzero(dots)][-1] == 65535
    os.remove(made)

    # Without PNG support a PNG picture is refused; a PGM one still written.
    if not png:
        got = run("--objects", "--value=1", "--labels=" + made.replace(".pgm", ".png"), pgm, text=True)
        assert got.returncode == 1 and "without PNG support" in got.stderr, got
    # Nothing is left beside the files but the files.
    left = [name for name in os.listdir(folder) if name.startswith(".objmeasure-")]
    assert not left, left

    # A run that writes no PNG file loads no PNG library; one that does, does.
    if sys.platform.startswith("linux"):
        loads = lambda *arguments: run(*arguments, env=dict(os.environ, LD_DEBUG="libs"), text=True).stderr
        assert "libpng" not in loads("--objects", "--value=1", "--labels=" + made, pgm), "libpng loaded"
        if png:
            assert "libpng" in loads("--objects", "--value=1", "--labels=" + made.replace(".pgm", ".png"), pgm)

print("ok: label images and overlays read back" + ("" if skimage else " (without scikit-image)"))
