"""The label image written once: objmeasure.label of a sparse mask against
its yardstick, the objects scan of the same pixels (objmeasure.objects, no
label image) plus writing a fresh int32 array of the image's size
(np.full), on one thread and on --threads. Images, 16384 x 16384 by
default (--side): skimage's coins and camera thresholded at their mean, and
random discs (blobs), each tiled to the side. The calls are interleaved,
--repeats rounds of each, and the medians shown with the ratio
label / (objects + full), which should stay within 1.2.

Run from a build folder, with Debian's interpreter:
    PYTHONPATH=python /usr/bin/python3 ../../python/bench/label_once.py
"""

import argparse
import statistics
import time

import numpy as np
import skimage.data

import objmeasure


def blobs(side, seed=26):
    """Discs of radius 1 to 24 at random, about a third of the pixels."""
    random = np.random.default_rng(seed)
    mask = np.zeros((side, side), bool)
    rows, cols = np.ogrid[:side, :side]
    for _ in range(side * side // 900):
        r, c, radius = random.integers(0, side), random.integers(0, side), random.integers(1, 25)
        r0, r1, c0, c1 = max(r - radius, 0), min(r + radius + 1, side), max(c - radius, 0), min(c + radius + 1, side)
        mask[r0:r1, c0:c1] |= (rows[r0:r1] - r) ** 2 + (cols[:, c0:c1] - c) ** 2 <= radius * radius
    return mask


def tiled(mask, side):
    reps = (-(-side // mask.shape[0]), -(-side // mask.shape[1]))
    return np.ascontiguousarray(np.tile(mask, reps)[:side, :side])


def masks(side):
    for name in ("coins", "camera"):
        grey = getattr(skimage.data, name)().astype(float)
        yield name, tiled(grey > grey.mean(), side)
    yield "blobs", tiled(blobs(2048), side)


def timed(call):
    start = time.perf_counter()
    result = call()
    elapsed = time.perf_counter() - start
    del result
    return elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--side", type=int, default=16384)
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--repeats", type=int, default=7)
    args = parser.parse_args()
    print(f"{'image':8} {'threads':>7} {'objects ms':>11} {'np.full ms':>11} {'label ms':>9} "
          f"{'label / (objects + full)':>25}")
    for name, mask in masks(args.side):
        pixels = mask.view(np.uint8)
        for threads in (1, args.threads):
            calls = {
                "objects": lambda: objmeasure.objects(pixels, 1, threads=threads),
                "full": lambda: np.full(mask.shape, 0, np.int32),
                "label": lambda: objmeasure.label(mask, threads=threads),
            }
            times = {what: [] for what in calls}
            for _ in range(args.repeats):
                for what, call in calls.items():
                    times[what].append(timed(call))
            ms = {what: statistics.median(t) * 1e3 for what, t in times.items()}
            print(f"{name:8} {threads:7} {ms['objects']:11.1f} {ms['full']:11.1f} "
                  f"{ms['label']:9.1f} {ms['label'] / (ms['objects'] + ms['full']):25.2f}",
                  flush=True)


if __name__ == "__main__":
    main()
