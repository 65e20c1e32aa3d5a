"""objmeasure.dask beside the in-memory call on one thread, timed in turn in
one process: objects and regionprops_table of a 20000 x 20000 array of blobs
(and of its labels) in 1000 x 1000 and 4000 x 4000 chunks on the threaded
scheduler with 8 workers; then regionprops_table of a 3000 x 3000 label
image in 10 000 blocks beside Dask's own (X == 1).sum() of the same array.

Run from a build folder, with Debian's interpreter:
    PYTHONPATH=python /usr/bin/python3 ../../python/bench/dask_near_memory.py [--repeats N]
Each line gives the medians of --repeats paired runs and the median of the
pairs' ratios; every result is checked against the in-memory one. The
10 000 blocks are timed in --runs runs of --repeats pairs each. With --phases,
the blocks' scans alone are timed too, in a pool of 1 and of --workers
threads, as the scheduler calls them. Prints
Markdown tables and the load average, and exits 1 when a Dask call is slower
than memory (a speed below 1) or the 10 000 blocks take more than
--blocks-limit (2.0) times the sum in any run.
"""

import argparse
import os
import statistics
import sys
import time

import dask
import dask.array as da
import numpy as np

import objmeasure
import objmeasure.dask

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from objects_speed import blobs  # noqa: E402

PROPERTIES = ("label", "area", "centroid", "bbox")


def seconds(function):
    start = time.perf_counter()
    result = function()
    return time.perf_counter() - start, result


def same(result, expected):
    return result.keys() == expected.keys() and all(
        np.array_equal(result[key], expected[key]) for key in expected)


def paired(repeats, first, second, check):
    """Medians of first's and second's times and of their ratios (second / first)."""
    a, b, ratios = [], [], []
    for _ in range(repeats):
        t1, r1 = seconds(first)
        t2, r2 = seconds(second)
        check(r1, r2)
        a.append(t1)
        b.append(t2)
        ratios.append(t2 / t1)
    return statistics.median(a), statistics.median(b), statistics.median(ratios)


def phases(options, image, labels):
    """The blocks' scans alone: the medians of --repeats runs over every block."""
    from concurrent.futures import ThreadPoolExecutor

    from objmeasure import _objmeasure

    print()
    print(f"| Block scan | Chunks | Blocks | 1 thread, s | {options.workers} threads, s |")
    print("|---|---|---|---|---|")
    scans = {"_block_objects": (image, lambda b: _objmeasure._block_objects(b, 255, 2, 1)),
             "_label_sums": (labels, lambda b: _objmeasure._label_sums(b, 1))}
    for name, (pixels, scan) in scans.items():
        for chunks in options.chunks:
            views = [pixels[i:i + chunks, j:j + chunks] for i in range(0, pixels.shape[0], chunks)
                     for j in range(0, pixels.shape[1], chunks)]
            medians = []
            for workers in (1, options.workers):
                with ThreadPoolExecutor(workers) as pool:
                    medians.append(statistics.median(
                        seconds(lambda: list(pool.map(scan, views)))[0]
                        for _ in range(options.repeats)))
            print(f"| `{name}` | {chunks} x {chunks} | {len(views)} | {medians[0]:.3f} | "
                  f"{medians[1]:.3f} |", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--workers", type=int, default=8)
    parser.add_argument("--side", type=int, default=20000)
    parser.add_argument("--chunks", type=int, nargs="+", default=[1000, 4000])
    parser.add_argument("--blocks-limit", type=float, default=2.0)
    parser.add_argument("--phases", action="store_true",
                        help="time the blocks' scans alone, on 1 and on --workers threads")
    options = parser.parse_args()
    failed = False
    print(f"load average at the start: {' '.join(f'{x:.1f}' for x in os.getloadavg())}")
    image = blobs(options.side, 7)
    labels = objmeasure.label(image == 255).astype(np.int32)
    print()
    print(f"| Call | Chunks | in memory, 1 thread, s | objmeasure.dask, {options.workers} workers, s "
          "| Speed (memory / Dask) |")
    print("|---|---|---|---|---|")
    compute = {"scheduler": "threads", "num_workers": options.workers}
    calls = {
        "objects": (image, lambda x: objmeasure.objects(x, 255),
                    lambda a: objmeasure.dask.objects(a, 255, **compute)),
        "regionprops_table": (labels, lambda x: objmeasure.regionprops_table(x, properties=PROPERTIES),
                              lambda a: objmeasure.dask.regionprops_table(a, properties=PROPERTIES, **compute)),
    }
    for name, (pixels, in_memory, on_dask) in calls.items():
        for chunks in options.chunks:
            array = da.from_array(pixels, chunks=chunks)

            def check(want, got):
                assert same(got, want), f"{name} in {chunks} chunks differs from memory"

            memory, dask_time, ratio = paired(options.repeats, lambda: in_memory(pixels),
                                              lambda: on_dask(array), check)
            speed = 1 / ratio
            failed |= speed < 1
            print(f"| `{name}` | {chunks} x {chunks} | {memory:.3f} | {dask_time:.3f} | "
                  f"{speed:.2f} |", flush=True)
    if options.phases:
        phases(options, image, labels)
    del image, labels, calls

    small = objmeasure.label(blobs(3000, 11) == 255).astype(np.int32)
    array = da.from_array(small, chunks=30).persist(scheduler="threads")
    want_table = objmeasure.regionprops_table(small, properties=PROPERTIES)
    want_count = int(np.count_nonzero(small == 1))
    print()
    print(f"| Run | Blocks | `regionprops_table`, s | Dask `(X == 1).sum()`, s | Ratio |")
    print("|---|---|---|---|---|")
    with dask.config.set(scheduler="threads", num_workers=options.workers):
        for run in range(1, options.runs + 1):

            def check(count, table):
                assert count == want_count and same(table, want_table)

            theirs, ours, ratio = paired(
                options.repeats, lambda: int((array == 1).sum().compute()),
                lambda: objmeasure.dask.regionprops_table(array, properties=PROPERTIES), check)
            failed |= ratio > options.blocks_limit
            print(f"| {run} | {array.npartitions} | {ours:.3f} | {theirs:.3f} | {ratio:.2f} |",
                  flush=True)
    print()
    print(f"load average at the end: {' '.join(f'{x:.1f}' for x in os.getloadavg())}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
