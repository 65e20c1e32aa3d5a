"""Speed of objmeasure.regionprops_table against skimage.measure.regionprops_table
(properties label, area, centroid, bbox) and scipy.ndimage.center_of_mass
(labels, labels, index), timed in the same run on the same label arrays:
4096 x 4096 Voronoi-like cells and per-pixel noise of 10 and 255 labels
(int32), and skimage.measure.label of a thresholded photograph of
skimage.data (int32, thousands of labels); also objmeasure.value_moments
against objmeasure.moments once for each value present, on the same cells
and noise as uint8. Each figure is the median of --repeats runs.

Run from a build folder, with Debian's interpreter:
    PYTHONPATH=python /usr/bin/python3 ../../python/bench/labels_speed.py [--repeats N]
"""

import argparse
import statistics
import time

import numpy as np

import objmeasure


def median_seconds(function, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def cells(side, values, seed):
    """The label of the nearest of `values` seeds on a jittered grid."""
    rng = np.random.default_rng(seed)
    grid_rows = int(np.sqrt(values))
    while values % grid_rows:
        grid_rows -= 1
    grid_cols = values // grid_rows
    cell_h, cell_w = side / grid_rows, side / grid_cols
    g = np.arange(values)
    seed_row = (g // grid_cols + rng.random(values)) * cell_h
    seed_col = (g % grid_cols + rng.random(values)) * cell_w
    rows = np.arange(side, dtype=np.float64)[:, None]
    cols = np.arange(side, dtype=np.float64)[None, :]
    best = np.full((side, side), np.inf)
    labels = np.zeros((side, side), np.int32)
    for k in range(values):
        distance = (seed_row[k] - rows) ** 2 + (seed_col[k] - cols) ** 2
        nearer = distance < best
        best[nearer] = distance[nearer]
        labels[nearer] = k
    return labels


def photograph_labels():
    from skimage import data, filters, measure

    image = data.coins()
    image = np.tile(image, (4096 // image.shape[0] + 1, 4096 // image.shape[1] + 1))[:4096, :4096]
    return measure.label(image > filters.threshold_otsu(image))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    from scipy import ndimage
    from skimage import measure

    side = 4096
    rng = np.random.default_rng(1)
    images = {
        "cells 10": cells(side, 10, 10),
        "cells 255": cells(side, 255, 255),
        "noise 10": rng.integers(0, 10, (side, side), dtype=np.int32),
        "noise 255": rng.integers(0, 255, (side, side), dtype=np.int32),
        "coins tiled, labelled": photograph_labels(),
    }
    properties = ("label", "area", "centroid", "bbox")
    print(f"{'4096 x 4096 int32 labels':28} {'labels':>7} {'objmeasure':>11} "
          f"{'skimage':>9} {'x':>7} {'scipy com':>10} {'x':>7}")
    for name, labels in images.items():
        # Label 0 is a label in the cells and noise; regionprops leaves it out.
        labels = labels + 1 if not name.startswith("coins") else labels
        index = np.unique(labels)
        index = index[index != 0]
        ours = median_seconds(lambda: objmeasure.regionprops_table(labels, properties=properties),
                              args.repeats)
        theirs = median_seconds(lambda: measure.regionprops_table(labels, properties=properties),
                                max(1, args.repeats // 2))
        com = median_seconds(lambda: ndimage.center_of_mass(labels, labels, index),
                             max(1, args.repeats // 2))
        print(f"{name:28} {index.size:7} {ours * 1e3:9.2f}ms {theirs * 1e3:7.0f}ms "
              f"{theirs / ours:7.0f} {com * 1e3:8.0f}ms {com / ours:7.0f}")

    print()
    print(f"{'4096 x 4096 uint8':28} {'values':>7} {'value_moments':>14} "
          f"{'moments each':>13} {'x':>7}")
    for name in ("cells 10", "cells 255", "noise 10", "noise 255"):
        image = images[name].astype(np.uint8)
        present = np.unique(image)
        ours = median_seconds(lambda: objmeasure.value_moments(image), args.repeats)
        each = median_seconds(lambda: [objmeasure.moments(image, int(v)) for v in present],
                              args.repeats)
        print(f"{name:28} {present.size:7} {ours * 1e3:12.2f}ms {each * 1e3:11.2f}ms "
              f"{each / ours:7.1f}")


if __name__ == "__main__":
    main()
