"""Speed of the Python module, each figure beside its yardstick timed in the
same run: calls a second on 16 x 16 against numpy; GB/s on 1920 x 1080
against the C++ library called directly; and on an array of 1 GiB made by
Dask, the module through objmeasure.dask against numpy in this process and
against Dask with numpy blocks.

Run from a build folder, with Debian's interpreter:
    PYTHONPATH=python /usr/bin/python3 ../../python/bench/speed.py \
        [--workers N] [--scheduler threads|distributed] [--skip-dask]
About a quarter of the pixels match, as in the C++ benchmark.
"""

import argparse
import ctypes
import os
import statistics
import sys
import time

import numpy as np

import objmeasure


def seconds_a_call(function, calls, repeats):
    """Median over repeats of the seconds a call, timed over batches of calls."""
    batches = []
    for _ in range(repeats):
        start = time.perf_counter()
        for _ in range(calls):
            function()
        batches.append((time.perf_counter() - start) / calls)
    return statistics.median(batches)


def best_of(function, repeats, settle=0.0):
    """The best time of repeats runs; settle seconds before each run let a
    dask.distributed scheduler forget the last run's results, which it
    would otherwise hand back at once for the same keys."""
    times = []
    for _ in range(repeats):
        time.sleep(settle)
        start = time.perf_counter()
        result = function()
        times.append(time.perf_counter() - start)
    return min(times), result


def numpy_centroid(image, value):
    rows, cols = np.nonzero(image == value)
    return float(np.float32(cols.mean())), float(np.float32(rows.mean()))


def quarter_matching(rows, cols, seed):
    """About a quarter of the pixels 0, the rest 1..254."""
    rng = np.random.default_rng(seed)
    image = rng.integers(1, 255, (rows, cols), dtype=np.uint8)
    image[rng.random((rows, cols)) < 0.25] = 0
    return image


def small_calls():
    image = quarter_matching(16, 16, seed=1)
    calls, repeats = 20000, 15
    rows = [
        ("objmeasure.area", lambda: objmeasure.area(image)),
        ("np.count_nonzero(a == 0)", lambda: np.count_nonzero(image == 0)),
        ("objmeasure.centroid", lambda: objmeasure.centroid(image)),
        ("np.nonzero centroid", lambda: numpy_centroid(image, 0)),
    ]
    times = {name: seconds_a_call(fn, calls, repeats) for name, fn in rows}
    print("16 x 16, calls a second (median of %d batches of %d calls)" % (repeats, calls))
    for name, _ in rows:
        print("  %-26s %12.0f" % (name, 1 / times[name]))
    print("  area / count_nonzero: %.2f x" % (times["np.count_nonzero(a == 0)"] / times["objmeasure.area"]))
    print("  centroid / np.nonzero: %.2f x" % (times["np.nonzero centroid"] / times["objmeasure.centroid"]))


def frame_rate(direct_timing):
    rows, cols = 1080, 1920
    image = quarter_matching(rows, cols, seed=2)
    library = ctypes.CDLL(direct_timing)
    pixels = image.ctypes.data_as(ctypes.POINTER(ctypes.c_uint8))
    calls, repeats = 100, 41
    print("1920 x 1080, GB/s (medians of %d batches of %d calls, the module's and the C++ "
          "library's batches taken in turn on the same pixels)" % (repeats, calls))
    for name, function, direct in (
        ("area", objmeasure.area, library.timeArea),
        ("centroid", objmeasure.centroid, library.timeCentroid),
    ):
        direct.restype = ctypes.c_double
        module_times, direct_times = [], []
        for k in range(repeats):
            # Each goes first in every other pair.
            if k % 2:
                direct_times.append(direct(pixels, rows, cols, calls) / calls)
            module_times.append(seconds_a_call(lambda: function(image), calls, 1))
            if not k % 2:
                direct_times.append(direct(pixels, rows, cols, calls) / calls)
        ratios = [d / m for m, d in zip(module_times, direct_times)]
        print("  %-9s module %7.2f   C++ directly %7.2f   module / C++ %.3f" % (
            name, image.nbytes / statistics.median(module_times) / 1e9,
            image.nbytes / statistics.median(direct_times) / 1e9, statistics.median(ratios)))
    numpy_call = seconds_a_call(lambda: np.count_nonzero(image == 0), 50, 9)
    print("  np.count_nonzero(a == 0) %7.2f" % (image.nbytes / numpy_call / 1e9))


def numpy_block_moments(block, value):
    rows, cols = np.nonzero(block == value)
    return block.shape[0], block.shape[1], len(rows), int(cols.sum()), int(rows.sum())


