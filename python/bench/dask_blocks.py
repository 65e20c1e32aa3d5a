"""How objmeasure.dask's time grows with the number of blocks, beside Dask's
own (X == v).sum() on the same persisted array, timed in turn in one
process on the threaded scheduler.

Run from a build folder, with Debian's interpreter:
    PYTHONPATH=python /usr/bin/python3 ../../python/bench/dask_blocks.py [--repeats N]
The arrays are of blocks of 100 x 100 pixels: 400, 2 500 and 10 000 of
them. Each figure is the median of the runs; the ratio is the median of the
ratios of the runs, each timed beside its yardstick. Prints one table in
Markdown and exits 1 when any ratio is above --limit (1.2).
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
    parser.add_argument("--blocks", type=int, nargs="+", default=[400, 2500, 10000],
                        help="numbers of blocks, each a square")
    options = parser.parse_args()
    print("| Blocks | Measurement | objmeasure.dask, s | Dask `(X == v).sum()`, s | Ratio |")
    print("|---|---|---|---|---|")
    worst = 0.0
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
                ours, theirs, ratios = [], [], []
                for _ in range(options.repeats):
                    mine, result = seconds(measure)
                    yardstick, count = seconds(lambda: int((array == 1).sum().compute()))
                    assert count == want
                    if name == "area":
                        assert result == want
                    ours.append(mine)
                    theirs.append(yardstick)
                    ratios.append(mine / yardstick)
                ratio = statistics.median(ratios)
                worst = max(worst, ratio)
                print(f"| {side * side} | `{name}` | {statistics.median(ours):.3f} | "
                      f"{statistics.median(theirs):.3f} | {ratio:.2f} |")
    return 0 if worst <= options.limit else 1


if __name__ == "__main__":
    sys.exit(main())
