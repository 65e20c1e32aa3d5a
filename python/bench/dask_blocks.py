"""How objmeasure.dask's time grows with the number of blocks, beside Dask's
own (X == v).sum() on the same persisted array, timed in turn in one
process on the threaded scheduler.

Run from a build folder, with Debian's interpreter:
    PYTHONPATH=python /usr/bin/python3 ../../python/bench/dask_blocks.py [--repeats N]
area and centroid are timed on arrays of blocks of 100 x 100 pixels: 400,
2 500 and 10 000 of them; objects on one array of 3000 x 3000 pixels cut
into 100, 2 500 and 10 000 blocks. Each figure is the median of the runs;
the ratio is the median of the ratios of the runs, each timed beside its
yardstick. Prints one table in Markdown and exits 1 when a ratio of area or
centroid is above --limit (1.2), or that of objects at the most blocks above
--objects-limit (3.0): with few blocks, objects' time is that of joining the
array's half a million objects, which a sum does not do, not that of the
blocks.
"""

import argparse
import statistics
import sys
import time

import dask
import dask.array as da
import numpy as np

import objmeasure.dask


def seconds(function):
    start = time.perf_counter()
    result = function()
    return time.perf_counter() - start, result


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--repeats", type=int, default=7)
    parser.add_argument("--limit", type=float, default=1.2)
    parser.add_argument("--objects-limit", type=float, default=3.0)
    parser.add_argument("--blocks", type=int, nargs="+", default=[400, 2500, 10000],
                        help="numbers of blocks of area and centroid, each a square")
    parser.add_argument("--objects-blocks", type=int, nargs="+", default=[100, 2500, 10000],
                        help="numbers of blocks of objects, each a square")
    parser.add_argument("--objects-side", type=int, default=3000,
                        help="rows and columns of the array of objects")
    options = parser.parse_args()
    print("| Array | Blocks | Measurement | objmeasure.dask, s | Dask `(X == v).sum()`, s | Ratio |")
    print("|---|---|---|---|---|---|")
    failed = False
    with dask.config.set(scheduler="threads"):
        for side in (round(blocks**0.5) for blocks in options.blocks):
            array = da.random.RandomState(side).randint(
                0, 4, size=(side * 100, side * 100), chunks=100, dtype=np.uint8
            ).persist()
            want = int(np.count_nonzero(array.compute() == 1))
            measurements = {
                "area": lambda: objmeasure.dask.area(array, 1),
                "centroid": lambda: objmeasure.dask.centroid(array, 1),
            }
            for name, measure in measurements.items():
                ratio = timed(options, array, want, name, measure, want if name == "area" else None)
                failed |= ratio > options.limit
        pixels = options.objects_side
        image = np.random.default_rng(7).integers(0, 4, (pixels, pixels), dtype=np.uint8)
        want = int(np.count_nonzero(image == 1))
        table = objmeasure.objects(image, 1)
        most = max(options.objects_blocks)
        for blocks in options.objects_blocks:
            side = round(blocks**0.5)
            array = da.from_array(image, chunks=-(-pixels // side)).persist()
            ratio = timed(options, array, want, "objects",
                          lambda: objmeasure.dask.objects(array, 1), table)
            failed |= blocks == most and ratio > options.objects_limit
    return 1 if failed else 0


def same(result, expected):
    if isinstance(expected, dict):
        return result.keys() == expected.keys() and all(
            np.array_equal(result[key], expected[key]) for key in expected)
    return result == expected


def timed(options, array, want, name, measure, expected):
    """Times measure beside Dask's sum, prints its line and gives the ratio."""
    ours, theirs, ratios = [], [], []
    for _ in range(options.repeats):
        mine, result = seconds(measure)
        yardstick, count = seconds(lambda: int((array == 1).sum().compute()))
        assert count == want
        assert expected is None or same(result, expected)
        ours.append(mine)
        theirs.append(yardstick)
        ratios.append(mine / yardstick)
    ratio = statistics.median(ratios)
    rows, cols = array.shape
    print(f"| {rows} x {cols} | {array.npartitions} | `{name}` | {statistics.median(ours):.3f} | "
          f"{statistics.median(theirs):.3f} | {ratio:.2f} |", flush=True)
    return ratio


if __name__ == "__main__":
    sys.exit(main())