def dask_numpy_moments(array, value):
    """The reduction of objmeasure.dask with numpy measuring each block."""
    import functools

    import objmeasure.dask
    from objmeasure import _dask_blocks

    reduction = _dask_blocks.reduced(
        array,
        functools.partial(numpy_block_moments, value=value),
        objmeasure.dask._merge_moments,
        "numpy-moments",
    )
    return _dask_blocks.computed(reduction, {})[2:]


def dask_gib(workers, scheduler, repeats):
    import contextlib

    import dask

    with contextlib.ExitStack() as stack:
        if scheduler == "distributed":
            from dask.distributed import Client, LocalCluster

            cluster = stack.enter_context(LocalCluster(
                n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None))
            stack.enter_context(Client(cluster))
            where = "dask.distributed, %d worker processes of one thread" % workers
        else:
            stack.enter_context(dask.config.set(scheduler="threads", num_workers=workers))
            where = "threaded scheduler with %d workers" % workers
        dask_figures(where, repeats, workers)


def dask_figures(where, repeats, workers):
    import dask.array as da

    import objmeasure.dask as om_dask

    side = 32768  # 1 GiB
    array = da.random.RandomState(3).randint(0, 4, size=(side, side), chunks=(1024, side), dtype=np.uint8)
    array = array.persist()  # made once: each figure then times the measuring alone
    in_memory = array.compute()
    t = {}
    settle = 1.0 if "distributed" in where else 0.0
    t["module area"], got_area = best_of(lambda: om_dask.area(array), repeats, settle)
    t["module centroid"], got_centroid = best_of(lambda: om_dask.centroid(array), repeats, settle)
    t["dask (a == v).sum()"], dask_area = best_of(
        lambda: int((array == 0).sum().compute()), repeats, settle)
    t["dask numpy-block centroid"], dask_parts = best_of(
        lambda: dask_numpy_moments(array, 0), repeats, settle)
    threads = workers
    t["module area, one process"], one_area = best_of(
        lambda: objmeasure.area(in_memory, threads=threads), repeats)
    t["module centroid, one process"], one_centroid = best_of(
        lambda: objmeasure.centroid(in_memory, threads=threads), repeats)
    t["numpy (a == v).sum()"], numpy_area = best_of(lambda: int((in_memory == 0).sum()), repeats)
    t["numpy np.nonzero centroid"], numpy_xy = best_of(lambda: numpy_centroid(in_memory, 0), repeats)
    assert got_area == dask_area == numpy_area == dask_parts[0] == one_area
    assert got_centroid == objmeasure.centroid_from_moments(*dask_parts) == one_centroid
    print("Dask, %d x %d uint8 (1 GiB) made by da.random and persisted, chunks of 1024 rows, "
          "%s (best of %d)" % (side, side, where, repeats))
    for name, seconds in t.items():
        print("  %-27s %8.3f s  %6.2f GB/s" % (name, seconds, in_memory.nbytes / seconds / 1e9))
    print("  (one process: objmeasure on the numpy array with threads=%d)" % threads)
    print("  area: numpy / module %.1f x, dask numpy / module %.1f x" % (
        t["numpy (a == v).sum()"] / t["module area"], t["dask (a == v).sum()"] / t["module area"]))
    print("  centroid: numpy / module %.1f x, dask numpy blocks / module %.1f x" % (
        t["numpy np.nonzero centroid"] / t["module centroid"],
        t["dask numpy-block centroid"] / t["module centroid"]))
    # numpy's float64 mean, rounded to float32, may differ in the last bit.
    print("  centroid: module %r, numpy %r" % (got_centroid, numpy_xy))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--workers", type=int, default=6, help="Dask's threads (default 6)")
    parser.add_argument("--scheduler", choices=("threads", "distributed"), default="threads",
                        help="Dask's threaded scheduler (default) or a LocalCluster")
    parser.add_argument("--repeats", type=int, default=5,
                        help="each Dask figure is the best of this many runs (default 5)")
    parser.add_argument("--skip-dask", action="store_true")
    parser.add_argument("--direct-timing", default=os.path.join(
        os.path.dirname(objmeasure.__path__[0]), "libobjmeasure_direct_timing.so"),
        help="the C++ library's timing functions (default: beside the package folder)")
    args = parser.parse_args()
    print("objmeasure from %s, numpy %s, Python %s" % (objmeasure.__path__[0], np.__version__,
                                                       sys.version.split()[0]))
    small_calls()
    frame_rate(args.direct_timing)
    if not args.skip_dask:
        dask_gib(args.workers, args.scheduler, args.repeats)


if __name__ == "__main__":
    main()
