"""Speed of objmeasure.regionprops_table's properties of shape and intensity,
timed side by side in one run, on one thread, on 4096 x 4096 int32 labels with
a uint16 intensity image: the coins photograph of skimage.data tiled 14 x 11,
cut to 4096 x 4096, thresholded (> 100) and labelled by skimage.measure.label
(8-connected: 15 108 objects), and Voronoi cells of 255 labels (1..255).

(a) every property against skimage.measure.regionprops_table with the same list;
(b) every property of shape (no intensity image) against label, area,
    centroid, bbox of the baseline module;
(c) area, centroid, bbox against the baseline module.

The baseline is another build's module (main's, before these properties),
given by --baseline, a folder holding its objmeasure package; its
_regionprops_table is loaded beside this build's under another name (a
build with the properties serves too: label, area, centroid and bbox take
there the same path as before them). Each
pair of figures is timed in turn, --repeats times; the ratio is the median of
the pairs' ratios (the slower over the faster: how much faster is objmeasure).

Run from a build folder, with Debian's interpreter:
    PYTHONPATH=python /usr/bin/python3 ../../python/bench/regionprops_speed.py \\
        --baseline /path/to/main/build/ci/python [--repeats N]
"""

import argparse
import glob
import importlib.util
import os
import statistics
import sys
import time

import numpy as np

import objmeasure
from objmeasure import _objmeasure
from objmeasure._conventions import INTENSITY_PROPERTIES, SHAPE_PROPERTIES

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from labels_speed import cells  # noqa: E402  (the Voronoi cells of the labels benchmark)


def seconds(function):
    start = time.perf_counter()
    function()
    return time.perf_counter() - start


def side_by_side(ours, theirs, repeats):
    """Median times of each, and the median of the pairs' ratios theirs / ours."""
    pairs = [(seconds(ours), seconds(theirs)) for _ in range(repeats)]
    return (statistics.median(p[0] for p in pairs), statistics.median(p[1] for p in pairs),
            statistics.median(t / o for o, t in pairs))


def baseline_table(folder):
    """The baseline build's _regionprops_table(labels, properties, threads, include_zero)."""
    found = glob.glob(os.path.join(folder, "objmeasure", "_objmeasure*.so"))
    if not found:
        sys.exit(f"no objmeasure/_objmeasure*.so in {folder}")
    if os.path.samefile(found[0], _objmeasure.__file__):
        # The same file loaded again under a second name would register its
        # types twice, and the interpreter's exit frees them twice.
        module = _objmeasure
    else:
        spec = importlib.util.spec_from_file_location("baseline._objmeasure", found[0])
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
    table = module._regionprops_table
    if "intensity_image" in (table.__doc__ or ""):
        # A build with the region properties: label..bbox take the same
        # path as before them; its signature has the intensity image.
        return lambda labels, properties, threads, zero: table(labels, None, properties,
                                                               threads, zero)
    return table


def coins_labels():
    from skimage import data, measure

    image = data.coins()
    tiled = np.tile(image, (14, 11))[:4096, :4096]
    labels = measure.label(tiled > 100, connectivity=2).astype(np.int32)
    return labels, tiled.astype(np.uint16) * 257


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--baseline", required=True,
                        help="folder of the baseline build's objmeasure package")
    parser.add_argument("--repeats", type=int, default=11)
    parser.add_argument("--skimage-repeats", type=int, default=1)
    args = parser.parse_args()
    from skimage import measure

    baseline = baseline_table(args.baseline)
    coins, intensity = coins_labels()
    images = {"coins tiled, labelled": (coins, intensity),
              "Voronoi cells 255": (cells(4096, 255, 255) + 1, intensity)}
    every = tuple(SHAPE_PROPERTIES) + tuple(INTENSITY_PROPERTIES)
    shape = tuple(SHAPE_PROPERTIES)
    four = ("label", "area", "centroid", "bbox")
    three = ("area", "centroid", "bbox")
    print(f"{'4096 x 4096 int32 labels':24} {'labels':>7}  {'measurement':46} "
          f"{'objmeasure':>11} {'yardstick':>11} {'ratio':>7}")
    for name, (labels, image) in images.items():
        count = int(np.unique(labels).size - (labels.min() == 0))
        rows = []
        ours = seconds(lambda: objmeasure.regionprops_table(labels, image, every))
        theirs = statistics.median(
            seconds(lambda: measure.regionprops_table(labels, image, every))
            for _ in range(args.skimage_repeats))
        rows.append(("(a) all 31, vs skimage", ours, theirs, theirs / ours))
        o, t, r = side_by_side(lambda: objmeasure.regionprops_table(labels, None, shape),
                               lambda: baseline(labels, four, 1, False), args.repeats)
        rows.append(("(b) 22 of shape, vs baseline's label..bbox", o, t, r))
        o, t, r = side_by_side(lambda: objmeasure.regionprops_table(labels, None, three),
                               lambda: baseline(labels, three, 1, False), args.repeats)
        rows.append(("(c) area, centroid, bbox, vs baseline's", o, t, r))
        o, t, r = side_by_side(lambda: objmeasure.regionprops_table(labels, None, ("area",)),
                               lambda: baseline(labels, ("area",), 1, False), args.repeats)
        rows.append(("    area alone, vs baseline's", o, t, r))
        for what, o, t, r in rows:
            print(f"{name:24} {count:7}  {what:46} {o * 1e3:9.1f}ms {t * 1e3:9.1f}ms "
                  f"{r:7.2f}")


if __name__ == "__main__":
    main()
